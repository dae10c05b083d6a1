// Push-to-talk and toggle takes: opening the microphone stream with its device and rate
// fallbacks, the audio callback, the meter and auto-stop thread, and the end of a take.
//
// Each take has an id, raised under _mic_lock. Its callback writes and its meter runs only
// while it is the open take, and a late auto-stop of an earlier take does nothing. The stop
// reads the take out of the ring buffer still under _mic_lock, after the last callback that
// saw the take open has finished its write, so a new start's clear() cannot reach it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "common/clock.h"
#include "common/tolerated.h"
#include "common/unicode.h"
#include "sound_core/capture_engine.h"
#include "sound_core/clarity.h"
#include "sound_core/facilities.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/wav.h"

namespace qv::sound_core {

// Shared between the stream callback and the meter thread, so the queue lives until the last of
// them lets go. The callback reads only id and auto_stop_q, both set before the stream opens; the
// other fields are filled in before the meter thread is spawned, so neither side needs a lock.
struct LiveAudioCaptureEngine::MicTake {
  uint64_t id = 0;
  std::unique_ptr<BlockQueue> auto_stop_q;  // only with auto-stop
  int open_rate = 0;
  double eff_silence = 1.2;
  double max_utt = 12.0;
};

namespace {

// Allocated once and never freed, so a thread still running at process exit can read it.
const std::shared_ptr<const std::string>& empty_pcm() {
  static const auto* empty = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  return *empty;
}

bool audio_library_present() { return facility_handles().portaudio.has_value(); }

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// max(8000, int(rate)), with rates past int's range held at its top.
int rate_at_least_8000(double rate) {
  // The cap comes before the cast because converting a double beyond int's range is undefined. NaN
  // would pass through, so callers run rate_missing first. For example 44100.7 gives 44100 and
  // 4000 gives 8000.
  const double r = std::min(rate, static_cast<double>(std::numeric_limits<int>::max()));
  return std::max(8000, static_cast<int>(r));
}

bool rate_missing(double rate) { return std::isnan(rate) || rate == 0.0; }

// Keeps a callback counted as in flight for its whole check-and-write.
struct InflightGuard {
  explicit InflightGuard(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
  ~InflightGuard() { n_.fetch_sub(1); }
  std::atomic<int>& n_;
};

}  // namespace

// --- stream opening ---

std::optional<int> LiveAudioCaptureEngine::_pick_physical_mic_fallback() {
  if (!audio_library_present()) return std::nullopt;
  try {
    for (const AudioDeviceInfo& d : audio_backend().devices()) {
      // Keeps to the first host API, so a device listed again under another API is not considered.
      if (d.max_input_channels <= 0 || d.host_api != 0) continue;
      const std::string name = py_lower(d.name.value_or(""));
      // The name is already lowercased, so these needles must stay lower case.
      if (contains(name, "cable") || contains(name, "ses eşleştiricisi") || contains(name, "sound mapper")) continue;
      return d.index;
    }
  } catch (...) {
    // No list, no fallback.
  }
  // Reached both when no device qualifies and when listing them threw.
  return std::nullopt;
}

// Tries up to three openings: the chosen device at the preferred rate, the same device at its own
// rate, then the system default at its own rate. The returned rate is the one the stream really
// runs at; callers must use it for durations and block sizes instead of sample_rate.
std::pair<std::unique_ptr<AudioInputStream>, int> LiveAudioCaptureEngine::_open_raw_input_stream(
    RawInputCallback audio_cb) {
  AudioBackend& backend = audio_backend();
  std::optional<int> dev = device_from(input_device_index.load());
  // Only an unset device is second-guessed; one chosen explicitly is used even if it is a cable.
  if (!dev && audio_library_present()) {
    ignoring_failure("the check only steers the choice; the device stays as it was", [&] {
      const std::optional<AudioDeviceInfo> def = backend.default_input();
      const std::string name = py_lower(def && def->name ? *def->name : std::string());
      if (contains(name, "cable output")) {
        if (const std::optional<int> physical = _pick_physical_mic_fallback()) {
          dev = physical;
          _emit_status("Mikrofon: Windows varsayılanı VB-Cable olduğu için fiziksel mikrofon seçildi.");
        }
      }
    });
  }
  const int preferred = static_cast<int>(std::min<int64_t>(sample_rate, std::numeric_limits<int>::max()));
  try {
    // The callback is copied here and in the next attempt because a later one may still need it;
    // only the last attempt moves it.
    return {backend.open_input(dev, preferred, audio_cb), preferred};
  } catch (...) {
    // Any refusal leads to the device's own rate.
  }
  try {
    // Inside the try, so a device that cannot even be described also falls through to the system
    // default.
    double r = backend.input_info(dev).default_sample_rate;
    if (rate_missing(r)) r = 48000.0;
    const int rate = rate_at_least_8000(r);
    return {backend.open_input(dev, rate, audio_cb), rate};
  } catch (...) {
    // With no device chosen, the failed attempt was already on the default input, so its error
    // goes to the caller. Only a chosen device earns the last attempt, whose own failure also
    // reaches the caller.
    if (!dev) throw;
  }
  double r = backend.input_info(std::nullopt).default_sample_rate;
  if (rate_missing(r)) r = static_cast<double>(sample_rate);
  if (rate_missing(r)) r = 48000.0;
  const int rate = rate_at_least_8000(r);
  return {backend.open_input(std::nullopt, rate, std::move(audio_cb)), rate};
}

// --- opening a take ---

bool LiveAudioCaptureEngine::start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec,
                                               double max_utterance_sec) {
  // Taken before _mic_lock and held for the whole start; keep this order. Hands-free capture is
  // told to stop before the take opens its own stream.
  std::lock_guard<std::mutex> mode(_mode_lock);
  if (_mic_vad_running.load()) stop_mic_vad();
  std::lock_guard<std::mutex> lock(_mic_lock);
  // A second start keeps the open take with its original settings; this call's arguments are
  // ignored.
  if (_mic_active.load()) return true;
  if (!audio_library_present()) {
    _emit_status(std::string(kMicDriverMissingStatus));
    return false;
  }
  ring_buffer->clear();
  _set_latest_mic_pcm(empty_pcm());
  auto take = std::make_shared<MicTake>();
  take->id = ++_mic_take_counter;
  if (auto_stop_on_silence) take->auto_stop_q = std::make_unique<BlockQueue>(128);
  try {
    // Id and flag are set before the stream opens, because the callback drops blocks while its
    // take is not open. The id goes first so that the raised flag is not seen with the previous
    // id.
    _mic_take_id.store(take->id);
    _mic_active.store(true);
    auto opened = _open_raw_input_stream(
        [this, take](const int16_t* samples, size_t frames) { _audio_cb(take, samples, frames); });
    take->open_rate = opened.second;
    _mic_stream_rate.store(opened.second);
    _mic_stream = std::move(opened.first);
    _mic_stream->start();
    _emit_mic_level(0.0, true);
    _emit_status(auto_stop_on_silence ? "Mikrofon: Açık dinleniyor (sessizlikte otomatik bırakır)..."
                                      : "Mikrofon: Konuşma alınıyor...");
    // Clamped to 0.5 to 4.0 s: 0.2 becomes 0.5 and 6 becomes 4.0. Without an argument the engine's
    // own timeout goes through the same clamp.
    take->eff_silence = std::max(0.5, std::min(4.0, silence_timeout_sec ? *silence_timeout_sec
                                                                         : _silence_timeout_sec.load()));
    take->max_utt = std::max(2.0, max_utterance_sec);
    // The thread's copy keeps the engine alive until the meter loop returns.
    std::shared_ptr<LiveAudioCaptureEngine> self = shared_from_this();
    _spawn("qv-mic-meter", [self, take] { self->_meter_loop(take); });
    return true;
  } catch (...) {
    const std::string kind = failure_kind_name(std::current_exception());
    // Closing the take first makes callbacks of a half-started stream drop their blocks while the
    // stream is being shut down.
    _mic_active.store(false);
    _mic_take_id.store(0);
    // A stream that opened is closed here rather than dropped while it may still run.
    if (std::unique_ptr<AudioInputStream> stream = std::move(_mic_stream)) detail::stop_and_close_quietly(*stream);
    _emit_mic_level(0.0, false);
    _emit_status("Mikrofon açılamadı: " + kind);
    return false;
  }
}

// Both tests are needed: the flag alone would let a thread of an earlier take mistake a newer take
// for its own.
bool LiveAudioCaptureEngine::_is_open_take(uint64_t take_id) const {
  return _mic_active.load() && _mic_take_id.load() == take_id;
}

void LiveAudioCaptureEngine::_set_latest_mic_pcm(std::shared_ptr<const std::string> pcm) {
  std::lock_guard<std::mutex> lock(_latest_pcm_lock);
  _latest_mic_pcm = std::move(pcm);
}

// Hands out a shared pointer, so the meter computes the level after the lock is released and the
// block stays valid even if the callback replaces it.
std::shared_ptr<const std::string> LiveAudioCaptureEngine::_latest_mic_pcm_snapshot() {
  std::lock_guard<std::mutex> lock(_latest_pcm_lock);
  return _latest_mic_pcm;
}

void LiveAudioCaptureEngine::_audio_cb(const std::shared_ptr<MicTake>& take, const int16_t* samples, size_t frames) {
  // Counted before the open check. The stop lowers the flag first and reads the count afterwards,
  // so a callback either sees the take closed or is waited for. Checking first would leave a gap
  // in which a write could slip past the stop.
  InflightGuard inflight(_mic_cb_inflight);
  if (!_is_open_take(take->id)) return;
  // Two bytes per frame, as the stream is mono 16-bit. This one copy serves the meter and the
  // segmenter queue.
  auto block = std::make_shared<const std::string>(reinterpret_cast<const char*>(samples), frames * 2);
  ring_buffer->write_from_callback(*block);
  {
    // The audio thread does not wait for the meter; a missed lock only leaves the previous block
    // on display.
    std::unique_lock<std::mutex> lock(_latest_pcm_lock, std::try_to_lock);
    if (lock.owns_lock()) _latest_mic_pcm = block;
  }
  if (take->auto_stop_q) take->auto_stop_q->try_put(std::move(block));  // full: left out of segmentation only
}

void LiveAudioCaptureEngine::_meter_loop(const std::shared_ptr<MicTake>& take) {
  const double start_mono = monotonic_now();
  double last_vu = 0.0;
  std::string pending_pcm;
  // About 40 ms of mono 16-bit audio: at 48000 Hz, 1920 frames or 3840 bytes. The frame count is
  // truncated before doubling, so a block does not split a sample.
  const size_t block_bytes =
      std::max<size_t>(512, static_cast<size_t>(static_cast<int64_t>(take->open_rate * 0.04)) * 2);
  std::optional<UtteranceSegmenter> segmenter;
  if (take->auto_stop_q) {
    UtteranceSegmenterOptions o;
    o.sample_rate = take->open_rate;
    o.rms_threshold = _mic_rms_threshold.load();
    o.silence_timeout_sec = take->eff_silence;
    o.max_utterance_sec = take->max_utt;
    o.chunk_sec = 0.04;
    o.min_speech_sec = 0.18;
    o.min_total_sec = 0.35;
    segmenter.emplace(o);
  }
  bool heard_speech = false;
  while (_is_open_take(take->id)) {
    const double now = monotonic_now();
    if (now - last_vu >= 0.08) {
      const std::shared_ptr<const std::string> pcm = _latest_mic_pcm_snapshot();
      const double rms = pcm && !pcm->empty() ? compute_pcm16_rms(*pcm) : 0.0;
      // An RMS of 1800 or more shows as 100; 900 shows as 50.
      _emit_mic_level(std::min(100.0, rms / 1800.0 * 100.0), true);
      last_vu = now;
    }
    if (segmenter && take->auto_stop_q) {
      while (BlockQueue::Block b = take->auto_stop_q->try_get()) pending_pcm.append(*b);
      bool should_stop = false;
      // Read again on each pass, so a changed threshold takes effect during the take.
      segmenter->rms_threshold = _mic_rms_threshold.load();
      const bool gated = is_tts_gate_active(now);
      size_t used = 0;
      // Only whole blocks are segmented and the rest waits for the next pass: 5000 bytes with
      // 3840-byte blocks leave 1160.
      while (pending_pcm.size() - used >= block_bytes) {
        const SegmentStepResult r =
            segmenter->process_chunk(std::string_view(pending_pcm).substr(used, block_bytes), 0.04, gated);
        used += block_bytes;
        if (r.voiced) {
          heard_speech = true;
          mark_user_activity(now);
        }
        // The segmenter's utterance serves only as the signal to end; the delivered audio is read
        // from the ring buffer by the stop.
        if (r.flushed) {
          should_stop = true;
          break;
        }
      }
      pending_pcm.erase(0, used);
      const double elapsed = now - start_mono;
      // 3.5 times the silence timeout, at least 5 s: 1.2 gives 5.0 and 2.0 gives 7.0. It applies
      // only until the first voiced block.
      const double no_speech_limit = std::max(5.0, take->eff_silence * 3.5);
      if (should_stop || elapsed >= take->max_utt || (!heard_speech && elapsed >= no_speech_limit)) {
        std::shared_ptr<LiveAudioCaptureEngine> self = shared_from_this();
        const uint64_t id = take->id;
        _spawn("qv-mic-autostop", [self, id] { self->_stop_mic_capture(id); });
        return;
      }
    }
    sleep_for_seconds(0.05);
  }
}

// --- ending a take ---

std::pair<std::string, double> LiveAudioCaptureEngine::stop_mic_capture() { return _stop_mic_capture(std::nullopt); }

// Whoever lowers the flag under _mic_lock gets the audio; a competing stop gets an empty result.
// Closing the stream, encoding and calling the handlers happen after the lock is released.
std::pair<std::string, double> LiveAudioCaptureEngine::_stop_mic_capture(std::optional<uint64_t> only_take) {
  if (only_take && !_is_open_take(*only_take)) return {std::string(), 0.0};  // its take already ended
  {
    std::lock_guard<std::mutex> lock(_hotkey_lock);
    _pressed_keys.clear();
  }
  std::unique_ptr<AudioInputStream> stream;
  int64_t rate = 0;
  std::string pcm_bytes;
  {
    std::lock_guard<std::mutex> lock(_mic_lock);
    if (!_mic_active.load()) return {std::string(), 0.0};
    // Repeats the first check under the lock, since the take may have been replaced in between.
    if (only_take && _mic_take_id.load() != *only_take) return {std::string(), 0.0};
    // Must precede the wait below, or new callbacks could keep passing the open check.
    _mic_active.store(false);
    _mic_take_id.store(0);
    _set_latest_mic_pcm(empty_pcm());
    stream = std::move(_mic_stream);
    rate = _mic_stream_rate.load();
    if (rate <= 0) rate = sample_rate;
    // A callback that saw the take open finishes its write before the take is read.
    while (_mic_cb_inflight.load() != 0) std::this_thread::yield();
    pcm_bytes = ring_buffer->read_available();
  }
  _emit_mic_level(0.0, false);
  // A stream that fails to stop is still closed, so the device is not left held.
  if (stream) detail::stop_and_close_quietly(*stream);
  // 96000 bytes at 48000 Hz are 1.0 s.
  const double duration_sec = static_cast<double>(pcm_bytes.size()) / (static_cast<double>(rate) * 2.0);
  const double rms_val = compute_pcm16_rms(pcm_bytes);
  // Three quarters of the threshold, at most 85: a threshold of 100 gives 75, one of 200 gives 85.
  const double rms_floor = std::min(85.0, _mic_rms_threshold.load() * 0.75);
  if (duration_sec < 0.35 || rms_val < rms_floor) {
    // A take that is both short and quiet is reported as too_short. An empty one lands here too,
    // with duration 0.
    const std::string reason = duration_sec < 0.35 ? "too_short" : "too_quiet";
    if (on_mic_rejected) {
      ignoring_failure(detail::kHandlerFailureDropped, [&] { on_mic_rejected(duration_sec, rms_val, reason); });
    }
    _emit_status("Mikrofon: Çok kısa veya sessiz, gönderilmedi.");
    return {std::string(), 0.0};
  }
  // Applied after the loudness test, so the boost cannot lift a quiet take over the floor.
  if (_mic_clarity_boost.load()) pcm_bytes = enhance_pcm16_speech_clarity(pcm_bytes, static_cast<double>(rate));
  std::string wav_bytes = pcm16_to_wav_bytes(pcm_bytes, static_cast<double>(rate), 1);
  _emit_status("Mikrofon: Ses hazır (" + detail::one_decimal(duration_sec) + " sn), çevriliyor...");
  if (on_mic_utterance) on_mic_utterance(wav_bytes, duration_sec);
  return {std::move(wav_bytes), duration_sec};
}

}  // namespace qv::sound_core
