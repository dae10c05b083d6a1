// The per-process loopback run: everything the system plays except our own process tree, so
// our own speech never reaches it and no echo gate is needed. Runs on the loopback worker's
// thread; polls the stream without waiting, cuts 4096-frame chunks and ticks silence into the
// segmenter when nothing arrives.
//
// From the moment the stream exists, every way out (an error while setting up included) closes
// it, clears _process_loopback_active and applies the end-of-run rule.
#include <algorithm>

#include "common/clock.h"
#include "playback_tap/playback_tap_stream.h"
#include "sound_core/capture_engine.h"
#include "sound_core/engine_loopback_steps.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
bool LiveAudioCaptureEngine::_run_win11_isolated_loopback(double rms_threshold, std::optional<int64_t> run_id) {
  std::unique_ptr<playback_tap::PlaybackTapStream> proc_stream;
  try {
    proc_stream = std::make_unique<playback_tap::PlaybackTapStream>(playback_tap::PlaybackTapOptions{});
  } catch (...) {
    return false;
  }
  _process_loopback_active.store(true);
  struct CleanUp {
    LiveAudioCaptureEngine& engine;
    playback_tap::PlaybackTapStream& stream;
    std::optional<int64_t> run_id;
    ~CleanUp() {
      engine._process_loopback_active.store(false);
      engine._end_loopback_run(run_id);
      stream.close();  // never fails
    }
  } clean_up{*this, *proc_stream, run_id};

  constexpr int64_t kChunkFrames = detail::kLoopbackChunkFrames;
  const int64_t rate = proc_stream->sample_rate;
  const int64_t channels = proc_stream->channels;
  const size_t chunk_bytes = static_cast<size_t>(kChunkFrames * channels * 2);
  const double chunk_sec = static_cast<double>(kChunkFrames) / static_cast<double>(rate);
  UtteranceSegmenter segmenter =
      detail::make_loopback_segmenter(static_cast<double>(rate), rms_threshold, chunk_sec, _silence_timeout_sec.load());
  const auto apply_live_settings = [&] {
    detail::apply_loopback_settings(segmenter, _loopback_rms_threshold.load(), _silence_timeout_sec.load());
  };
  const auto deliver = [&](const std::pair<std::string, double>& flushed) {
    on_loopback_utterance(pcm16_to_wav_bytes(flushed.first, static_cast<double>(rate), 1), flushed.second);
  };
  std::string pending;
  size_t used = 0;  // bytes of `pending` already cut
  detail::SilenceAccount quiet(chunk_sec, monotonic_now());
  _emit_status("Oyun Sesi (Win11 İzole Loopback): Dinleniyor [Kendi TTS Dışlandı]");

  while (_loopback_run_current(run_id)) {
    const std::string raw_pkt = proc_stream->read_available_pcm16();
    if (!raw_pkt.empty()) {
      quiet.audio_arrived(monotonic_now());
      pending.erase(0, used);
      used = 0;
      pending.append(raw_pkt);
    }
    if (pending.size() - used < chunk_bytes) {
      if (raw_pkt.empty()) {
        const double now_m = monotonic_now();
        // A silence tick only for time no packet covers, past the chunk that may still be coming.
        if (const int64_t steps = quiet.take_silence(now_m); steps > 0) {
          if (segmenter.pending()) {
            apply_live_settings();
            if (auto flushed = detail::fill_silence(segmenter, steps, chunk_sec, false, bool(on_loopback_utterance))) {
              deliver(*flushed);
            }
          }
          if (const auto reason = check_loopback_guard(false, static_cast<double>(steps) * chunk_sec, now_m)) {
            _auto_pause_loopback(run_id, *reason);
            break;
          }
        }
      }
      sleep_for_seconds(0.025);
      continue;
    }
    bool paused = false;
    while (pending.size() - used >= chunk_bytes && _loopback_run_current(run_id)) {
      const std::string_view raw = std::string_view(pending).substr(used, chunk_bytes);
      used += chunk_bytes;
      const std::string mono = detail::mix_down_to_mono(raw, channels);
      apply_live_settings();
      SegmentStepResult r = segmenter.process_chunk(mono, chunk_sec, false);
      if (const auto reason = check_loopback_guard(r.voiced, chunk_sec)) {
        _auto_pause_loopback(run_id, *reason);
        paused = true;
        break;
      }
      if (r.flushed && on_loopback_utterance) deliver(*r.flushed);
    }
    if (paused) break;
  }
  return true;
}

}  // namespace qv::sound_core
