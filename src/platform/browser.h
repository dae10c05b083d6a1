#pragma once
// The default web browser: xdg-open started with an argument vector (never through a shell),
// for absolute https links only. The child gets no descriptor beyond 0-2 and is reaped on a
// daemon thread, so nothing of ours leaks into the browser and no zombie stays behind.
#include <atomic>
#include <string>

#include "platform/stand_in.h"

namespace qv::win {

class Browser {
 public:
  virtual ~Browser() = default;
  // Throws std::system_error when the opener cannot be started.
  virtual void open(const std::string& url) = 0;
};

template <>
std::atomic<Browser*>& override_slot<Browser>();
template <>
Browser& default_impl<Browser>();
using ScopedBrowserOverride = ScopedOverride<Browser>;

// An absolute https URL with a host and no white space or control character.
bool is_openable_url(const std::string& url);
// Checks the URL (std::invalid_argument, nothing started) and hands it to the current browser.
void open_in_browser(const std::string& url);

}  // namespace qv::win
