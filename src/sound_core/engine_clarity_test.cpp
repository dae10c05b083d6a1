// The microphone test: a short take from the chosen microphone (device and rate fallbacks),
// its levels and a verdict on the processed take, played back on the default output while the
// echo gate is held, so hands-free and loopback capture discard it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "common/clock.h"
#include "common/py_value.h"
#include "sound_core/capture_engine.h"
#include "sound_core/clarity.h"
#include "sound_core/facilities.h"
#include "sound_core/pcm16.h"
#include "sound_core/tts_playback.h"

namespace qv::sound_core {

// Runs one microphone check from start to finish and turns it into figures for JSON.
// run_mic_clarity_test refuses early, tries up to four device and rate pairs through
// record_frames, filters the take if the boost is on, measures it before and after, then plays the
// processed audio between begin_tts_playback and end_tts_playback. Refusals and recording failures
// come back with ok false, and their JSON holds just ok and error. Playback trouble leaves ok true
// and fills playback_warning instead.
nlohmann::ordered_json MicClarityTestResult::to_json() const {
  nlohmann::ordered_json j;
  j["ok"] = ok;
  if (!ok) {
    j["error"] = error;
    return j;
  }
  j["clarity_boost"] = clarity_boost;
  j["raw_rms"] = raw_rms;
  j["out_rms"] = out_rms;
  j["peak_pct"] = peak_pct;
  j["level_status"] = level_status;
  j["duration_sec"] = duration_sec;
  j["playback_warning"] = playback_warning;
  return j;
}

int64_t detail::peak_percent(std::string_view pcm) {
  int peak = 0;
  // An odd trailing byte is skipped. Widening to int before abs lets -32768 become 32768, which an
  // int16_t cannot hold.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int>(pcm16_at(pcm.data() + i))));
  return static_cast<int64_t>(std::min(100.0, py_round_int(peak / 32767.0 * 100.0)));
}

// The quiet test comes first, so a take with an RMS of 100 and one click at 99 percent is
// too_quiet, not too_loud.
std::string detail::mic_level_status(double out_rms, int64_t peak_pct) {
  if (out_rms < 250.0) return "too_quiet";
  if (peak_pct >= 96 || out_rms > 14000.0) return "too_loud";
  return "ideal";
}

namespace {

MicClarityTestResult failed(std::string error) {
  MicClarityTestResult r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

// A device's default rate as a whole number: 48000 when it reports none, at least 8000.
int default_rate_of(std::optional<int> device) {
  double r = audio_backend().input_info(device).default_sample_rate;
  if (std::isnan(r) || r == 0.0) r = 48000.0;
  // Capped before the cast, because converting a double beyond int's range is undefined.
  r = std::min(r, static_cast<double>(std::numeric_limits<int>::max()));
  return std::max(8000, static_cast<int>(r));
}

// Exactly `frames` mono samples from `device` at `rate`; TimeoutError when they do not arrive
// within `wait_sec`.
std::string record_frames(std::optional<int> device, int rate, size_t frames, double wait_sec) {
  struct Take {
    std::mutex mutex;
    std::string pcm;
    size_t want = 0;
    std::atomic<bool> complete{false};
  };
  // The callback keeps its own reference, so a late call still writes to live memory after this
  // function has returned or thrown.
  auto take = std::make_shared<Take>();
  take->want = frames * 2;
  take->pcm.reserve(take->want);
  std::unique_ptr<AudioInputStream> stream =
      audio_backend().open_input(device, rate, [take](const int16_t* samples, size_t n) {
        std::lock_guard<std::mutex> lock(take->mutex);
        // Surplus audio is cut so the size lands exactly on want: with 100 bytes of room, a chunk
        // of 480 samples adds 100 of its 960 bytes. The total never passes the reserved size, so
        // append does not reallocate.
        const size_t room = take->want - take->pcm.size();
        take->pcm.append(reinterpret_cast<const char*>(samples), std::min(room, n * 2));
        if (take->pcm.size() == take->want) take->complete.store(true);
      });
  // Made before start, so a failed start or the timeout below still closes the stream. On the
  // normal path the final lock is released before this runs, so a callback waiting for it can
  // finish.
  struct Closer {
    AudioInputStream& s;
    ~Closer() { detail::stop_and_close_quietly(s); }
  } closer{*stream};
  stream->start();
  const double deadline = monotonic_now() + wait_sec;
  while (!take->complete.load()) {
    if (monotonic_now() >= deadline) throw TimeoutError("the recording did not complete in time");
    sleep_for_seconds(0.01);
  }
  std::lock_guard<std::mutex> lock(take->mutex);
  return take->pcm;
}

}  // namespace

MicClarityTestResult LiveAudioCaptureEngine::run_mic_clarity_test(double duration_sec, double headphone_volume) {
  const FacilityHandles& facilities = facility_handles();
  if (!facilities.portaudio || !facilities.numeric) return failed("Ses sürücüsü (PortAudio/FFTW) bulunamadı.");
  {
    std::lock_guard<std::mutex> lock(_mic_lock);
    if (_mic_active.load()) return failed("Mikrofon kaydı aktifken test başlatılamaz.");
  }
  // Held to 1.5 to 4 seconds; a NaN comes out of the inner min as 4.
  const double dur = std::max(1.5, std::min(4.0, duration_sec));
  const int rec_rate = std::max<int>(
      8000, sample_rate > 0 ? static_cast<int>(std::min<int64_t>(sample_rate, std::numeric_limits<int>::max())) : 16000);

  const std::optional<int> chosen = device_from(input_device_index.load());
  struct Attempt {
    std::optional<int> device;
    bool default_rate;
  };
  // Tried in order until one take is complete: the chosen device at the engine's rate, then at its
  // own default rate, then the system default device in the same two ways.
  const Attempt attempts[] = {{chosen, false}, {chosen, true}, {std::nullopt, false}, {std::nullopt, true}};
  std::optional<std::string> raw_pcm;
  int eff_rate = 0;
  std::exception_ptr last_error;
  for (const Attempt& a : attempts) {
    try {
      eff_rate = a.default_rate ? default_rate_of(a.device) : rec_rate;
      const auto frames = static_cast<size_t>(std::max(1.0, py_round_int(dur * eff_rate)));
      // The wait allows twice the take plus two seconds: 3 s at 48000 Hz asks for 144000 frames
      // within 8 s.
      raw_pcm = record_frames(a.device, eff_rate, frames, 2.0 * dur + 2.0);
      break;
    } catch (...) {
      // Each failure replaces the one before, so the message names the last attempt's kind.
      last_error = std::current_exception();
    }
  }
  if (!raw_pcm) {
    const std::string kind = last_error ? failure_kind_name(last_error) : std::string("AudioError");
    return failed("Mikrofon testi başlatılamadı (" + kind + ").");
  }

  MicClarityTestResult r;
  r.ok = true;
  r.clarity_boost = _mic_clarity_boost.load();
  const double raw_rms = compute_pcm16_rms(*raw_pcm);
  const std::string proc_pcm = r.clarity_boost ? enhance_pcm16_speech_clarity(*raw_pcm, eff_rate) : *raw_pcm;
  const double out_rms = compute_pcm16_rms(proc_pcm);
  r.peak_pct = detail::peak_percent(proc_pcm);
  r.level_status = detail::mic_level_status(out_rms, r.peak_pct);
  std::vector<float> play_samples(proc_pcm.size() / 2);
  for (size_t i = 0; i < play_samples.size(); ++i) {
    play_samples[i] = static_cast<float>(detail::pcm16_at(proc_pcm.data() + 2 * i)) / 32768.0f;
  }
  r.raw_rms = py_round(raw_rms, 1);
  r.out_rms = py_round(out_rms, 1);
  r.duration_sec = py_round(dur, 1);

  const double play_vol = std::max(0.25, std::min(1.0, headphone_volume));
  std::vector<std::string> playback_errors;
  begin_tts_playback();
  {
    // Lowers the gate count even if playback throws; a count left up would keep the echo gate
    // shut. The 0.35 s tail covers sound still leaving the speakers.
    struct GateCloser {
      LiveAudioCaptureEngine& engine;
      ~GateCloser() { engine.end_tts_playback(0.35); }
    } gate{*this};
    _play_on_output_stream(SampleBuffer::mono(std::move(play_samples)), eff_rate, play_vol, std::nullopt, std::nullopt,
                           [&playback_errors](const std::string& text) { playback_errors.push_back(text); });
  }
  if (!playback_errors.empty()) r.playback_warning = playback_errors.front();
  return r;
}

}  // namespace qv::sound_core
