// The key-state poller "qv-win32-keypoll": reads every bound key each 18 ms as a second source
// of the hooks' events. Each poller thread has a stop flag of its own (set by the stop that
// ends it), so a thread that outlives the stop's wait can never scan beside its successor.
#include <chrono>
#include <cmath>

#include "platform/keyboard_input.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_facility.h"

namespace qv::sound_core {
namespace {

constexpr double kScanPeriodSec = 0.018;
constexpr double kJoinSec = 0.3;
constexpr int kDownMask = 0x8000;
constexpr int kCtrl = 17;
constexpr int kAlt = 18;

bool key_down(int vk) { return (qv::win::GetAsyncKeyState(vk) & kDownMask) != 0; }

// All keys down, read in order up to the first that is up; a single key other than Ctrl or
// Alt reads up while Ctrl or Alt is held.
bool binding_down(const std::vector<int>& vks) {
  for (int vk : vks) {
    if (!key_down(vk)) return false;
  }
  if (vks.size() == 1 && vks[0] != kCtrl && vks[0] != kAlt) {
    if (key_down(kCtrl) || key_down(kAlt)) return false;
  }
  return true;
}

}  // namespace

// Both run under _hotkey_bind_lock (their callers hold it already; taking it again keeps the
// thread fields race-free for any other caller).
void LiveAudioCaptureEngine::_start_win32_key_poller() {
  std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
  _stop_win32_key_poller();
  const KeyboardFacility facility = keyboard_facility();
  if (!facility || facility->kind() != qv::win::KeyboardHookLibrary::Kind::Library) {
    _win32_keypoll_active.store(false);
    return;
  }
  const std::vector<std::shared_ptr<Win32PollSpec>> ptt = _win32_ptt_specs;
  const std::vector<std::shared_ptr<Win32PollSpec>> toggles = _win32_toggle_specs;
  if (ptt.empty() && toggles.empty()) {
    _win32_keypoll_active.store(false);
    return;
  }
  auto own_stop = std::make_shared<EngineEvent>();
  _win32_poll_thread_stop = own_stop;
  std::shared_ptr<qv::win::KeyActivityWatch> watch;
  try {
    watch = qv::win::watch_key_activity();
  } catch (...) {
    // no watch: the thread scans on every period
  }
  _win32_poll_watch = watch;
  _win32_poll_stop.clear();
  _win32_keypoll_active.store(true);
  std::shared_ptr<LiveAudioCaptureEngine> keep = weak_from_this().lock();
  LiveAudioCaptureEngine* self = this;
  _win32_poll_thread = _spawn("qv-win32-keypoll", [keep, self, ptt, toggles, own_stop, watch] {
    std::vector<bool> ptt_prev(ptt.size(), false);
    std::vector<bool> toggle_prev(toggles.size(), false);
    while (!own_stop->is_set() && !self->_hotkey_stop.is_set()) {
      try {
        const qv::win::KeyStateScan scan;  // one keymap read for the whole scan
        for (size_t i = 0; i < ptt.size(); ++i) {
          const bool down = binding_down(ptt[i]->vks);
          if (down == ptt_prev[i]) continue;
          ptt_prev[i] = down;
          if (down) {
            self->_enqueue_ptt_press(ptt[i]->key_name, ptt[i]->down_cb, "win32_poll");
          } else {
            self->_enqueue_ptt_release(ptt[i]->key_name, ptt[i]->up_cb, "win32_poll");
          }
        }
        for (size_t i = 0; i < toggles.size(); ++i) {
          const bool down = binding_down(toggles[i]->vks);
          if (down == toggle_prev[i]) continue;
          toggle_prev[i] = down;
          if (down) {
            self->_enqueue_toggle_hotkey(toggles[i]->key_name, toggles[i]->down_cb, toggles[i]->debounce_sec,
                                         "win32_poll");
          }
        }
      } catch (...) {
        // the rest of this scan is skipped
      }
      double wait = kScanPeriodSec;
      if (watch) {
        // Nothing can change without an event: sleep until one comes, then scan on the grid
        // the periods would have kept, so a change is seen when it would have been.
        const auto rested = std::chrono::steady_clock::now();
        if (!watch->wait_for_activity()) break;
        const double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - rested).count();
        wait = kScanPeriodSec - std::fmod(slept, kScanPeriodSec);
      }
      own_stop->wait(wait);
    }
  });
}

void LiveAudioCaptureEngine::_stop_win32_key_poller() {
  std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
  _win32_keypoll_active.store(false);
  _win32_poll_stop.set();
  if (_win32_poll_thread_stop) _win32_poll_thread_stop->set();
  _win32_poll_thread_stop.reset();
  if (_win32_poll_watch) _win32_poll_watch->interrupt();
  _win32_poll_watch.reset();
  DaemonHandle thread = _win32_poll_thread;
  _win32_poll_thread = DaemonHandle();
  if (thread.valid() && thread.alive() && !thread.is_current_thread()) thread.wait_for(kJoinSec);
}

}  // namespace qv::sound_core
