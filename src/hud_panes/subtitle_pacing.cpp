/*
 * Decides when one subtitle gives way to the next, using a single timer and a bounded queue. A
 * subtitle arriving at an idle toast is shown at once; one arriving while another shows is queued,
 * and the timer is re-armed so the current one leaves sooner. Each timeout shows the next queued
 * subtitle or hides the toast. Synced subtitles clear the queue and stay until their release
 * re-arms the timer. The derived class does the drawing and must call mark_shown() and
 * forget_display(), on which the idle test and the pacing depend.
 */
#include "hud_panes/subtitle_pacing.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/tolerated.h"
#include "common/utf8.h"
#include "hud_panes/durations.h"

namespace qv::hud_panes {

namespace {

constexpr int kDefaultDurationMs = 4500;
constexpr int kDefaultHoldMs = 1600;
constexpr const char* kCallerUntold = "nothing reaches the caller; what was done stays done";

int seconds_to_ms(double s) { return static_cast<int>(s * 1000.0); }

}  // namespace

// With a request of 0 and 100 code points, the clamped request is 4500 and the reading time 1800 +
// 5500 = 7300, so 7300 is returned. The reading time is capped at the maximum too, and computed in
// 64 bits so that a long text cannot overflow before the cap.
int subtitle_display_ms(int duration_ms, std::string_view translated) {
  const int min_ms = seconds_to_ms(GHOST_DURATION_MIN_SEC);
  const int max_ms = seconds_to_ms(GHOST_DURATION_MAX_SEC);
  const int requested = duration_ms != 0 ? duration_ms : kDefaultDurationMs;
  const int clamped = std::max(min_ms, std::min(max_ms, requested));
  const int64_t reading = 1800 + 55 * static_cast<int64_t>(utf8_length(translated));
  return std::max(clamped, static_cast<int>(std::min<int64_t>(max_ms, reading)));
}

// After 500 ms the current subtitle gets 1700 more. After 2150 ms it gets 80, not 50, and from
// 2200 ms on a flat 120.
int subtitle_pacing_delay_ms(int64_t elapsed_ms) {
  if (elapsed_ms < SubtitlePacing::MIN_PACE_MS) {
    return static_cast<int>(std::max<int64_t>(80, SubtitlePacing::MIN_PACE_MS - elapsed_ms));
  }
  return 120;
}

// With others waiting, 4500 is cut to 2800 and 2000 is raised to 2200.
int queued_subtitle_ms(int item_ms, bool more_waiting) {
  if (!more_waiting) return item_ms;
  return std::max(SubtitlePacing::MIN_PACE_MS, std::min(item_ms, SubtitlePacing::QUEUED_ITEM_MAX_MS));
}

int synced_release_delay_ms(int hold_ms) {
  const int delay = hold_ms != 0 ? hold_ms : kDefaultHoldMs;
  return std::max(400, std::min(6000, delay));
}

void SubtitlePacing::show_subtitle(const std::string& prefix, const std::string& original,
                                   const std::string& translated, int duration_ms, std::optional<double> opacity,
                                   bool immediate) {
  ignoring_failure(kCallerUntold, [&] {
    const int display_ms = subtitle_display_ms(duration_ms, translated);
    // This path uses the throwing cancel: if the old timer cannot be cancelled, nothing new is
    // drawn under it.
    if (immediate || !_is_showing) {
      if (immediate) _subtitle_queue.clear();
      cancel_display_timer();
      _display_now(prefix, original, translated, opacity);
      arm_display_timer(display_ms);
      return;
    }
    // On overflow the oldest waiting subtitle is dropped, so the newest ones survive.
    _subtitle_queue.push_back(QueuedSubtitle{prefix, original, translated, display_ms, opacity});
    while (_subtitle_queue.size() > QUEUE_LIMIT) _subtitle_queue.pop_front();
    const double elapsed_s = std::max(0.0, monotonic_now() - _shown_at_mono);
    const auto elapsed_ms = static_cast<int64_t>(std::floor(elapsed_s * 1000.0));
    cancel_display_timer_ignoring_failure();
    arm_display_timer(subtitle_pacing_delay_ms(elapsed_ms));
  });
}

void SubtitlePacing::_on_display_timeout() {
  // This timer has fired, so its id must not be cancelled later.
  _hide_job.reset();
  try {
    if (_subtitle_queue.empty()) {
      _hide_toast();
      return;
    }
    QueuedSubtitle next = std::move(_subtitle_queue.front());
    _subtitle_queue.pop_front();
    _display_now(next.prefix, next.original, next.translated, next.opacity);
    // Emptiness is tested after the pop, so the last queued subtitle gets its full time.
    arm_display_timer(queued_subtitle_ms(next.item_ms, !_subtitle_queue.empty()));
  } catch (...) {
    // With the flag down, the next show_subtitle() displays at once instead of queueing behind
    // nothing.
    _is_showing = false;  // the record taken from the queue is lost
  }
}

void SubtitlePacing::show_synced_subtitle(const std::string& prefix, const std::string& original,
                                          const std::string& translated, std::optional<double> opacity) {
  ignoring_failure(kCallerUntold, [&] {
    _subtitle_queue.clear();
    cancel_display_timer_ignoring_failure();
    _display_now(prefix, original, translated, opacity);
    // An upper bound, so the toast still goes away if no release follows.
    arm_display_timer(SYNCED_SAFETY_MS);
  });
}

void SubtitlePacing::release_synced_subtitle(int hold_ms) {
  ignoring_failure(kCallerUntold, [&] {
    cancel_display_timer_ignoring_failure();
    arm_display_timer(synced_release_delay_ms(hold_ms));
  });
}

void SubtitlePacing::hide_now() {
  _subtitle_queue.clear();
  cancel_display_timer_ignoring_failure();
  _hide_toast();
}

void SubtitlePacing::mark_shown() {
  _is_showing = true;
  _shown_at_mono = monotonic_now();
}

void SubtitlePacing::forget_display() {
  _hide_job.reset();
  _is_showing = false;
}

// If cancel_timer() throws, the id is kept; the variant below drops it in that case as well.
void SubtitlePacing::cancel_display_timer() {
  if (!_hide_job) return;
  cancel_timer(*_hide_job);
  _hide_job.reset();
}

void SubtitlePacing::cancel_display_timer_ignoring_failure() {
  ignoring_failure("the timer is forgotten all the same", [&] { cancel_display_timer(); });
  _hide_job.reset();
}

void SubtitlePacing::arm_display_timer(int ms) {
  _hide_job = arm_timer(ms, [this] { _on_display_timeout(); });
}

}  // namespace qv::hud_panes
