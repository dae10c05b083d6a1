#pragma once
// The message of the `E` a call throws, or "(no exception)": lets a table of calls pin exact texts.
#include <functional>
#include <string>

namespace qv::test {

template <class E>
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace qv::test
