#pragma once
// LiveAudioCaptureEngine: the one object behind all live capture of the client (push-to-talk,
// toggle and hands-free microphone takes, teammate loopback) and the state of the global
// hotkey engine, whose operations are methods of this class defined in hotkeys_*.cpp.
//
// Finished utterances and events go out through the eight callbacks given at construction,
// synchronously on the engine thread that produces them. A new engine is idle: no stream,
// no thread, no hook and no device query. Always held by std::shared_ptr (create()): the
// engine's threads keep it alive.
//
// Locks: _tts_gate_lock, _mic_lock, _loopback_lock, _hotkey_lock, _mic_vad_lock and
// _auto_pause_lock are plain; _hotkey_bind_lock is re-entrant. _mode_lock serialises the
// two microphone starts (a push-to-talk take and hands-free listening never both open);
// stops never take it. No engine lock is held while waiting for a thread.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/daemon.h"
#include "relay_kit/ring_buffer.h"
#include "sound_core/audio_devices.h"
#include "sound_core/capture_engine_port.h"

namespace qv::win {
class KeyActivityWatch;
}  // namespace qv::win

namespace qv::sound_core {

namespace detail {
// `v` with exactly one decimal, as status lines show durations.
std::string one_decimal(double v);
// Why a failure of the bridge's status, level, rejection or auto-pause handler is dropped.
inline constexpr const char* kHandlerFailureDropped = "a failing event handler never stops the engine";
// stop() then close(), every failure ignored.
void stop_and_close_quietly(AudioInputStream& stream) noexcept;
void stop_and_close_quietly(LoopbackCaptureStream& stream) noexcept;
// The microphone test's measures: the largest |sample| (-32768 counting as 32768) as a rounded
// percentage of 32767, at most 100; and the verdict on the processed take.
int64_t peak_percent(std::string_view pcm);
std::string mic_level_status(double out_rms, int64_t peak_pct);
}  // namespace detail

// Status shown when the audio library is missing.
inline constexpr std::string_view kMicDriverMissingStatus = "Mikrofon sürücüsü bulunamadı (PortAudio).";

// Stable name of a failure's kind for status lines: "PortAudioError", "PulseAudioError",
// "TimeoutError", else "Exception".
std::string failure_kind_name(const std::exception_ptr& error);

// A wait that ran out (the clarity test's recording).
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The microphone test's answer. On failure only `ok` (false) and `error` count.
struct MicClarityTestResult {
  bool ok = false;
  std::string error;
  bool clarity_boost = false;
  double raw_rms = 0.0;  // rounded to 1 decimal
  double out_rms = 0.0;  // rounded to 1 decimal
  int64_t peak_pct = 0;
  std::string level_status;  // "too_quiet", "too_loud" or "ideal"
  double duration_sec = 0.0;  // the limited test duration, rounded to 1 decimal
  std::string playback_warning;

  // {ok, clarity_boost, raw_rms, out_rms, peak_pct, level_status, duration_sec,
  // playback_warning} on success, {ok, error} on failure.
  nlohmann::ordered_json to_json() const;
};

// Defined by the hotkey engine: one installed keyboard hook, one key-state poller entry.
struct HotkeyHook;
struct Win32PollSpec;

// A set-once flag threads can wait on (real time).
class EngineEvent {
 public:
  void set();
  void clear();
  bool is_set() const;
  // True when set within `seconds`.
  bool wait(double seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  bool set_ = false;
};

// Bounded first-in first-out queue of optional zero-argument callbacks (an absent entry tells
// the consumer to end). put never waits: it answers false when the queue is full.
class HotkeyCallbackQueue {
 public:
  using Entry = std::optional<std::function<void()>>;
  explicit HotkeyCallbackQueue(size_t capacity) : capacity_(capacity) {}
  bool try_put(Entry entry);
  // The next entry within `seconds`, or nothing on time-out.
  std::optional<Entry> get(double seconds);
  size_t size() const;
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<Entry> items_;  // front first
};

// Single-producer single-consumer block queue between an audio callback and its reader;
// put never waits or locks, and drops the block when the queue is full. A put wakes a waiting
// reader at once.
class BlockQueue {
 public:
  explicit BlockQueue(size_t capacity);
  using Block = std::shared_ptr<const std::string>;
  bool try_put(Block block) noexcept;
  Block try_get();  // empty when nothing waits
  // The next block within `seconds` of the engine clock (one sleep that a put or wake() cuts
  // short; a test clock is waited on in short steps, so it moves while the reader waits); empty
  // when none came, or as soon as `still_wanted` (when given) answers false.
  Block get(double seconds, const std::function<bool()>& still_wanted = nullptr);
  // Cuts a reader's wait short without a block, so it asks `still_wanted` again at once.
  void wake() noexcept;

 private:
  std::vector<Block> slots_;
  std::atomic<size_t> head_{0};  // next to read
  std::atomic<size_t> tail_{0};  // next to write
  std::atomic<uint32_t> puts_{0};      // moves on every put: the word a waiting reader sleeps on
  std::atomic<uint32_t> sleepers_{0};  // readers inside a sleep; a put without any makes no call
};

// The queue a worker of one kind waits on, so that its stop can end the wait at once.
class WaitingQueue {
 public:
  // Holds `q` as the waited-on queue for the life of the hold.
  class Hold {
   public:
    Hold(WaitingQueue& w, std::shared_ptr<BlockQueue> q) : w_(w), q_(std::move(q)) { w_.set(q_); }
    ~Hold() { w_.clear(q_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    WaitingQueue& w_;
    std::shared_ptr<BlockQueue> q_;
  };
  void set(const std::shared_ptr<BlockQueue>& q);
  void clear(const std::shared_ptr<BlockQueue>& q);  // only while it is still `q`
  void wake();

 private:
  std::mutex mu_;
  std::weak_ptr<BlockQueue> q_;
};

class LiveAudioCaptureEngine : public std::enable_shared_from_this<LiveAudioCaptureEngine> {
 public:
  using UtteranceCallback = CaptureEngineCallbacks::UtteranceCallback;
  using StatusCallback = CaptureEngineCallbacks::StatusCallback;
  using ReasonCallback = CaptureEngineCallbacks::ReasonCallback;
  using LevelCallback = CaptureEngineCallbacks::LevelCallback;
  using HotkeyEventCallback = CaptureEngineCallbacks::HotkeyEventCallback;
  using RejectedCallback = CaptureEngineCallbacks::RejectedCallback;
  using Spawner = std::function<DaemonHandle(const std::string& name, std::function<void()> body)>;

  // The constructor's parameters by name; the callbacks come from the base.
  struct Options : CaptureEngineCallbacks {
    std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer;  // required
    double sample_rate = 16000;  // a fraction is dropped
    double max_idle_seconds = 900.0;
    double max_continuous_noise_seconds = 900.0;
  };

  using VoiceBehavior = sound_core::VoiceBehavior;

  // std::invalid_argument when sample_rate cannot be taken as an integer rate.
  explicit LiveAudioCaptureEngine(Options options);
  virtual ~LiveAudioCaptureEngine() = default;
  LiveAudioCaptureEngine(const LiveAudioCaptureEngine&) = delete;
  LiveAudioCaptureEngine& operator=(const LiveAudioCaptureEngine&) = delete;

  static std::shared_ptr<LiveAudioCaptureEngine> create(Options options);

  // Configuration. No lock: each field is replaced whole.
  void configure_voice_behavior(const VoiceBehavior& behavior);
  void configure_voice_behavior() { configure_voice_behavior(VoiceBehavior{}); }
  void configure_devices(std::optional<int> input_device_index, std::optional<int> loopback_device_index);

  // Echo gate.
  void begin_tts_playback();
  void end_tts_playback(double tail_guard_sec = kTtsTailGuardSec);
  bool is_tts_gate_active(std::optional<double> now_mono = std::nullopt);

  // Synthetic keys (hotkey engine).
  void begin_synthetic_key(const std::string& key_name);
  void end_synthetic_key(const std::string& key_name, double tail_guard_sec = kSyntheticKeyTailGuardSec);
  bool _is_synthetic_key_active(const std::string& key_name, std::optional<double> now_mono = std::nullopt);

  // Idle and continuous-noise guard.
  void mark_user_activity(std::optional<double> now_mono = std::nullopt);
  std::optional<std::string> check_loopback_guard(bool is_voiced, double chunk_sec,
                                                  std::optional<double> now_mono = std::nullopt);

  // Emitters: a failing or absent callback is ignored.
  void _emit_status(const std::string& msg);
  void _emit_mic_level(double level, bool active);

  // Microphone stream opening.
  std::optional<int> _pick_physical_mic_fallback();
  std::pair<std::unique_ptr<AudioInputStream>, int> _open_raw_input_stream(RawInputCallback audio_cb);

  // Push-to-talk and toggle takes.
  bool start_mic_capture(bool auto_stop_on_silence = false, std::optional<double> silence_timeout_sec = std::nullopt,
                         double max_utterance_sec = 12.0);
  std::pair<std::string, double> stop_mic_capture();

  // Hands-free listening and teammate loopback.
  bool start_mic_vad();
  void stop_mic_vad();
  void _mic_vad_worker(int64_t run_id);
  // The hands-free stream callback: a copy of each block into the run's queue while it is current.
  void _vad_cb(BlockQueue& chunk_q, int64_t run_id, const int16_t* indata, size_t frames);
  bool start_loopback(std::optional<double> rms_threshold = std::nullopt);
  void stop_loopback();
  bool _run_win11_isolated_loopback(double rms_threshold, std::optional<int64_t> run_id = std::nullopt);
  void _loopback_worker(double rms_threshold, std::optional<int64_t> run_id = std::nullopt);
  // The loopback stream callback: queues a copy of each chunk while the run is current; false
  // (the library's "complete") once it is not.
  bool _lb_cb(BlockQueue& chunk_q, std::optional<int64_t> run_id, std::string_view in_data);

  // Hotkey engine.
  void _ensure_hotkey_worker();
  void _enqueue_hotkey_cb(std::function<void()> cb);
  void _emit_hotkey_event(const std::string& action, const std::string& key_name, const std::string& source);
  // For an event callback: `work` runs on the reporting thread once the event's callback has
  // been queued (or dropped), so the callback never waits for it; outside a report it runs at
  // once. Its errors are ignored.
  static void after_hotkey_handover(std::function<void()> work);
  void _report_and_enqueue(const std::string& action, const std::string& key_name, const std::string& source,
                           std::function<void()> cb);
  void _enqueue_toggle_hotkey(const std::string& key_name, std::function<void()> cb, double debounce_sec = 0.3,
                              const std::string& source = "keyboard_hook");
  void _enqueue_ptt_press(const std::string& key_name, std::function<void()> cb,
                          const std::string& source = "keyboard_hook");
  void _enqueue_ptt_release(const std::string& key_name, std::function<void()> cb,
                            const std::string& source = "keyboard_hook");
  static std::string _normalize_hotkey_name(const std::string& raw_key);
  bool register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                const std::map<std::string, std::function<void()>>& callbacks);
  void _start_win32_key_poller();
  void _stop_win32_key_poller();
  bool are_hotkeys_healthy();
  void unregister_hotkeys();
  // The fixed set ("f6", "f9", "f10", a push-to-talk key, "f8" when blank) straight on the hook
  // library's thread, outside the dispatch rules; false when any hook fails (none stays).
  bool register_hotkeys(const std::string& ptt_key, std::function<void()> on_ptt_down, std::function<void()> on_ptt_up,
                        std::function<void()> on_toggle_loopback, std::function<void()> on_toggle_overlay,
                        std::function<void()> on_toggle_lock);
  // Shutdown's hotkey steps: unregister, stop flag, sentinel, wait up to 0.5 s for the dispatcher.
  void _stop_hotkey_dispatcher();

  // Whole-engine operations.
  void shutdown();
  MicClarityTestResult run_mic_clarity_test(double duration_sec = 2.8, double headphone_volume = 0.7);

  // What the bridge reads and writes directly.
  bool mic_active() const { return _mic_active.load(); }
  bool mic_vad_running() const { return _mic_vad_running.load(); }
  bool loopback_running() const { return _loopback_running.load(); }
  bool win32_keypoll_active() const { return _win32_keypoll_active.load(); }
  size_t hotkey_hook_count();  // under _hotkey_bind_lock
  bool mic_clarity_boost() const { return _mic_clarity_boost.load(); }
  void set_mic_clarity_boost(bool on) { _mic_clarity_boost.store(on); }
  std::string get_last_auto_pause_reason() const;

 protected:
  // One take's state shared by its callback and its meter thread.
  struct MicTake;

  void _set_last_auto_pause_reason(std::string reason);
  // Ends the open take; with `only_take`, only when that take is still the open one.
  std::pair<std::string, double> _stop_mic_capture(std::optional<uint64_t> only_take);
  void _audio_cb(const std::shared_ptr<MicTake>& take, const int16_t* samples, size_t frames);
  void _meter_loop(const std::shared_ptr<MicTake>& take);
  bool _is_open_take(uint64_t take_id) const;
  void _set_latest_mic_pcm(std::shared_ptr<const std::string> pcm);
  std::shared_ptr<const std::string> _latest_mic_pcm_snapshot();
  // Whether hands-free run `run_id` / loopback run `run_id` is still the current one.
  bool _mic_vad_run_current(int64_t run_id) const;
  bool _loopback_run_current(std::optional<int64_t> run_id) const;
  // Ends a hands-free run: the flag and level only while it is still current.
  void _end_mic_vad_run(int64_t run_id);
  // The hands-free idle pause; nothing when the run is no longer current.
  void _pause_mic_vad_run(int64_t run_id);
  // The loopback end-of-run rule: the flag goes down only with its own (or an unnumbered) run.
  void _end_loopback_run(std::optional<int64_t> run_id);
  // The idle and noise auto-pause of a current run; false (nothing done) for a stale one.
  bool _auto_pause_loopback(std::optional<int64_t> run_id, const std::string& reason);
  // Loopback capture on the audio library's path, after the per-process choice.
  void _device_loopback_run(double rms_threshold, std::optional<int64_t> run_id);

  static constexpr int64_t kNoDevice = INT64_MIN;
  static std::optional<int> device_from(int64_t stored);

  // Callbacks and ring buffer (never replaced).
  const std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer;
  const UtteranceCallback on_mic_utterance;
  const UtteranceCallback on_loopback_utterance;
  const StatusCallback on_status;
  const ReasonCallback on_loopback_auto_paused;
  const LevelCallback on_mic_level;
  const ReasonCallback on_mic_vad_auto_paused;
  const HotkeyEventCallback on_hotkey_event;
  const RejectedCallback on_mic_rejected;

  // Capture settings.
  const int64_t sample_rate;
  std::atomic<double> max_idle_seconds;
  std::atomic<double> max_continuous_noise_seconds;
  std::atomic<int64_t> input_device_index{kNoDevice};
  std::atomic<int64_t> loopback_device_index{kNoDevice};
  std::atomic<double> _silence_timeout_sec{1.2};
  std::atomic<double> _loopback_rms_threshold{135.0};
  std::atomic<double> _mic_rms_threshold{95.0};
  std::atomic<bool> _mic_clarity_boost{true};

  // Echo gate.
  std::mutex _tts_gate_lock;
  int64_t _tts_active_count = 0;
  double _tts_gate_until_mono = 0.0;

  // Push-to-talk microphone. _mic_stream and _mic_take are guarded by _mic_lock.
  std::unique_ptr<AudioInputStream> _mic_stream;
  std::atomic<bool> _mic_active{false};
  std::mutex _mic_lock;
  std::atomic<int64_t> _mic_stream_rate;
  // Swapped whole under _latest_pcm_lock, which is held only for the pointer swap; the audio
  // callback only tries it and leaves the meter's block as it was when it is busy.
  std::shared_ptr<const std::string> _latest_mic_pcm;
  std::mutex _latest_pcm_lock;
  std::atomic<uint64_t> _mic_take_id{0};   // id of the open take; 0 when none is open
  uint64_t _mic_take_counter = 0;          // under _mic_lock
  std::atomic<int> _mic_cb_inflight{0};    // audio callbacks between their check and their write
  std::mutex _mode_lock;

  // Hands-free microphone. Flag, id and handle change under _mic_vad_lock.
  std::atomic<bool> _mic_vad_running{false};
  DaemonHandle _mic_vad_thread;
  std::atomic<double> _mic_vad_last_speech_mono;
  std::atomic<int64_t> _mic_vad_run_id{0};
  mutable std::mutex _mic_vad_lock;
  WaitingQueue _mic_vad_waiting;

  // Loopback.
  std::atomic<bool> _loopback_running{false};
  DaemonHandle _loopback_thread;  // under _loopback_lock
  std::atomic<int64_t> _loopback_run_id{0};
  std::mutex _loopback_lock;
  WaitingQueue _loopback_waiting;
  std::atomic<bool> _process_loopback_active{false};
  mutable std::mutex _auto_pause_lock;
  std::string last_auto_pause_reason;  // under _auto_pause_lock

  // Idle and continuous-noise guard.
  std::atomic<double> _last_user_activity_mono;
  std::atomic<double> _continuous_voiced_sec{0.0};

  // Hotkey state. _pressed_keys and the press records under _hotkey_lock.
  std::vector<std::shared_ptr<HotkeyHook>> _hotkey_hooks;  // under _hotkey_bind_lock
  std::mutex _hotkey_lock;
  std::recursive_mutex _hotkey_bind_lock;
  std::map<std::string, double> _pressed_keys;
  std::map<std::string, std::string> _pressed_sources;
  std::map<std::string, double> _last_release_ts;
  std::map<std::string, double> _hotkey_last_fire;
  std::set<std::string> _synthetic_keys;
  std::map<std::string, double> _synthetic_key_until;
  HotkeyCallbackQueue _hotkey_queue{64};
  EngineEvent _hotkey_stop;
  DaemonHandle _hotkey_worker;
  std::vector<std::shared_ptr<Win32PollSpec>> _win32_ptt_specs;
  std::vector<std::shared_ptr<Win32PollSpec>> _win32_toggle_specs;
  EngineEvent _win32_poll_stop;
  DaemonHandle _win32_poll_thread;
  // The running poller thread's own stop flag (under _hotkey_bind_lock), so a thread that
  // outlives a stop's wait never scans beside its successor.
  std::shared_ptr<EngineEvent> _win32_poll_thread_stop;
  // Its watch over key activity (none: it scans on every period), interrupted by the stop.
  std::shared_ptr<qv::win::KeyActivityWatch> _win32_poll_watch;
  std::atomic<bool> _win32_keypoll_active{false};

  // How the engine starts its threads (qv::spawn_daemon; tests put a failing one here).
  Spawner _spawn;
};

}  // namespace qv::sound_core
