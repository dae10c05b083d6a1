#pragma once
// The message of what a call throws, so tables of failing cases read as one line each.
#include <functional>
#include <stdexcept>
#include <string>

namespace qv::voice_vendor::test {

inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Only an std::invalid_argument counts; anything else reads as a mismatch.
inline std::string invalid_argument_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("(not invalid_argument) ") + e.what();
  }
  return "(nothing thrown)";
}

}  // namespace qv::voice_vendor::test
