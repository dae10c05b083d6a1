#pragma once
// How the account, consent and ticket methods turn one server exchange into the page's answer:
// a server refusal answers its own text, anything else the method's fixed text.
#include <exception>
#include <string_view>
#include <utility>

#include "common/py_value.h"
#include "main_shell/bridge_reply.h"
#include "relay_kit/errors.h"

namespace qv::main_shell::detail {

// Runs `call` (which answers the reply); ApiClientError -> {"ok": false, "error": detail},
// any other error -> {"ok": false, "error": fixed_text}.
template <typename Call>
json answer_server_call(std::string_view fixed_text, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const relay_kit::ApiClientError& exc) {
    return reply_fail(exc.detail());
  } catch (const std::exception&) {
    return reply_fail(fixed_text);
  }
}

// The reply's `message` as it came (an empty one included), else `fallback`.
inline json message_or(const json& reply, std::string_view fallback) {
  if (reply.is_object()) {
    auto it = reply.find("message");
    if (it != reply.end()) return *it;
  }
  return std::string(fallback);
}

// The reply's entry `key`, or null when it has none.
inline json entry_or_null(const json& reply, std::string_view key) {
  if (reply.is_object()) {
    auto it = reply.find(key);
    if (it != reply.end()) return *it;
  }
  return nullptr;
}

}  // namespace qv::main_shell::detail
