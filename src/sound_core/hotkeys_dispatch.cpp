// Hotkey dispatch: the synthetic-key guard, the dispatch thread and the three entry operations
// through which both event sources (hooks, key-state poller) reach the bound callbacks.
#include <algorithm>
#include <vector>

#include "common/clock.h"
#include "common/tolerated.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_keys.h"

namespace qv::sound_core {
namespace {

// Longest idle wait before the dispatch loop looks at the stop flag again, and also how long a
// stop waits for the worker.
constexpr double kDispatchWaitSec = 0.5;
// A press of a held key reported by the other source within this time is the same stroke seen
// twice.
constexpr double kOtherSourceSec = 0.25;
// While the microphone is active, a recorded press blocks further presses of its key for this
// long.
constexpr double kHeldRepeatSec = 15.0;
// Minimum gap between accepted releases that have no recorded press.
constexpr double kReleaseRepeatSec = 0.25;

// What the event callback of the report under way on this thread left for after the hand-over.
thread_local std::vector<std::function<void()>>* t_after_handover = nullptr;

// Work the event callback left for after the hand-over belongs to that callback: its failures
// are swallowed as the callback's own are.
constexpr const char* kEventWork = "a hotkey event's report never fails the key";

// A key with no entry reads as time zero, and the lookup adds nothing to the map.
double value_or_zero(const std::map<std::string, double>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0.0 : it->second;
}

}  // namespace

std::string LiveAudioCaptureEngine::_normalize_hotkey_name(const std::string& raw_key) {
  return normalize_hotkey_name(raw_key);
}

// Until end_synthetic_key is called, presses and toggles of this key are ignored, so keystrokes
// the program sends itself do not trigger its own hotkeys.
void LiveAudioCaptureEngine::begin_synthetic_key(const std::string& key_name) {
  const std::string key = _normalize_hotkey_name(key_name);
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(_hotkey_lock);
  _synthetic_keys.insert(key);
}

void LiveAudioCaptureEngine::end_synthetic_key(const std::string& key_name, double tail_guard_sec) {
  const std::string key = _normalize_hotkey_name(key_name);
  if (key.empty()) return;
  const double now = monotonic_now();
  std::lock_guard<std::mutex> lock(_hotkey_lock);
  _synthetic_keys.erase(key);
  const double until = now + std::max(0.0, tail_guard_sec);
  // The guard is only ever lengthened. An end at 100.0 with a 0.2 s tail guards until 100.2;
  // another at 100.1 with 0.05 s would give 100.15, so 100.2 stays. The mark is removed under the
  // same lock, leaving no unguarded moment between.
  _synthetic_key_until[key] = std::max(value_or_zero(_synthetic_key_until, key), until);
}

bool LiveAudioCaptureEngine::_is_synthetic_key_active(const std::string& key_name, std::optional<double> now_mono) {
  const std::string key = _normalize_hotkey_name(key_name);
  if (key.empty()) return false;
  const double now = now_mono ? *now_mono : monotonic_now();
  std::lock_guard<std::mutex> lock(_hotkey_lock);
  if (_synthetic_keys.count(key)) return true;
  if (now < value_or_zero(_synthetic_key_until, key)) return true;
  // The deadline has passed, so its entry is dropped and the map does not collect old keys.
  _synthetic_key_until.erase(key);
  return false;
}

void LiveAudioCaptureEngine::_ensure_hotkey_worker() {
  if (_hotkey_worker.valid() && _hotkey_worker.alive()) return;
  // Must be cleared before the spawn, or a worker started after an earlier stop would leave its
  // loop at once.
  _hotkey_stop.clear();
  // Captured by the thread's function so that a shared engine stays alive while the loop still
  // uses self.
  std::shared_ptr<LiveAudioCaptureEngine> keep = weak_from_this().lock();
  LiveAudioCaptureEngine* self = this;
  // The dispatch loop: one callback at a time until the stop flag or the sentinel.
  _hotkey_worker = _spawn("qv-hotkey-dispatch", [keep, self] {
    while (!self->_hotkey_stop.is_set()) {
      std::optional<HotkeyCallbackQueue::Entry> entry = self->_hotkey_queue.get(kDispatchWaitSec);
      // Two levels of optional: an empty outer one means nothing arrived in time, an empty inner
      // one is the request to stop.
      if (!entry) continue;
      if (!entry->has_value()) return;  // the stop sentinel
      ignoring_failure("one failing hotkey action never stops the dispatch", [&] { (**entry)(); });
    }
  });
}

// Sources go first, then the flag turns new work away, then the sentinel wakes a worker waiting on
// the queue.
void LiveAudioCaptureEngine::_stop_hotkey_dispatcher() {
  unregister_hotkeys();
  _hotkey_stop.set();
  _hotkey_queue.try_put(std::nullopt);  // a full queue drops the sentinel; the flag still ends it
  DaemonHandle worker;
  {
    // Only the handle is copied under the lock. Waiting while holding it would stall a callback
    // that itself needs the lock, such as one that rebinds the keys.
    std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
    worker = _hotkey_worker;
  }
  // A callback may stop the engine from the worker itself, which must not wait for its own end.
  // The wait is bounded, so a long callback can outlast it.
  if (worker.valid() && worker.alive() && !worker.is_current_thread()) worker.wait_for(kDispatchWaitSec);
}

void LiveAudioCaptureEngine::_enqueue_hotkey_cb(std::function<void()> cb) {
  if (!cb || _hotkey_stop.is_set()) return;
  _hotkey_queue.try_put(std::move(cb));  // a full queue drops it
}

void LiveAudioCaptureEngine::_emit_hotkey_event(const std::string& action, const std::string& key_name,
                                                const std::string& source) {
  if (!on_hotkey_event) return;
  ignoring_failure(kEventWork, [&] { on_hotkey_event(action, key_name, source); });
}

// Called during an event report on this thread, it defers the work until the key's callback is
// queued; called at other times, it runs the work at once.
void LiveAudioCaptureEngine::after_hotkey_handover(std::function<void()> work) {
  if (!work) return;
  if (t_after_handover) {
    t_after_handover->push_back(std::move(work));
    return;
  }
  ignoring_failure(kEventWork, work);
}

void LiveAudioCaptureEngine::_report_and_enqueue(const std::string& action, const std::string& key_name,
                                                 const std::string& source, std::function<void()> cb) {
  std::vector<std::function<void()>> later;
  // Saved and put back so that a report nested inside another on this thread does not lose the
  // outer list.
  std::vector<std::function<void()>>* const outer = t_after_handover;
  t_after_handover = &later;
  _emit_hotkey_event(action, key_name, source);  // swallows the callback's errors
  // Restored before the deferred work runs, so work that calls after_hotkey_handover again cannot
  // append to the list being walked below.
  t_after_handover = outer;
  _enqueue_hotkey_cb(std::move(cb));
  for (const auto& work : later) ignoring_failure(kEventWork, work);
}

void LiveAudioCaptureEngine::_enqueue_toggle_hotkey(const std::string& key_name, std::function<void()> cb,
                                                    double debounce_sec, const std::string& source) {
  if (!cb || _hotkey_stop.is_set()) return;
  if (_is_synthetic_key_active(key_name)) return;
  const double now = monotonic_now();
  {
    // The lock covers only the bookkeeping. It is not recursive, and the event callback run
    // afterwards may call functions that take it.
    std::lock_guard<std::mutex> lock(_hotkey_lock);
    // Only accepted fires move the time. With 0.3 s and a fire at 10.0, a report at 10.05 from
    // either source is dropped and one at 10.35 passes.
    if (now - value_or_zero(_hotkey_last_fire, key_name) < debounce_sec) return;
    _hotkey_last_fire[key_name] = now;
  }
  _report_and_enqueue("hotkey", key_name, source, std::move(cb));
}

void LiveAudioCaptureEngine::_enqueue_ptt_press(const std::string& key_name, std::function<void()> cb,
                                                const std::string& source) {
  if (!cb || _hotkey_stop.is_set()) return;
  if (_is_synthetic_key_active(key_name)) return;
  const double now = monotonic_now();
  {
    std::lock_guard<std::mutex> lock(_hotkey_lock);
    auto pressed = _pressed_keys.find(key_name);
    // The key is already recorded as down. Say it was pressed at 10.0: the other source at 10.05
    // is dropped, and a repeat at 12.0 is dropped if the microphone is active. Without the
    // microphone, or at 26.0, the old record is taken as stale and replaced by a new press.
    if (pressed != _pressed_keys.end()) {
      const double since = now - pressed->second;
      auto src = _pressed_sources.find(key_name);
      const std::string recorded = src == _pressed_sources.end() ? std::string() : src->second;
      if (!recorded.empty() && recorded != source && since < kOtherSourceSec) return;
      if (_mic_active.load() && since < kHeldRepeatSec) return;
      _pressed_keys.erase(pressed);
      _pressed_sources.erase(key_name);
    }
    _pressed_keys[key_name] = now;
    _pressed_sources[key_name] = source;
  }
  _report_and_enqueue("ptt_down", key_name, source, std::move(cb));
}

void LiveAudioCaptureEngine::_enqueue_ptt_release(const std::string& key_name, std::function<void()> cb,
                                                  const std::string& source) {
  if (!cb || _hotkey_stop.is_set()) return;
  const double now = monotonic_now();
  {
    std::lock_guard<std::mutex> lock(_hotkey_lock);
    // The first release removes the record, so the second source's report of the same stroke finds
    // none and goes through the stricter tests below.
    const bool had_press = _pressed_keys.erase(key_name) > 0;
    _pressed_sources.erase(key_name);
    const double last_release = value_or_zero(_last_release_ts, key_name);
    if (!had_press) {
      // With no recorded press, a release matters only while the microphone is active, where it
      // can still end the talk.
      if (!_mic_active.load()) return;
      if (now - last_release < kReleaseRepeatSec) return;
    }
    _last_release_ts[key_name] = now;
  }
  // Checked after the bookkeeping, unlike in the press path: a suppressed release must still clear
  // the recorded press, or the next real press could be taken for a repeat.
  if (_is_synthetic_key_active(key_name)) return;
  _report_and_enqueue("ptt_up", key_name, source, std::move(cb));
}

}  // namespace qv::sound_core
