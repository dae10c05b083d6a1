/*
 * Decodes a page's call message, checking its shape before looking up the handler.
 */
#include "webview_host/page_call.h"

#include "common/json_parse.h"

namespace qv::webview_host {

DecodedPageCall decode_page_call(std::string_view text, const ApiTable& table) {
  DecodedPageCall out;
  // Unparsable text becomes a null value, which the object test below refuses.
  json msg = qv::try_parse_json(text).value_or(json());
  if (!msg.is_object() || !msg.contains("name") || !msg["name"].is_string()) {
    out.refusal = "malformed call";
    return out;
  }
  const std::string name = msg["name"].get<std::string>();
  // Missing "args" becomes null and is refused; a call without arguments must send [].
  out.args = msg.contains("args") ? std::move(msg["args"]) : json();
  if (!out.args.is_array()) {
    out.refusal = "arguments must be an array";
    return out;
  }
  for (const auto& [n, h] : table) {
    // The pointer refers into the table, which must outlive the result unchanged. Among duplicate
    // names the last wins.
    if (n == name) out.handler = &h;
  }
  if (!out.handler || !*out.handler) {
    out.handler = nullptr;
    out.refusal = "unknown method: " + name;
  }
  return out;
}

}  // namespace qv::webview_host
