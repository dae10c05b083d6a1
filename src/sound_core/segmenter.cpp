#include "sound_core/segmenter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/py_value.h"
#include "sound_core/pcm16.h"
#include "sound_core/speech_detect.h"

namespace qv::sound_core {
namespace {

// max(1, R(max(0.05, seconds) / chunk_sec)), R rounding halves to even.
size_t chunk_count(double seconds, double chunk_sec, const char* what) {
  const double r = py_round_int(std::max(0.05, seconds) / chunk_sec);
  if (!std::isfinite(r) || r > 1e9) throw std::invalid_argument(std::string(what) + " is not a usable duration");
  return r < 1.0 ? 1 : static_cast<size_t>(r);
}

}  // namespace

UtteranceSegmenter::UtteranceSegmenter(const UtteranceSegmenterOptions& o)
    : sample_rate(detail::floored_rate(o.sample_rate)),
      rms_threshold(o.rms_threshold),
      silence_timeout_sec(std::max(0.3, o.silence_timeout_sec)),
      max_utterance_sec(std::max(1.0, o.max_utterance_sec)),
      chunk_sec(std::max(0.005, o.chunk_sec)),
      min_speech_sec(std::max(0.1, o.min_speech_sec)),
      min_total_sec(std::max(0.2, o.min_total_sec)),
      adaptive_noise_floor(o.adaptive_noise_floor),
      ambient_mult(std::max(1.2, o.ambient_mult)),
      ambient_cap(std::max(o.rms_threshold, o.ambient_cap)),
      tail_keep_chunks(0),
      _ambient_rms(0.45 * o.rms_threshold),
      preroll_capacity_(chunk_count(o.preroll_sec, chunk_sec, "preroll_sec")) {
  tail_keep_chunks = chunk_count(o.tail_keep_sec, chunk_sec, "tail_keep_sec");
}

SegmentStepResult UtteranceSegmenter::process_chunk(std::string_view mono_pcm, std::optional<double> step,
                                                    bool echo_gated) {
  const double dt = step ? std::max(0.002, *step) : chunk_sec;
  if (echo_gated) {
    reset();
    return {};
  }
  const bool voiced = voiced_test(mono_pcm);
  collect(mono_pcm, voiced, dt);
  SegmentStepResult out;
  out.voiced = voiced;
  if (!chunks.empty() && (voiced_sec >= max_utterance_sec || silence_run >= silence_timeout_sec)) {
    out.flushed = flush(dt);
  }
  return out;
}

void UtteranceSegmenter::reset() {
  preroll.clear();
  chunks.clear();
  flags.clear();
  voiced_sec = 0.0;
  active_speech_sec = 0.0;
  silence_run = 0.0;
  _ambient_rms = 0.45 * rms_threshold;
}

bool UtteranceSegmenter::voiced_test(std::string_view mono_pcm) {
  const auto rate = static_cast<double>(sample_rate);
  if (!adaptive_noise_floor) return is_speech_frame(mono_pcm, rate, rms_threshold);

  const double blk_rms = compute_pcm16_rms(mono_pcm);
  const double eff_thr = std::max(rms_threshold, std::min(ambient_cap, _ambient_rms * ambient_mult));
  const bool voiced = is_speech_frame(mono_pcm, rate, eff_thr);
  // The floor moves only once the frame test has answered, so a failing test changes nothing.
  if (chunks.empty() && !voiced) {
    _ambient_rms = 0.9 * _ambient_rms + 0.1 * blk_rms;
  } else if (blk_rms < _ambient_rms) {
    _ambient_rms = 0.9 * _ambient_rms + 0.1 * blk_rms;
  } else if (blk_rms < 1.6 * _ambient_rms) {
    _ambient_rms = 0.988 * _ambient_rms + 0.012 * blk_rms;
  }
  return voiced;
}

void UtteranceSegmenter::collect(std::string_view mono_pcm, bool voiced, double dt) {
  if (voiced) {
    if (chunks.empty()) {
      for (std::string& c : preroll) {
        chunks.push_back(std::move(c));
        flags.push_back(false);
        voiced_sec += dt;
      }
      preroll.clear();
    }
    chunks.emplace_back(mono_pcm);
    flags.push_back(true);
    voiced_sec += dt;
    active_speech_sec += dt;
    silence_run = 0.0;
  } else if (!chunks.empty()) {
    chunks.emplace_back(mono_pcm);
    flags.push_back(false);
    voiced_sec += dt;
    silence_run += dt;
  } else {
    if (preroll.size() == preroll_capacity_) preroll.pop_front();
    preroll.emplace_back(mono_pcm);
  }
}

std::optional<std::pair<std::string, double>> UtteranceSegmenter::flush(double dt) {
  size_t cut = 0;
  for (size_t i = flags.size(); i-- > 0;) {
    if (flags[i]) {
      cut = std::min(chunks.size(), i + 1 + tail_keep_chunks);
      break;
    }
  }
  const double speech_dur = active_speech_sec;
  const double total_dur = static_cast<double>(cut) * dt;
  std::optional<std::pair<std::string, double>> out;
  if (cut > 0 && speech_dur >= min_speech_sec && total_dur >= min_total_sec) {
    size_t bytes = 0;
    for (size_t i = 0; i < cut; ++i) bytes += chunks[i].size();
    std::string joined;
    joined.reserve(bytes);
    for (size_t i = 0; i < cut; ++i) joined += chunks[i];
    out.emplace(std::move(joined), total_dur);
  }
  chunks.clear();
  flags.clear();
  voiced_sec = 0.0;
  active_speech_sec = 0.0;
  silence_run = 0.0;
  return out;
}

}  // namespace qv::sound_core
