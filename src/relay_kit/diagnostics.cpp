/*
 * Collects version, system details, settings and log lines into one JSON object and writes it
 * under a newly claimed name in the chosen folder. Settings pass through sanitize(), which drops
 * members by name with is_secret_member_name() and sends the remaining strings through
 * redact_diagnostic_text(); log lines get the text redaction alone. One clock reading feeds both
 * the creation time inside the bundle and the file name, so the two agree.
 */
#include "relay_kit/diagnostics.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "relay_kit/redaction.h"

namespace qv::relay_kit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretWords[] = {"apikey", "token",         "password",   "passwd",      "pwd",   "secret",
                                        "authorization", "credential", "credentials", "cookie", "proof"};
// "key" alone names a key binding ("game_team_chat_key"); after one of these it names a secret.
constexpr const char* kKeyOwners[] = {"api", "secret", "access", "private", "subscription", "license", "auth"};

// Walks arrays and objects recursively and builds a cleaned copy. Numbers, booleans and null come
// back unchanged, so a numeric secret is held back only by its member name.
json sanitize(const json& v) {
  if (v.is_string()) return redact_diagnostic_text(v.get<std::string>());
  if (v.is_array()) {
    json out = json::array();
    for (const auto& item : v) out.push_back(sanitize(item));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [k, item] : v.items()) {
      // The test comes before the recursion, so an object under "credentials" goes with everything
      // inside it.
      if (is_secret_member_name(k)) continue;
      out[k] = sanitize(item);
    }
    return out;
  }
  return v;
}

std::string utc_stamp(double wall, const char* format) {
  std::time_t t = static_cast<std::time_t>(std::floor(wall));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

bool is_secret_member_name(const std::string& name) {
  // Split "refreshToken", "api_key", "X-Api-Key" into lower-case words.
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = c >= 'A' && c <= 'Z';
    bool alnum = upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // A capital starts a new word only after a non-capital: "refreshToken" gives refresh and
    // token, while "APIKey" stays the single word apikey, which kSecretWords lists. A non-empty
    // cur means i is at least 1, so name[i - 1] exists.
    if (!alnum || (upper && !cur.empty() && !(name[i - 1] >= 'A' && name[i - 1] <= 'Z'))) {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    }
    if (alnum) cur += upper ? char(c + 32) : c;
  }
  if (!cur.empty()) words.push_back(cur);
  for (size_t i = 0; i < words.size(); ++i) {
    for (const char* s : kSecretWords) {
      if (words[i] == s) return true;
    }
    // "api_key" matches through the word before it; "game_team_chat_key" has chat there and is
    // kept. A name that is just "key" counts as secret.
    if (words[i] == "key") {
      if (words.size() == 1) return true;
      for (const char* owner : kKeyOwners) {
        if (i > 0 && words[i - 1] == owner) return true;
      }
    }
  }
  return false;
}

std::string build_sanitized_diagnostic_bundle(const std::string& folder, const std::string& app_version,
                                              const json& settings, const std::vector<std::string>& recent_events) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::system_error(ec, "cannot create the diagnostics folder");

  const double now = qv::wall_time_now();
  struct utsname un {};
  json system = json::object();
  // If uname fails, the bundle is still written, with an empty system object.
  if (::uname(&un) == 0) {
    system["os"] = un.sysname;
    system["release"] = un.release;
    system["machine"] = un.machine;
  }
  json events = json::array();
  for (const auto& line : recent_events) events.push_back(redact_diagnostic_text(line));

  json bundle = {{"app_version", app_version},
                 {"created_at_utc", utc_stamp(now, "%Y-%m-%dT%H:%M:%SZ")},
                 {"system", system},
                 {"settings", sanitize(settings)},
                 {"recent_events", events}};

  // Two exports in one second take "<stem>.json" and "<stem>_2.json": each name is claimed as the
  // whole file lands, so no export replaces another's bundle.
  const std::string stem = (fs::path(folder) / ("qv_diagnostics_" + utc_stamp(now, "%Y%m%d_%H%M%S"))).string();
  const std::string path = qv::atomic_create_file(
      [&](int n) { return n == 0 ? stem + ".json" : stem + "_" + std::to_string(n + 1) + ".json"; },
      qv::json_file_text(bundle) + "\n");
  return fs::absolute(path).string();
}

}  // namespace qv::relay_kit
