/*
 * Turns version strings into a verdict on the client's own version. The evaluator parses its three
 * inputs into numeric parts, compares the own version with the minimum first and the latest
 * second, and words one Turkish notice from the stronger result. Input that does not parse yields
 * no value, which simply switches off the comparison that needed it.
 */
#include "relay_kit/version_policy.h"

#include <optional>
#include <vector>

namespace qv::relay_kit {

#ifndef QV_CLIENT_APP_VERSION
#error "QV_CLIENT_APP_VERSION must be set by the build"
#endif
const std::string CLIENT_APP_VERSION = QV_CLIENT_APP_VERSION;

namespace {

std::optional<std::vector<long>> parse_version(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || (text[b] >= '\t' && text[b] <= '\r'))) ++b;
  while (e > b && (text[e - 1] == ' ' || (text[e - 1] >= '\t' && text[e - 1] <= '\r'))) --e;
  std::string s = text.substr(b, e - b);
  // The prefix goes before the suffix is cut, so " v1.4.0-rc1 " becomes "1.4.0" and then {1, 4,
  // 0}. Text that is only a suffix, such as "-beta", ends empty and does not parse.
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  if (size_t cut = s.find_first_of("-+"); cut != std::string::npos) s.resize(cut);
  if (s.empty()) return std::nullopt;
  std::vector<long> parts;
  size_t pos = 0;
  for (;;) {
    size_t dot = s.find('.', pos);
    std::string piece = s.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    // An empty piece rejects "1..2" and "1.". Nine digits at most keeps stol from throwing, since
    // 999999999 fits even a 32-bit long.
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    parts.push_back(std::stol(piece));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return parts;
}

// <0, 0, >0 like strcmp; missing parts count as 0.
int compare(const std::vector<long>& a, const std::vector<long>& b) {
  // {1, 10} against {1, 9, 9} is decided at index 1, where 10 > 9 gives 1; {1, 0} against {1, 0,
  // 0} runs to the end and gives 0.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

VersionPolicy evaluate_version_policy(const std::string& own, const std::string& minimum, const std::string& latest) {
  VersionPolicy v;
  auto o = parse_version(own);
  if (!o) return v;
  auto mn = parse_version(minimum);
  auto lt = parse_version(latest);
  v.must_upgrade = mn && compare(*o, *mn) < 0;
  // A forced upgrade counts as outdated even when the latest version is missing or unparsable.
  v.outdated = v.must_upgrade || (lt && compare(*o, *lt) < 0);
  if (v.must_upgrade) {
    v.warning_message = "Bu sürüm (" + own + ") artık desteklenmiyor. Devam etmek için en az " + minimum +
                        " sürümüne güncelleyin.";
  } else if (v.outdated) {
    v.warning_message = "Yeni bir sürüm mevcut (" + latest + "). Güncellemeniz önerilir.";
  }
  return v;
}

}  // namespace qv::relay_kit
