#pragma once
// A failure the client means to drop, named where it is dropped: ignoring_failure(why, f) runs
// `f` and drops whatever it raises. `why` is for the reader of the call: the reason nobody needs
// to hear of the failure.
#include <utility>

namespace qv {

template <class F>
void ignoring_failure([[maybe_unused]] const char* why, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

}  // namespace qv
