// The teammate loopback worker: one unnamed daemon thread per run. It hands the run to the
// per-process capture when no device is chosen and that capture is available, else records a
// loopback source of the binding (a sink's monitor): chunks mixed to mono, the echo gate, the
// segmenter set for teammate speech, silence fed in when nothing arrives, and the idle and
// continuous-noise guard.
//
// A run acts only while it is current (flag up, its id the engine's); the flag changes it makes
// happen under _loopback_lock, so a start that raises the id in between keeps its own flag.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/clock.h"
#include "common/py_value.h"
#include "common/tolerated.h"
#include "playback_tap/playback_tap_stream.h"
#include "sound_core/capture_engine.h"
#include "sound_core/engine_loopback_steps.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/wav.h"

namespace qv::sound_core {

// --- steps shared with the per-process run ---

namespace {

// Per frame: the int32 sum of its samples over the channel count, truncated toward zero. A
// fixed count lets the compiler turn the division into shifts; the host is little-endian, as
// PCM16 is, so samples are read and written whole.
template <size_t kChannels>
void mix_frames(const char* in, size_t frames, char* out) {
  static_assert(std::endian::native == std::endian::little);
  for (size_t f = 0; f < frames; ++f) {
    int32_t sum = 0;
    for (size_t c = 0; c < kChannels; ++c) {
      int16_t v;
      std::memcpy(&v, in, 2);
      in += 2;
      sum += v;
    }
    const auto m = static_cast<int16_t>(sum / static_cast<int32_t>(kChannels));
    std::memcpy(out + 2 * f, &m, 2);
  }
}

}  // namespace

std::string detail::mix_down_to_mono(std::string_view interleaved, int64_t channels) {
  if (channels <= 1) return std::string(interleaved);
  const auto ch = static_cast<size_t>(channels);
  const size_t frames = interleaved.size() / (2 * ch);
  std::string out(frames * 2, '\0');
  if (ch == 2) {
    mix_frames<2>(interleaved.data(), frames, out.data());
    return out;
  }
  const char* p = interleaved.data();
  for (size_t f = 0; f < frames; ++f) {
    int32_t sum = 0;
    for (size_t c = 0; c < ch; ++c, p += 2) sum += pcm16_at(p);
    put_pcm16(&out[f * 2], static_cast<int16_t>(sum / static_cast<int32_t>(ch)));
  }
  return out;
}

int64_t detail::SilenceAccount::take_silence(double now) {
  const double owed = py_round_int((now - accounted_until_ - chunk_sec_) / chunk_sec_);
  if (!(owed >= 1.0)) return 0;  // also NaN
  if (owed > 80.0) {
    accounted_until_ = now - chunk_sec_;
    return 80;
  }
  accounted_until_ += owed * chunk_sec_;
  return static_cast<int64_t>(owed);
}

std::optional<std::pair<std::string, double>> detail::fill_silence(UtteranceSegmenter& segmenter, int64_t steps,
                                                                   double chunk_sec, bool echo_gated,
                                                                   bool stop_at_utterance) {
  static const auto* silence_mono = new std::string(static_cast<size_t>(kLoopbackChunkFrames) * 2, '\0');
  for (int64_t i = 0; i < steps; ++i) {
    SegmentStepResult r = segmenter.process_chunk(*silence_mono, chunk_sec, echo_gated);
    if (r.flushed && stop_at_utterance) return std::move(r.flushed);
  }
  return std::nullopt;
}

double detail::loopback_silence_timeout(double engine_silence_timeout_sec) {
  return std::max(0.38, std::min(engine_silence_timeout_sec, 0.45));
}

UtteranceSegmenter detail::make_loopback_segmenter(double rate, double rms_threshold, double chunk_sec,
                                                   double engine_silence_timeout_sec) {
  UtteranceSegmenterOptions o;
  o.sample_rate = rate;
  o.rms_threshold = rms_threshold;
  o.silence_timeout_sec = loopback_silence_timeout(engine_silence_timeout_sec);
  o.max_utterance_sec = 4.2;
  o.chunk_sec = chunk_sec;
  o.min_speech_sec = 0.24;
  o.min_total_sec = 0.4;
  o.adaptive_noise_floor = true;
  return UtteranceSegmenter(o);
}

void detail::apply_loopback_settings(UtteranceSegmenter& segmenter, double loopback_rms_threshold,
                                     double engine_silence_timeout_sec) {
  segmenter.rms_threshold = loopback_rms_threshold;
  segmenter.silence_timeout_sec = loopback_silence_timeout(engine_silence_timeout_sec);
}

// --- run identity ---

void LiveAudioCaptureEngine::_end_loopback_run(std::optional<int64_t> run_id) {
  std::lock_guard<std::mutex> lock(_loopback_lock);
  if (!run_id || _loopback_run_id.load() == *run_id) _loopback_running.store(false);
}

bool LiveAudioCaptureEngine::_auto_pause_loopback(std::optional<int64_t> run_id, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(_loopback_lock);
    // A stale run must not pause the run that replaced it.
    if (!_loopback_run_current(run_id)) return false;
    _set_last_auto_pause_reason(reason);
    _loopback_running.store(false);
  }
  _emit_status("Sürekli dinleme kota koruması nedeniyle otomatik duraklatıldı (hareketsizlik / sürekli gürültü).");
  if (on_loopback_auto_paused)
    ignoring_failure(detail::kHandlerFailureDropped, [&] { on_loopback_auto_paused(reason); });
  return true;
}

bool LiveAudioCaptureEngine::_lb_cb(BlockQueue& chunk_q, std::optional<int64_t> run_id, std::string_view in_data) {
  const bool current = _loopback_run_current(run_id);
  if (current && !in_data.empty()) chunk_q.try_put(std::make_shared<const std::string>(in_data));  // full: dropped
  return current;
}

// --- the worker ---

void LiveAudioCaptureEngine::_loopback_worker(double rms_threshold, std::optional<int64_t> run_id) {
  if (!device_from(loopback_device_index.load()) && playback_tap::is_playback_tap_supported()) {
    try {
      if (_run_win11_isolated_loopback(rms_threshold, run_id)) return;
    } catch (...) {
      return;  // the per-process run has applied the end-of-run rule itself
    }
  }
  _device_loopback_run(rms_threshold, run_id);
}

namespace {

// The run's hold on a binding instance and its place in the module's count.
struct CountedInstance {
  std::unique_ptr<LoopbackInstance> pa;
  bool pa_active = false;

  // Steps 2-3 of the device path: LoopbackBindingMissing passes through uncounted.
  void open() {
    std::lock_guard<std::recursive_mutex> lock(detail::PORTAUDIO_WPATCH_LOCK());
    pa = loopback_binding().create_instance();
    detail::raise_portaudio_loopback_active();
    pa_active = true;
  }

  // Terminates and uncounts. A failed terminate is ignored and the instance is dropped; the count
  // is lowered all the same, so each counted instance is uncounted exactly once.
  void release() noexcept {
    std::lock_guard<std::recursive_mutex> lock(detail::PORTAUDIO_WPATCH_LOCK());
    if (pa) {
      ignoring_failure("the instance is dropped either way", [&] { pa->terminate(); });
      pa.reset();
    }
    if (pa_active) {
      detail::lower_portaudio_loopback_active();
      pa_active = false;
    }
  }
};

}  // namespace

void LiveAudioCaptureEngine::_device_loopback_run(double rms_threshold, std::optional<int64_t> run_id) {
  CountedInstance inst;
  try {
    inst.open();
  } catch (const LoopbackBindingMissing&) {
    _end_loopback_run(run_id);
    _emit_status("Oyun Sesi (Loopback): libpulse yüklü değil.");
    return;
  } catch (...) {
    // Any other failure here ends the run like every later one, so the flag cannot stay up.
    _emit_status("Oyun Sesi (Loopback) hatası: " + failure_kind_name(std::current_exception()));
    _end_loopback_run(run_id);
    inst.release();
    return;
  }

  std::unique_ptr<LoopbackCaptureStream> stream;
  try {
    auto chunk_q = std::make_shared<BlockQueue>(128);
    const WaitingQueue::Hold waiting(_loopback_waiting, chunk_q);
    std::optional<LoopbackSource> loop_dev;
    if (const std::optional<int> index = device_from(loopback_device_index.load())) {
      bool looked_up = false;
      try {
        loop_dev = inst.pa->loopback_device(*index);
        looked_up = loop_dev.has_value();  // an unknown index is a failed look-up here
      } catch (...) {
        // A failed look-up is answered below.
      }
      if (!looked_up && playback_tap::is_playback_tap_supported()) {
        inst.release();
        if (_run_win11_isolated_loopback(rms_threshold, run_id)) {
          _end_loopback_run(run_id);
          return;
        }
        // The per-process capture did not open: the default source of a fresh instance.
        inst.open();
      }
    }
    if (!loop_dev) loop_dev = inst.pa->default_loopback();
    if (!loop_dev) throw PulseAudioError("no default loopback source");

    const int64_t rate = loop_dev->sample_rate;
    const int64_t channels = std::max<int64_t>(1, loop_dev->channels);
    constexpr int64_t kChunkFrames = detail::kLoopbackChunkFrames;
    stream = inst.pa->open_capture(*loop_dev, kChunkFrames, [this, chunk_q, run_id](std::string_view in_data) {
      return _lb_cb(*chunk_q, run_id, in_data);
    });
    stream->start();
    _emit_status("Oyun Sesi (Loopback): Dinleniyor [" + (loop_dev->name.empty() ? std::string("WASAPI") : loop_dev->name) +
                 "]");

    const double chunk_sec = static_cast<double>(kChunkFrames) / static_cast<double>(rate);
    UtteranceSegmenter segmenter =
        detail::make_loopback_segmenter(static_cast<double>(rate), rms_threshold, chunk_sec, _silence_timeout_sec.load());
    const auto apply_live_settings = [&] {
      detail::apply_loopback_settings(segmenter, _loopback_rms_threshold.load(), _silence_timeout_sec.load());
    };
    detail::SilenceAccount quiet(chunk_sec, monotonic_now());

    while (_loopback_run_current(run_id)) {
      const BlockQueue::Block chunk = chunk_q->get(0.08, [&] { return _loopback_run_current(run_id); });
      if (!chunk) {
        if (!_loopback_run_current(run_id)) break;
        const double now_m = monotonic_now();
        // Only time the source was really quiet: none while the next chunk may still be on its way.
        const int64_t steps = quiet.take_silence(now_m);
        if (steps == 0) continue;
        if (segmenter.pending()) {
          const bool gated = is_tts_gate_active(now_m);
          apply_live_settings();
          if (auto flushed = detail::fill_silence(segmenter, steps, chunk_sec, gated, bool(on_loopback_utterance))) {
            on_loopback_utterance(pcm16_to_wav_bytes(flushed->first, static_cast<double>(rate), 1), flushed->second);
          }
        }
        if (const auto reason = check_loopback_guard(false, static_cast<double>(steps) * chunk_sec, now_m)) {
          _auto_pause_loopback(run_id, *reason);
          break;
        }
        continue;
      }
      quiet.audio_arrived(monotonic_now());
      const std::string mono = detail::mix_down_to_mono(*chunk, channels);
      const bool gated = is_tts_gate_active();
      apply_live_settings();
      SegmentStepResult r = segmenter.process_chunk(mono, chunk_sec, gated);
      if (gated) {
        while (chunk_q->try_get()) {
        }
      }
      if (const auto reason = check_loopback_guard(r.voiced, chunk_sec)) {
        _auto_pause_loopback(run_id, *reason);
        break;
      }
      if (r.flushed) {
        const std::string wav = pcm16_to_wav_bytes(r.flushed->first, static_cast<double>(rate), 1);
        if (on_loopback_utterance) on_loopback_utterance(wav, r.flushed->second);
      }
    }
  } catch (...) {
    _emit_status("Oyun Sesi (Loopback) hatası: " + failure_kind_name(std::current_exception()));
  }
  _end_loopback_run(run_id);
  if (stream) {
    detail::stop_and_close_quietly(*stream);
    stream.reset();
  }
  inst.release();
}

}  // namespace qv::sound_core
