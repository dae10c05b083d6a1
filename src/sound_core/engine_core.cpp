// The engine's spine: construction, configuration, the echo gate, the idle and noise guard,
// the emitters and the small queues and events its threads share.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/clock.h"
#include "common/tolerated.h"
#include "sound_core/capture_engine.h"

namespace qv::sound_core {
namespace {

// Clamps as max(lo, min(hi, v)), so a NaN takes the upper bound.
double clamp_hi_first(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

int64_t integer_rate(double rate) {
  // The bound lies just under 2^63 (about 9.22e18), so the cast below is always defined. NaN and
  // infinity throw, while 44100.7 becomes 44100.
  if (!std::isfinite(rate) || std::fabs(rate) >= 9.2e18) {
    throw std::invalid_argument("sample_rate is not a number that fits an integer");
  }
  return static_cast<int64_t>(rate);  // the fraction is dropped
}

}  // namespace

std::string detail::one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

namespace {

// Two separate guards, so a stop that throws cannot skip the close.
template <class Stream>
void stop_then_close(Stream& stream) noexcept {
  ignoring_failure("a stream that fails to stop is still closed", [&] { stream.stop(); });
  ignoring_failure("the stream is given up either way", [&] { stream.close(); });
}

}  // namespace

void detail::stop_and_close_quietly(AudioInputStream& stream) noexcept { stop_then_close(stream); }
void detail::stop_and_close_quietly(LoopbackCaptureStream& stream) noexcept { stop_then_close(stream); }

// Rethrowing is how the type behind an exception_ptr is found. A null pointer skips the rethrow
// and also yields "Exception".
std::string failure_kind_name(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const PortAudioError&) {
    return "PortAudioError";
  } catch (const PulseAudioError&) {
    return "PulseAudioError";
  } catch (const TimeoutError&) {
    return "TimeoutError";
  } catch (...) {
    // Every other kind goes by the generic name.
  }
  return "Exception";
}

// Members are initialised in the order the class declares them, not the order listed here, so
// sample_rate must stay declared before _mic_stream_rate, which reads it. A rate that integer_rate
// refuses throws out of construction. Both activity stamps start at the present, so idle time
// counts from here.
LiveAudioCaptureEngine::LiveAudioCaptureEngine(Options options)
    : ring_buffer(std::move(options.ring_buffer)),
      on_mic_utterance(std::move(options.on_mic_utterance)),
      on_loopback_utterance(std::move(options.on_loopback_utterance)),
      on_status(std::move(options.on_status)),
      on_loopback_auto_paused(std::move(options.on_loopback_auto_paused)),
      on_mic_level(std::move(options.on_mic_level)),
      on_mic_vad_auto_paused(std::move(options.on_mic_vad_auto_paused)),
      on_hotkey_event(std::move(options.on_hotkey_event)),
      on_mic_rejected(std::move(options.on_mic_rejected)),
      sample_rate(integer_rate(options.sample_rate)),
      max_idle_seconds(std::max(0.05, options.max_idle_seconds)),
      max_continuous_noise_seconds(std::max(0.05, options.max_continuous_noise_seconds)),
      _mic_stream_rate(sample_rate),
      _latest_mic_pcm(std::make_shared<const std::string>()),
      _mic_vad_last_speech_mono(monotonic_now()),
      _last_user_activity_mono(monotonic_now()),
      _spawn([](const std::string& name, std::function<void()> body) {
        return spawn_daemon(name, std::move(body));
      }) {}

std::shared_ptr<LiveAudioCaptureEngine> LiveAudioCaptureEngine::create(Options options) {
  return std::make_shared<LiveAudioCaptureEngine>(std::move(options));
}

void LiveAudioCaptureEngine::configure_voice_behavior(const VoiceBehavior& b) {
  _silence_timeout_sec.store(clamp_hi_first(b.silence_timeout_sec, 0.5, 4.0));
  const double idle = clamp_hi_first(b.idle_auto_pause_sec, 30.0, 900.0);
  max_idle_seconds.store(idle);
  // The noise limit follows the idle limit but never drops under 300 s: an idle limit of 30 gives
  // 30 and 300, one of 900 gives 900 for both.
  max_continuous_noise_seconds.store(std::max(idle, 300.0));
  _loopback_rms_threshold.store(clamp_hi_first(b.loopback_rms_threshold, 60.0, 2000.0));
  _mic_rms_threshold.store(clamp_hi_first(b.mic_rms_threshold, 45.0, 1500.0));
  const double now = monotonic_now();
  // Restarted so that a newly shortened limit is not already exceeded by time that passed under
  // the old one.
  _mic_vad_last_speech_mono.store(now);
  _last_user_activity_mono.store(now);
}

void LiveAudioCaptureEngine::configure_devices(std::optional<int> input, std::optional<int> loopback) {
  input_device_index.store(input ? *input : kNoDevice);
  loopback_device_index.store(loopback ? *loopback : kNoDevice);
}

std::optional<int> LiveAudioCaptureEngine::device_from(int64_t stored) {
  if (stored == kNoDevice) return std::nullopt;
  return static_cast<int>(stored);
}

// --- echo gate ---

void LiveAudioCaptureEngine::begin_tts_playback() {
  // A count rather than a flag, so overlapping playbacks hold the gate until the last one ends.
  // Each begin needs one matching end_tts_playback.
  std::lock_guard<std::mutex> lock(_tts_gate_lock);
  ++_tts_active_count;
}

void LiveAudioCaptureEngine::end_tts_playback(double tail_guard_sec) {
  const double now = monotonic_now();
  std::lock_guard<std::mutex> lock(_tts_gate_lock);
  // An unmatched end stops at zero; a negative count would swallow the next begin.
  _tts_active_count = std::max<int64_t>(0, _tts_active_count - 1);
  // A NaN tail counts as none.
  const double tail = std::max(0.0, std::isnan(tail_guard_sec) ? 0.0 : tail_guard_sec);
  // The later end wins: if one playback set 10.35, another ending at 10.1 with no tail leaves it
  // at 10.35.
  _tts_gate_until_mono = std::max(_tts_gate_until_mono, now + tail);
}

// A given now_mono must be on monotonic_now's time line, since it is compared with a stamp taken
// from there.
bool LiveAudioCaptureEngine::is_tts_gate_active(std::optional<double> now_mono) {
  const double now = now_mono ? *now_mono : monotonic_now();
  std::lock_guard<std::mutex> lock(_tts_gate_lock);
  if (_tts_active_count > 0) return true;
  return now < _tts_gate_until_mono;
}

// --- idle and continuous-noise guard ---

void LiveAudioCaptureEngine::mark_user_activity(std::optional<double> now_mono) {
  // Restarts the inactivity clock alone; the voiced run counted in check_loopback_guard goes on.
  _last_user_activity_mono.store(now_mono ? *now_mono : monotonic_now());
}

// Inactivity is tested first and returns before the voiced run is touched. One unvoiced chunk sets
// that run back to zero, so only unbroken sound reaches the limit: at 300 s, 600 voiced chunks of
// 0.5 s in a row. The returned reasons are fixed labels and keep their "15m" whatever limits are
// configured.
std::optional<std::string> LiveAudioCaptureEngine::check_loopback_guard(bool is_voiced, double chunk_sec,
                                                                        std::optional<double> now_mono) {
  const double now = now_mono ? *now_mono : monotonic_now();
  if (now - _last_user_activity_mono.load() >= max_idle_seconds.load()) return "inactivity_15m";
  if (is_voiced) {
    const double run = _continuous_voiced_sec.load() + std::max(0.0, chunk_sec);
    _continuous_voiced_sec.store(run);
    if (run >= max_continuous_noise_seconds.load()) return "continuous_noise_15m";
  } else {
    _continuous_voiced_sec.store(0.0);
  }
  return std::nullopt;
}

// --- emitters ---

void LiveAudioCaptureEngine::_emit_status(const std::string& msg) {
  // Calling an empty std::function would throw, so an unset handler is skipped.
  if (!on_status) return;
  ignoring_failure(detail::kHandlerFailureDropped, [&] { on_status(msg); });
}

void LiveAudioCaptureEngine::_emit_mic_level(double level, bool active) {
  if (!on_mic_level) return;
  ignoring_failure(detail::kHandlerFailureDropped, [&] { on_mic_level(level, active); });
}

// --- what the bridge reads ---

size_t LiveAudioCaptureEngine::hotkey_hook_count() {
  // The mutex is recursive, so a thread already holding it for binding work may ask for the count.
  std::lock_guard<std::recursive_mutex> lock(_hotkey_bind_lock);
  return _hotkey_hooks.size();
}

std::string LiveAudioCaptureEngine::get_last_auto_pause_reason() const {
  std::lock_guard<std::mutex> lock(_auto_pause_lock);
  return last_auto_pause_reason;
}

// _auto_pause_loopback calls this while holding _loopback_lock, so the order is that lock first,
// then this one. Code holding _auto_pause_lock must not take _loopback_lock.
void LiveAudioCaptureEngine::_set_last_auto_pause_reason(std::string reason) {
  std::lock_guard<std::mutex> lock(_auto_pause_lock);
  last_auto_pause_reason = std::move(reason);
}

// --- events and queues ---

namespace {
std::chrono::steady_clock::duration real_seconds(double s) {
  // Written as a negation so that NaN also means no wait. The cap of 1e6 s, about eleven and a
  // half days, keeps the conversion to clock ticks from overflowing.
  if (!(s > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(s, 1e6)));
}
}  // namespace

// The flag stays up until clear, so a wait that begins after this returns at once. Notifying after
// the unlock spares woken threads from blocking on the mutex again.
void EngineEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void EngineEvent::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool EngineEvent::is_set() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

// The predicate absorbs spurious wakes and returns the flag's state, so false means the time ran
// out. Zero seconds makes it a plain poll.
bool EngineEvent::wait(double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, real_seconds(seconds), [this] { return set_; });
}

// Never waits for room: a full queue refuses the entry, and the caller learns of it from the
// false. One new entry can serve one reader, hence notify_one.
bool HotkeyCallbackQueue::try_put(Entry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(entry));
  }
  cv_.notify_one();
  return true;
}

// Hands entries out oldest first, or nullopt if none arrives in time.
std::optional<HotkeyCallbackQueue::Entry> HotkeyCallbackQueue::get(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, real_seconds(seconds), [this] { return !items_.empty(); })) return std::nullopt;
  Entry e = std::move(items_.front());
  items_.erase(items_.begin());
  return e;
}

size_t HotkeyCallbackQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

// One slot always stays empty, so head equal to tail can only mean an empty ring: a capacity of
// 128 takes 129 slots.
BlockQueue::BlockQueue(size_t capacity) : slots_(capacity + 1) {}

// Lock-free for one writer and one reader at a time: only this method moves tail_, and only
// try_get moves head_. With 3 slots, tail 2 and head 0, next wraps to 0 and meets the head, so the
// ring is full with two blocks.
bool BlockQueue::try_put(Block block) noexcept {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  const size_t next = (tail + 1) % slots_.size();
  if (next == head_.load(std::memory_order_acquire)) return false;  // full: dropped
  slots_[tail] = std::move(block);  // a slot the reader is not using; it was emptied on read
  // Must follow the slot's write: the release pairs with the acquire in try_get, so a reader that
  // sees the new tail also sees the block.
  tail_.store(next, std::memory_order_release);
  // The word moves before the sleeper count is read, while get raises the count before reading the
  // word. Under seq_cst at least one side then notices the other, so the wake call can be skipped
  // when nobody sleeps.
  puts_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_word_waiters(puts_);
  return true;
}

// Moves the word without adding a block, so a sleeping get looks again at its still_wanted and can
// end early.
void BlockQueue::wake() noexcept {
  puts_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_word_waiters(puts_);
}

// Looks for a block before the deadline or still_wanted, so zero seconds still takes a waiting
// block, and one already queued is returned even after a stop. A wake with nothing to show goes
// round the loop with the time that is left.
BlockQueue::Block BlockQueue::get(double seconds, const std::function<bool()>& still_wanted) {
  // A test clock's step: short enough that a block is taken soon after it arrives.
  constexpr double kPollSec = 0.01;
  const bool one_sleep = clock().wakes_on_word();
  const double deadline = monotonic_now() + seconds;
  for (;;) {
    if (Block b = try_get()) return b;
    const double left = deadline - monotonic_now();
    if (!(left > 0) || (still_wanted && !still_wanted())) return nullptr;
    // Counted as a sleeper before the word is read: a put after that read wakes this sleep, one
    // before it is seen by the second look.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = puts_.load(std::memory_order_seq_cst);
    if (Block b = try_get()) {
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      return b;
    }
    // A stop that came before the word was read is seen here; one after it moves the word.
    if (one_sleep && still_wanted && !still_wanted()) {
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      return nullptr;
    }
    clock().sleep_on_word(puts_, seen, one_sleep ? left : std::min(kPollSec, left));
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

void WaitingQueue::set(const std::shared_ptr<BlockQueue>& q) {
  std::lock_guard<std::mutex> lock(mu_);
  q_ = q;
}

// Forgets the queue only if it is still the registered one, so an old run that finishes late
// cannot unregister its successor's.
void WaitingQueue::clear(const std::shared_ptr<BlockQueue>& q) {
  std::lock_guard<std::mutex> lock(mu_);
  if (q_.lock() == q) q_.reset();
}

// The local shared_ptr keeps the queue alive through the call, and wake runs outside the lock so
// set and clear are not held up.
void WaitingQueue::wake() {
  std::shared_ptr<BlockQueue> q;
  {
    std::lock_guard<std::mutex> lock(mu_);
    q = q_.lock();
  }
  if (q) q->wake();
}

BlockQueue::Block BlockQueue::try_get() {
  const size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  Block out = std::move(slots_[head]);
  slots_[head].reset();
  // Comes last because it gives the slot back: once the writer sees the new head it may fill the
  // slot at once. With 3 slots, head 2 wraps to 0.
  head_.store((head + 1) % slots_.size(), std::memory_order_release);
  return out;
}

}  // namespace qv::sound_core
