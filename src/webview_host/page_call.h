#pragma once
// One call message from the page ({"name": ..., "args": [...]} as JSON text) matched against the
// handler table: the handler and its arguments, or the refusal the page's promise gets.
#include <string>
#include <string_view>

#include "webview_host/window.h"

namespace qv::webview_host {

struct DecodedPageCall {
  const ApiHandler* handler = nullptr;  // null: refused with `refusal`
  json args;
  std::string refusal;
};

DecodedPageCall decode_page_call(std::string_view text, const ApiTable& table);

}  // namespace qv::webview_host
