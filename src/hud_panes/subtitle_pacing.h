#pragma once
// When the subtitle toast shows a subtitle, for how long, and what becomes of the ones that
// arrive meanwhile: one display timer, a queue of at most 6 waiting subtitles, pacing so that a
// subtitle with another behind it stays at least 2200 ms, and the hold while its speech plays.
// The window side (showing, hiding, the timer itself) belongs to the toast; this part is the
// same on every window system and runs on the toast's Tk thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::hud_panes {

using ToastTimerId = uint64_t;

struct QueuedSubtitle {
  std::string prefix;
  std::string original;
  std::string translated;
  int item_ms = 0;
  std::optional<double> opacity;
};

// Display time: the request (0 means 4500) within 2000 ... 15000 ms, lengthened to the reading
// time 1800 + 55 ms per code point of the translation.
int subtitle_display_ms(int duration_ms, std::string_view translated);
// How long the subtitle on screen still stays once another arrives, `elapsed_ms` after it came.
int subtitle_pacing_delay_ms(int64_t elapsed_ms);
// How long a subtitle taken from the queue stays: 2200 ... 2800 ms while others wait, else all of it.
int queued_subtitle_ms(int item_ms, bool more_waiting);
// How long a synced subtitle stays after its speech ended (0 means 1600), 400 ... 6000 ms.
int synced_release_delay_ms(int hold_ms);

class SubtitlePacing {
 public:
  static constexpr int MIN_PACE_MS = 2200;
  static constexpr int QUEUED_ITEM_MAX_MS = 2800;
  static constexpr size_t QUEUE_LIMIT = 6;
  static constexpr int SYNCED_SAFETY_MS = 15000;

  virtual ~SubtitlePacing() = default;

  // Each swallows every failure (the steps already done stay done).
  void show_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                     int duration_ms = 4500, std::optional<double> opacity = std::nullopt, bool immediate = false);
  void show_synced_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                            std::optional<double> opacity = std::nullopt);
  void release_synced_subtitle(int hold_ms = 1600);
  // Drops every waiting subtitle and the hold, and hides at once.
  void hide_now();
  // The display timer's action.
  void _on_display_timeout();

  bool is_showing() const { return _is_showing; }
  size_t waiting() const { return _subtitle_queue.size(); }
  std::optional<ToastTimerId> hide_job() const { return _hide_job; }

 protected:
  // Shows one subtitle at once (replacing any) and calls mark_shown(); throws on failure.
  virtual void _display_now(const std::string& prefix, const std::string& original, const std::string& translated,
                            std::optional<double> opacity) = 0;
  // Takes the toast off the screen; starts with forget_display().
  virtual void _hide_toast() = 0;
  virtual ToastTimerId arm_timer(int ms, std::function<void()> fn) = 0;
  virtual void cancel_timer(ToastTimerId id) = 0;

  void mark_shown();
  void forget_display();

 private:
  void cancel_display_timer();
  void cancel_display_timer_ignoring_failure();
  void arm_display_timer(int ms);

  std::optional<ToastTimerId> _hide_job;
  std::deque<QueuedSubtitle> _subtitle_queue;
  bool _is_showing = false;
  double _shown_at_mono = 0.0;
};

}  // namespace qv::hud_panes
