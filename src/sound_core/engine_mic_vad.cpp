// The hands-free worker: one run of the "qv-mic-vad" thread. The stream callback only copies
// blocks into the run's queue; the worker cuts them into 40 ms blocks, meters, gates our own
// speech, segments, delivers each utterance and pauses itself after a long silence.
//
// Runs are numbered (start_mic_vad raises the id): every flag change here applies only while
// this run is still the current one, so a worker finishing late never ends a newer run.
#include <algorithm>

#include "common/clock.h"
#include "common/tolerated.h"
#include "sound_core/capture_engine.h"
#include "sound_core/clarity.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
void LiveAudioCaptureEngine::_vad_cb(BlockQueue& chunk_q, int64_t run_id, const int16_t* indata, size_t frames) {
  if (!_mic_vad_run_current(run_id)) return;
  // A full queue drops the newest block.
  chunk_q.try_put(std::make_shared<const std::string>(reinterpret_cast<const char*>(indata), frames * 2));
}

void LiveAudioCaptureEngine::_pause_mic_vad_run(int64_t run_id) {
  {
    std::lock_guard<std::mutex> lock(_mic_vad_lock);
    if (!_mic_vad_run_current(run_id)) return;  // stopped meanwhile: the stop speaks for it
    _mic_vad_running.store(false);
  }
  _emit_status("Mikrofon VAD: Uzun süre sessizlik nedeniyle otomatik durduruldu.");
  if (on_mic_vad_auto_paused)
    ignoring_failure(detail::kHandlerFailureDropped, [&] { on_mic_vad_auto_paused("inactivity"); });
}

void LiveAudioCaptureEngine::_mic_vad_worker(int64_t run_id) {
  auto chunk_q = std::make_shared<BlockQueue>(128);
  const WaitingQueue::Hold waiting(_mic_vad_waiting, chunk_q);
  std::unique_ptr<AudioInputStream> stream;
  try {
    auto opened = _open_raw_input_stream([this, chunk_q, run_id](const int16_t* samples, size_t frames) {
      _vad_cb(*chunk_q, run_id, samples, frames);
    });
    stream = std::move(opened.first);
    const int open_rate = opened.second;
    stream->start();
    _emit_status("Mikrofon VAD: Serbest konuşma aktif (sessizlikte kota yemez)");

    UtteranceSegmenterOptions o;
    o.sample_rate = open_rate;
    o.rms_threshold = _mic_rms_threshold.load();
    o.silence_timeout_sec = _silence_timeout_sec.load();
    o.max_utterance_sec = 10.0;
    o.chunk_sec = 0.04;
    o.min_speech_sec = 0.25;
    o.min_total_sec = 0.38;
    UtteranceSegmenter segmenter(o);
    std::string pending_pcm;
    size_t used = 0;  // bytes of pending_pcm already cut
    const size_t block_bytes = std::max<size_t>(512, 2 * static_cast<size_t>(static_cast<int64_t>(open_rate * 0.04)));
    double last_vu_mono = 0.0;

    while (_mic_vad_run_current(run_id)) {
      const BlockQueue::Block raw = chunk_q->get(0.15, [&] { return _mic_vad_run_current(run_id); });
      if (!raw) {
        if (!_mic_vad_run_current(run_id)) break;
        const double now_m = monotonic_now();
        if (now_m - _mic_vad_last_speech_mono.load() >= max_idle_seconds.load()) {
          _pause_mic_vad_run(run_id);
          break;
        }
        continue;
      }
      pending_pcm.erase(0, used);
      used = 0;
      pending_pcm.append(*raw);
      while (pending_pcm.size() - used >= block_bytes && _mic_vad_run_current(run_id)) {
        const std::string_view blk = std::string_view(pending_pcm).substr(used, block_bytes);
        used += block_bytes;
        const double now_m = monotonic_now();
        const double rms = compute_pcm16_rms(blk);
        const bool gated = is_tts_gate_active(now_m);
        if (now_m - last_vu_mono >= 0.08) {
          _emit_mic_level(gated ? 0.0 : std::min(100.0, rms / 1800.0 * 100.0), true);
          last_vu_mono = now_m;
        }
        const double chunk_sec = static_cast<double>(blk.size()) / 2.0 / open_rate;
        segmenter.rms_threshold = _mic_rms_threshold.load();
        segmenter.silence_timeout_sec = _silence_timeout_sec.load();
        SegmentStepResult step = segmenter.process_chunk(blk, chunk_sec, gated);
        if (gated) {
          // Our own speech is playing: what waits was heard with it.
          pending_pcm.clear();
          used = 0;
          while (chunk_q->try_get()) {
          }
        }
        if (step.voiced) {
          _mic_vad_last_speech_mono.store(now_m);
          mark_user_activity(now_m);
        } else if (now_m - _mic_vad_last_speech_mono.load() >= max_idle_seconds.load()) {
          _pause_mic_vad_run(run_id);
          break;
        }
        if (step.flushed) {
          auto& [pcm_all, total_dur] = *step.flushed;
          if (_mic_clarity_boost.load()) pcm_all = enhance_pcm16_speech_clarity(pcm_all, open_rate);
          const std::string wav_bytes = pcm16_to_wav_bytes(pcm_all, open_rate, 1);
          _emit_status("Mikrofon VAD: Ses hazır (" + detail::one_decimal(total_dur) + " sn), çevriliyor...");
          if (on_mic_utterance) on_mic_utterance(wav_bytes, total_dur);
        }
      }
    }
  } catch (...) {
    _emit_status("Mikrofon VAD hatası: " + failure_kind_name(std::current_exception()));
  }
  _end_mic_vad_run(run_id);
  if (stream) detail::stop_and_close_quietly(*stream);
}

}  // namespace qv::sound_core
