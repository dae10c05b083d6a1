/*
 * Decides whether a link may be opened and starts xdg-open for it. open_in_browser checks the URL
 * first and only then asks for the current Browser, so an override also receives checked links
 * only. A failed start and a non-zero exit status both reach the caller as BrowserOpenError.
 */
#include "platform/browser.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/unicode.h"
#include "common/utf8.h"
#include "platform/detached_child.h"

namespace qv::win {
namespace {

bool is_control_or_space(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || qv::py_is_space(cp) || cp == kReplacementChar;
}

class XdgOpenBrowser final : public Browser {
 public:
  void open(const std::string& url) override {
    std::optional<int> status;
    try {
      status = detail::spawn_detached({"xdg-open", url}, kOpenerVerdictSeconds);
    } catch (const std::system_error& e) {
      throw BrowserOpenError(std::string("xdg-open could not be started: ") + e.what());
    }
    // No status means no verdict came within the waiting time, which counts as opened.
    if (status && *status != 0) {
      throw BrowserOpenError("xdg-open found no way to open the link (exit status " + std::to_string(*status) + ")");
    }
  }
};

}  // namespace

bool is_openable_url(const std::string& url) {
  const std::string scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  if (!qv::utf8_valid(url)) return false;
  for (char32_t cp : qv::utf8_to_utf32(url)) {
    if (is_control_or_space(cp)) return false;
  }
  // Without '/', '?' or '#' the count is npos minus 8, still far beyond the string, so substr
  // takes the rest.
  std::string authority = url.substr(scheme.size(), url.find_first_of("/?#", scheme.size()) - scheme.size());
  // User information ends at the last '@', so "a@b@host" leaves "host".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  if (!host.empty() && host[0] == '[') {
    // "[::1]:443" gives "[::1]"; a missing ']' gives an empty host, which is refused.
    host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty() && host != "[]";
}

void open_in_browser(const std::string& url) {
  if (!is_openable_url(url)) throw std::invalid_argument("only absolute https links are opened");
  current_impl<Browser>().open(url);
}

template <>
std::atomic<Browser*>& override_slot<Browser>() {
  static std::atomic<Browser*> slot{nullptr};
  return slot;
}

template <>
Browser& default_impl<Browser>() {
  return make_default<Browser, XdgOpenBrowser>();
}

}  // namespace qv::win
