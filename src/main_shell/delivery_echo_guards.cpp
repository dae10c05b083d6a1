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

// Lower-cased by the root locale's full mappings, split at runs of white space, joined by one
// blank; as code points.
std::u32string normalize(std::string_view text) {
  const std::vector<std::string> words = py_split(py_lower(text));
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return utf8_to_utf32(out);
}

void prune(std::vector<EchoGuardEntry>& entries, double now, double window) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const EchoGuardEntry& e) { return now - e.mono > window; }),
                entries.end());
}

void record(std::vector<EchoGuardEntry>& entries, std::mutex& mutex, const EchoGuardRules& rules,
            std::string_view text) {
  std::u32string clean = normalize(text);
  if (clean.size() < rules.shortest_recorded) return;
  EchoGuardEntry entry{0.0, SimilarityTarget(std::move(clean))};
  entry.mono = monotonic_now();
  std::lock_guard<std::mutex> lock(mutex);
  prune(entries, entry.mono, rules.recording_window);
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
}

bool matches(const std::u32string& candidate, const SimilarityTarget& stored, const EchoGuardRules& rules) {
  const std::u32string& s = stored.text();
  if (candidate == s) return true;
  const bool candidate_shorter = candidate.size() <= s.size();
  if ((candidate_shorter ? candidate.size() : s.size()) >= rules.containment_length &&
      (candidate_shorter ? s.find(candidate) : candidate.find(s)) != std::u32string::npos) {
    return true;
  }
  return similarity_ratio_at_least(candidate, stored, kMinRatio);
}

bool check(std::vector<EchoGuardEntry>& entries, std::mutex& mutex, const EchoGuardRules& rules,
           std::string_view text, double ttl_sec) {
  const std::u32string candidate = normalize(text);
  if (candidate.size() < rules.shortest_candidate) return false;
  const double now = monotonic_now();
  std::lock_guard<std::mutex> lock(mutex);
  prune(entries, now, ttl_sec);
  for (const EchoGuardEntry& entry : entries) {
    if (matches(candidate, entry.text, rules)) return true;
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
