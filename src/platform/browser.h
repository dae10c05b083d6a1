#pragma once
// The default web browser: xdg-open started with an argument vector (never through a shell),
// for absolute https links only. The child gets /dev/null for its standard streams and nothing
// else of ours, and is reaped on a daemon thread. Its exit status is the result: xdg-open ends
// at once when it finds no browser, and runs on only while a browser it started runs.
#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/stand_in.h"

namespace qv::win {

// The link was not opened: the opener is missing or said it found no way to open it.
class BrowserOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Browser {
 public:
  virtual ~Browser() = default;
  // Throws BrowserOpenError when the link was not opened.
  virtual void open(const std::string& url) = 0;
};

// How long the opener may take to say it failed; one still running then has started a browser.
inline constexpr double kOpenerVerdictSeconds = 3.0;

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
