// The two echo guards: short memories of what the client itself spoke (the speech guard) and
// typed for the player (the chat guard), so that its own output, heard back through the game's
// audio or read back off the chat, is not translated again. Each guard keeps at most 30
// normalised texts; normalising and the clock reading happen before its mutex is taken, the
// pruning and every comparison of a check while it is held.
#include <algorithm>

#include "common/clock.h"
#include "common/similarity.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "main_shell/bridge.h"

namespace qv::main_shell {
namespace {

struct EchoGuardRules {
  size_t shortest_recorded;   // code points
  double recording_window;    // seconds
  size_t shortest_candidate;  // code points
  size_t containment_length;  // the shorter text must have at least this many code points
};

constexpr EchoGuardRules kSpeechGuard{2, 12.0, 3, 5};
constexpr EchoGuardRules kChatGuard{3, 25.0, 4, 6};
constexpr size_t kMaxEntries = 30;
constexpr double kMinRatio = 0.72;

// Lower-cased by the root locale's full mappings, split at runs of white space, joined by one blank.
std::string normalize(std::string_view text) {
  const std::vector<std::string> words = py_split(py_lower(text));
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

void prune(std::vector<EchoGuardEntry>& entries, double now, double window) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const EchoGuardEntry& e) { return now - e.first > window; }),
                entries.end());
}

void record(std::vector<EchoGuardEntry>& entries, std::mutex& mutex, const EchoGuardRules& rules,
            std::string_view text) {
  std::string clean = normalize(text);
  if (utf8_length(clean) < rules.shortest_recorded) return;
  const double now = monotonic_now();
  std::lock_guard<std::mutex> lock(mutex);
  prune(entries, now, rules.recording_window);
  entries.emplace_back(now, std::move(clean));
  if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
}

bool matches(const std::string& candidate, const std::u32string& candidate32, const std::string& stored,
             const EchoGuardRules& rules) {
  if (candidate == stored) return true;
  const std::u32string stored32 = utf8_to_utf32(stored);
  const bool candidate_shorter = candidate32.size() <= stored32.size();
  const size_t shorter = candidate_shorter ? candidate32.size() : stored32.size();
  // Both texts are valid UTF-8, so a byte run found here is a run of whole code points.
  if (shorter >= rules.containment_length &&
      (candidate_shorter ? stored.find(candidate) : candidate.find(stored)) != std::string::npos) {
    return true;
  }
  return similarity_ratio(std::u32string_view(candidate32), std::u32string_view(stored32)) >= kMinRatio;
}

bool check(std::vector<EchoGuardEntry>& entries, std::mutex& mutex, const EchoGuardRules& rules,
           std::string_view text, double ttl_sec) {
  const std::string candidate = normalize(text);
  const std::u32string candidate32 = utf8_to_utf32(candidate);
  if (candidate32.size() < rules.shortest_candidate) return false;
  const double now = monotonic_now();
  std::lock_guard<std::mutex> lock(mutex);
  prune(entries, now, ttl_sec);
  for (const EchoGuardEntry& entry : entries) {
    if (matches(candidate, candidate32, entry.second, rules)) return true;
  }
  return false;
}

}  // namespace

void DesktopWebViewBridge::_record_recent_tts(std::string_view text) {
  record(_recent_tts_texts, _recent_tts_lock, kSpeechGuard, text);
}

bool DesktopWebViewBridge::_is_recent_tts_echo(std::string_view transcript, double ttl_sec) {
  return check(_recent_tts_texts, _recent_tts_lock, kSpeechGuard, transcript, ttl_sec);
}

void DesktopWebViewBridge::_record_own_sent(std::string_view text) {
  record(_recent_own_sent, _recent_own_lock, kChatGuard, text);
}

bool DesktopWebViewBridge::_is_recent_own_sent(std::string_view candidate, double ttl_sec) {
  return check(_recent_own_sent, _recent_own_lock, kChatGuard, candidate, ttl_sec);
}

}  // namespace qv::main_shell
