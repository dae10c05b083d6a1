// The subtitle toast's queue, pacing and hold, on a fake clock: each script lists arrivals and
// what the toast shows and hides when.
#include "hud_panes/subtitle_pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"

namespace {

namespace hp = qv::hud_panes;

// The pacing over a scripted window: shows and hides are logged with the time they happen.
class ScriptedToast : public hp::SubtitlePacing {
 public:
  // The clock override needs a living clock, so clock_ must stay declared before override_:
  // members are built in that order and destroyed in reverse.
  ScriptedToast() : override_(clock_) {}

  std::vector<std::string> log;

  // Milliseconds since kStart. The added 0.5 rounds to the nearest one; plain truncation could
  // turn a floating-point 99.9999 into 99 and shift a logged time.
  int now_ms() const { return static_cast<int>((clock_.now() - kStart) * 1000.0 + 0.5); }

  // Runs the timers due up to `t_ms` in order, then stands at `t_ms`.
  void run_until(int t_ms) {
    // Each pass searches the map afresh, because a callback may arm or cancel timers. One armed by
    // a callback and due by `t_ms` still runs in this call. With equal due times the strict
    // comparison keeps the lower id, the one armed first.
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= t_ms && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) break;
      // The clock moves to the due time before the callback, so whatever it logs or arms is
      // counted from then and not from `t_ms`.
      advance_to(next->second.due);
      // The callback is moved out and its entry erased before it runs: it no longer counts as
      // pending, and its own changes to the map cannot touch the running function.
      auto fn = std::move(next->second.fn);
      timers_.erase(next);
      fn();
    }
    advance_to(t_ms);
  }

  size_t pending_timers() const { return timers_.size(); }

 protected:
  void _display_now(const std::string&, const std::string&, const std::string& translated,
                    std::optional<double>) override {
    // Throws before the log entry and mark_shown(), so a failed show leaves neither a line nor a
    // shown state.
    if (translated == "boom") throw std::runtime_error("window failed");
    log.push_back(std::to_string(now_ms()) + " show " + translated);
    mark_shown();
  }
  void _hide_toast() override {
    // Logs a hide even if nothing was on screen, which is how the tests see a release timer that
    // runs out late.
    forget_display();
    log.push_back(std::to_string(now_ms()) + " hide");
  }
  hp::ToastTimerId arm_timer(int ms, std::function<void()> fn) override {
    // Ids start at 1 and are not reused, so cancelling an id whose timer has already run erases
    // nothing.
    timers_[++next_id_] = Timer{now_ms() + ms, std::move(fn)};
    return next_id_;
  }
  void cancel_timer(hp::ToastTimerId id) override { timers_.erase(id); }

 private:
  static constexpr double kStart = 1000.0;
  struct Timer {
    int due;
    std::function<void()> fn;
  };
  void advance_to(int t_ms) {
    // Time never runs backwards: a target at or before the present leaves the clock alone.
    if (t_ms > now_ms()) clock_.advance((t_ms - now_ms()) / 1000.0);
  }
  qv::FakeClock clock_{kStart};
  qv::ScopedClockOverride override_;
  std::map<hp::ToastTimerId, Timer> timers_;
  hp::ToastTimerId next_id_ = 0;
};

using Log = std::vector<std::string>;

TEST(SubtitlePacing, DisplayTimeIsTheClampedRequestLengthenedToTheReadingTime) {
  struct Case {
    int duration_ms;
    size_t chars;
    int expected;
  };
  // The expected values fit a reading time of 1800 ms plus 55 per code point: 10 give 2350 and 100
  // give 7300. A request of 0 counts as 4500, and results stay within 2000 to 15000, so 300 code
  // points, 18300 ms, are cut to 15000.
  const std::vector<Case> cases = {{0, 5, 4500},       {1000, 0, 2000},   {1000, 10, 2350}, {4500, 100, 7300},
                                   {4500, 300, 15000}, {20000, 5, 15000}, {6000, 60, 6000}};
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.chars; ++i) text += "\xC3\xA7";  // two bytes, one code point
    EXPECT_EQ(hp::subtitle_display_ms(c.duration_ms, text), c.expected) << c.duration_ms << " / " << c.chars;
  }
  // 0 selects the default delay of 1600 ms; other values are held between 400 and 6000.
  EXPECT_EQ(hp::synced_release_delay_ms(0), 1600);
  EXPECT_EQ(hp::synced_release_delay_ms(100), 400);
  EXPECT_EQ(hp::synced_release_delay_ms(10000), 6000);
}

TEST(SubtitlePacing, ASecondArrivalMakesTheFirstGiveWayAfterThePacingDelay) {
  // Arrival time after the first was shown -> when the first gives way.
  const std::vector<std::pair<int, int>> cases = {{500, 2200}, {3000, 3120}, {2150, 2230}};
  for (const auto& [arrival, gives_way] : cases) {
    SCOPED_TRACE(arrival);
    ScriptedToast t;
    t.show_subtitle("[a]", "o", "A");
    t.run_until(arrival);
    t.show_subtitle("[b]", "o", "B");
    EXPECT_TRUE(t.is_showing());
    EXPECT_EQ(t.waiting(), 1u);
    t.run_until(30000);
    // The last one stays its own display time.
    EXPECT_EQ(t.log,
              (Log{"0 show A", std::to_string(gives_way) + " show B", std::to_string(gives_way + 4500) + " hide"}));
  }
}

TEST(SubtitlePacing, QueuedSubtitlesStayBetweenTheirPaceBoundsAndOnlyTheLastSixWait) {
  ScriptedToast abc;
  abc.show_subtitle("", "", "A");
  abc.run_until(100);
  abc.show_subtitle("", "", "B");
  abc.run_until(200);
  abc.show_subtitle("", "", "C");
  abc.run_until(30000);
  // B, taken while C waits, stays min(its 4500, 2800); C, the last, its full time.
  EXPECT_EQ(abc.log, (Log{"0 show A", "2200 show B", "5000 show C", "9500 hide"}));

  ScriptedToast many;
  many.show_subtitle("", "", "first");
  for (int i = 1; i <= 7; ++i) {
    many.run_until(i * 10);
    many.show_subtitle("", "", std::to_string(i), 2000);
  }
  // Seven arrive while "first" is on screen, and the queue keeps six by dropping the oldest, "1".
  EXPECT_EQ(many.waiting(), 6u);
  many.run_until(60000);
  Log shown;
  for (const auto& line : many.log) shown.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(shown, (Log{"show first", "show 2", "show 3", "show 4", "show 5", "show 6", "show 7", "hide"}));
}

TEST(SubtitlePacing, ImmediateAndSyncedSubtitlesDropTheWaitingOnes) {
  ScriptedToast t;
  t.show_subtitle("", "", "A");
  t.run_until(100);
  t.show_subtitle("", "", "B");
  t.run_until(200);
  // The last argument asks for an immediate show: it replaces A at 200 without a hide in between
  // and stays its 2400 ms, until 2600. A's old timer must go too, or it would hide the notice
  // early.
  t.show_subtitle("", "", "notice", 2400, std::nullopt, true);
  EXPECT_EQ(t.waiting(), 0u);
  t.run_until(30000);
  EXPECT_EQ(t.log, (Log{"0 show A", "200 show notice", "2600 hide"}));

  ScriptedToast s;
  s.show_subtitle("", "", "A");
  s.run_until(100);
  s.show_subtitle("", "", "B");
  s.run_until(200);
  s.show_synced_subtitle("", "", "spoken");
  EXPECT_EQ(s.waiting(), 0u);
  s.run_until(1000);
  // Released at 1000 with the default delay of 1600, so the hide comes at 2600.
  s.release_synced_subtitle();
  s.run_until(30000);
  EXPECT_EQ(s.log, (Log{"0 show A", "200 show spoken", "2600 hide"}));
}

TEST(SubtitlePacing, TheHoldEndsAtItsSafetyLimitOrAfterTheReleaseDelay) {
  const std::vector<std::pair<int, int>> releases = {{0, 2600}, {100, 1400}, {10000, 7000}};
  for (const auto& [hold, hides_at] : releases) {
    SCOPED_TRACE(hold);
    ScriptedToast t;
    t.show_synced_subtitle("", "", "spoken");
    t.run_until(1000);
    t.release_synced_subtitle(hold);
    t.run_until(60000);
    EXPECT_EQ(t.log, (Log{"0 show spoken", std::to_string(hides_at) + " hide"}));
  }

  ScriptedToast outlasting;
  outlasting.show_synced_subtitle("", "", "long");
  outlasting.run_until(16000);
  outlasting.release_synced_subtitle();  // nothing on screen any more: runs out, stays hidden
  outlasting.run_until(60000);
  EXPECT_EQ(outlasting.log, (Log{"0 show long", "15000 hide", "17600 hide"}));
  EXPECT_FALSE(outlasting.is_showing());

  ScriptedToast hidden;
  // A release with nothing shown still arms its timer, here the 400 ms minimum, and ends in a
  // harmless hide.
  hidden.release_synced_subtitle(100);
  hidden.run_until(60000);
  EXPECT_EQ(hidden.log, (Log{"400 hide"}));
}

TEST(SubtitlePacing, HideNowDropsEverythingAndAFailedShowLosesOnlyItsRecord) {
  ScriptedToast t;
  t.show_synced_subtitle("", "", "held");
  t.show_subtitle("", "", "waiting");
  t.hide_now();
  EXPECT_EQ(t.waiting(), 0u);
  EXPECT_FALSE(t.hide_job().has_value());
  EXPECT_EQ(t.pending_timers(), 0u);
  t.run_until(60000);
  EXPECT_EQ(t.log, (Log{"0 show held", "0 hide"}));

  ScriptedToast f;
  f.show_subtitle("", "", "A");
  f.run_until(100);
  f.show_subtitle("", "", "boom");
  f.show_subtitle("", "", "after");
  f.run_until(2200);  // "boom" fails to show: the toast counts as hidden, "after" still waits
  EXPECT_FALSE(f.is_showing());
  EXPECT_EQ(f.waiting(), 1u);
  EXPECT_EQ(f.pending_timers(), 0u);
  // "next" overtakes "after", which has no timer to bring it up. Nothing arrives later to shorten
  // "next", so it keeps its 4500 ms, and "after" follows at 6700.
  f.show_subtitle("", "", "next");  // shown at once
  f.run_until(60000);
  EXPECT_EQ(f.log, (Log{"0 show A", "2200 show next", "6700 show after", "11200 hide"}));
}

}  // namespace
