#include "sound_core/speech_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "common/py_value.h"
#include "sound_core/derived_cache.h"
#include "sound_core/facilities.h"
#include "sound_core/fft.h"
#include "sound_core/pcm16.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
namespace {

using detail::DerivedCache;

constexpr size_t kShortestAnalysed = 128;
constexpr double kMeanSquareFloor = 1e-6;
constexpr double kEnergyFloor = 1e-9;
constexpr double kBandLow = 240.0;
constexpr double kBandHigh = 3800.0;
constexpr double kLeastBandShare = 0.3;
constexpr double kFlatPowerFloor = 1e-12;
constexpr double kFlatMeanFloor = 1e-12;
constexpr double kMostFlatness = 0.65;
constexpr double kZcrLow = 0.008;
constexpr double kZcrHigh = 0.45;

constexpr uint64_t kLeastClipFrames = 256;
constexpr double kClipBandLow = 200.0;
constexpr double kClipBandHigh = 3400.0;
constexpr double kClipEnergyFloor = 1e-12;


// The frame window of length n (symmetric Hann, as float), kept per length: its cosines cost
// more than the rest of a short frame's analysis.
constexpr size_t kMaxCachedWindows = 32;

std::vector<float> hann_window(size_t n) {
  std::vector<float> win(n);
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n - 1);
  for (size_t i = 0; i < n; ++i) win[i] = static_cast<float>(0.5 - 0.5 * std::cos(step * static_cast<double>(i)));
  return win;
}

std::shared_ptr<const std::vector<float>> frame_window(size_t n) {
  // Never destroyed: capture threads may run during exit.
  static auto* cache = new DerivedCache<size_t, std::vector<float>, kMaxCachedWindows>;
  return cache->get(n, [n] { return hann_window(n); });
}

// The first of a length-n transform's bins (at rate sr) whose frequency k * sr / n is past a
// band edge. A bin's frequency only grows with its index, so each band is a run of bins; its
// ends are found with the very expression each bin would be tested with.
template <class Past>
size_t first_bin_past(size_t bins, size_t n, double sr, double edge, Past past_band) {
  const auto freq = [&](size_t k) { return static_cast<double>(k) * sr / static_cast<double>(n); };
  size_t k = std::min(bins, static_cast<size_t>(edge * static_cast<double>(n) / sr));
  while (k > 0 && past_band(freq(k - 1))) --k;
  while (k < bins && !past_band(freq(k))) ++k;
  return k;
}

// Takes the binary exponent off a positive finite v (leaving v in [1, 2)) and returns it.
int64_t take_exponent(double& v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto e = static_cast<int64_t>((bits >> 52) & 0x7FF) - 1023;
  bits = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52);
  std::memcpy(&v, &bits, sizeof v);
  return e;
}

// What a frame's analysis needs for its length, kept on the thread from one frame to the
// next (a worker's frames have one length): the transform, the window and the buffers. Only
// short lengths, whose transforms take nothing from the thread's buffer pool.
constexpr size_t kMaxKeptFrame = 16384;

struct FrameTools {
  size_t n = 0;
  std::unique_ptr<RealFft> fft;
  std::shared_ptr<const std::vector<float>> window;
  std::vector<float> samples;
  std::vector<double> powers;

  void fit(size_t len) {
    if (n == len) return;
    fft = std::make_unique<RealFft>(len);
    window = frame_window(len);
    samples.resize(len);
    powers.resize(fft->bins());
    n = len;
  }
};

}  // namespace

bool is_speech_frame(std::string_view pcm_bytes, double sample_rate, double rms_threshold) {
  if (pcm_bytes.size() < 2) return false;
  pcm_bytes = pcm_bytes.substr(0, pcm_bytes.size() & ~size_t{1});
  const double rms = compute_pcm16_rms(pcm_bytes);
  if (rms < rms_threshold) return false;
  if (!facility_handles().numeric) return true;

  const size_t n = pcm_bytes.size() / 2;
  if (n < kShortestAnalysed) return true;
  thread_local FrameTools kept;
  FrameTools one_off;
  FrameTools& tools = n <= kMaxKeptFrame ? kept : one_off;
  tools.fit(n);
  std::vector<float>& arr = tools.samples;
  // The float mean of the samples: their sum is a whole number well inside a double's exact
  // range, so an integer sum gives the double sum's figure exactly.
  int64_t total_samples = 0;
  for (size_t i = 0; i < n; ++i) {
    const int16_t v = detail::pcm16_at(pcm_bytes.data() + 2 * i);
    arr[i] = static_cast<float>(v);
    total_samples += v;
  }
  const auto mean = static_cast<float>(static_cast<double>(total_samples) / static_cast<double>(n));
  // The mean square only meets its floor when every sample is the same (then it is 0 in any
  // order); otherwise it is at least (n - 1) / n^2, far above the floor for a kept frame's
  // length, so the order of the sum cannot change the answer there and four chains overlap.
  double sq = 0.0;
  if (n <= kMaxKeptFrame) {
    double chain[4] = {};
    for (size_t i = 0; i < n; ++i) {
      arr[i] -= mean;
      chain[i % 4] += static_cast<double>(arr[i] * arr[i]);
    }
    sq = (chain[0] + chain[1]) + (chain[2] + chain[3]);
  } else {
    for (float& v : arr) {
      v -= mean;
      sq += static_cast<double>(v * v);
    }
  }
  if (static_cast<float>(sq / static_cast<double>(n)) <= kMeanSquareFloor) return false;

  const auto sr = static_cast<double>(detail::floored_rate(sample_rate));
  RealFft& fft = *tools.fft;
  double* re = fft.real();
  const float* win = tools.window->data();
  for (size_t i = 0; i < n; ++i) re[i] = static_cast<double>(arr[i] * win[i]);
  fft.forward();

  const std::complex<double>* spectrum_bins = fft.spectrum();
  const size_t bins = fft.bins();
  double total = 0.0;
  double band = 0.0;
  double pos_sum = 0.0;
  size_t pos_count = 0;
  // The flatness needs the sum of the powers' logs: the log of their product, kept as a
  // mantissa and a binary exponent (taken off every eight factors, so it never overflows),
  // costs one log per frame instead of one per bin.
  constexpr size_t kLanes = 4;
  double prod[kLanes] = {1.0, 1.0, 1.0, 1.0};
  int64_t exp2_sum = 0;
  std::vector<double>& power = tools.powers;
  for (size_t k = 0; k < bins; ++k) {
    const double p = std::norm(spectrum_bins[k]);
    power[k] = p;
    total += p;
    const bool positive = p > kFlatPowerFloor;
    pos_sum += positive ? p : 0.0;  // adding +0.0 leaves a sum of powers as it is
    pos_count += positive;
  }
  const size_t band_from = first_bin_past(bins, n, sr, kBandLow, [](double f) { return f >= kBandLow; });
  const size_t band_to = std::max(band_from, first_bin_past(bins, n, sr, kBandHigh, [](double f) { return f > kBandHigh; }));
  for (size_t k = band_from; k < band_to; ++k) band += power[k];
  for (size_t k = 0; k < bins; k += 8 * kLanes) {
    const size_t end = std::min(bins, k + 8 * kLanes);
    for (size_t i = k; i < end; ++i) {
      const double p = power[i];
      prod[i % kLanes] *= p > kFlatPowerFloor ? p : 1.0;
    }
    for (double& v : prod) exp2_sum += take_exponent(v);
  }
  const double log_sum = std::log((prod[0] * prod[1]) * (prod[2] * prod[3])) +
                         static_cast<double>(exp2_sum) * std::numbers::ln2;
  if (total <= kEnergyFloor) return false;
  if (band / total < kLeastBandShare) return false;
  if (pos_count > 0) {
    const double arith = pos_sum / static_cast<double>(pos_count);
    const double geom = std::exp(log_sum / static_cast<double>(pos_count));
    if (geom / std::max(arith, kFlatMeanFloor) > kMostFlatness) return false;
  }

  size_t crossings = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (arr[i] * arr[i + 1] < 0.0f) ++crossings;
  }
  const double zcr = static_cast<double>(crossings) / static_cast<double>(n - 1);
  return zcr >= kZcrLow && zcr <= kZcrHigh;
}

namespace {

// The band shares of the centred clip in fft.real(), with its level.
SpeechBandMetrics band_metrics_of(RealFft& fft, size_t n, double rms_norm, uint32_t declared_rate) {
  fft.forward();

  const auto sr = static_cast<double>(declared_rate < 8000 ? 8000 : declared_rate);
  const size_t bins = fft.bins();
  const size_t speech_from = first_bin_past(bins, n, sr, kClipBandLow, [](double f) { return !(f < kClipBandLow); });
  const size_t speech_to =
      std::max(speech_from, first_bin_past(bins, n, sr, kClipBandHigh, [](double f) { return f > kClipBandHigh; }));
  const std::complex<double>* spectrum_bins = fft.spectrum();
  double tot = 0.0;
  double speech = 0.0;
  double low = 0.0;
  for (size_t k = 0; k < speech_from; ++k) {
    const double pk = std::norm(spectrum_bins[k]);
    tot += pk;
    low += pk;
  }
  for (size_t k = speech_from; k < speech_to; ++k) {
    const double pk = std::norm(spectrum_bins[k]);
    tot += pk;
    speech += pk;
  }
  for (size_t k = speech_to; k < bins; ++k) tot += std::norm(spectrum_bins[k]);
  SpeechBandMetrics m;
  m.rms = py_round(rms_norm, 4);
  if (tot <= kClipEnergyFloor) return m;
  m.sp_ratio = py_round(speech / tot, 3);
  m.low_ratio = py_round(low / tot, 3);
  return m;
}

}  // namespace

std::optional<SpeechBandMetrics> compute_wav_speech_band_metrics(std::string_view wav_bytes) {
  if (wav_bytes.empty() || !facility_handles().numeric) return std::nullopt;
  const std::optional<detail::WavPcm> wav = detail::read_wav_pcm(wav_bytes);
  if (!wav || wav->sample_width != 2 || wav->frames < kLeastClipFrames) return std::nullopt;

  const uint64_t frame_bytes = uint64_t{wav->channels} * 2;
  const uint64_t usable = wav->data.size() / frame_bytes * frame_bytes;  // data is already cut at frames * C * 2
  if (usable == 0) return std::nullopt;
  const size_t n = static_cast<size_t>(usable / frame_bytes);
  if (n < kLeastClipFrames) return std::nullopt;

  const char* p = wav->data.data();
  const uint32_t c = wav->channels;
  // The float samples go straight into the transform's input (a double holds each exactly); the
  // mean is taken off in float there once it is known.
  RealFft fft(n);
  double* re = fft.real();
  double sq = 0.0;
  double sum = 0.0;
  if (c == 1 && n < detail::kExactUnitSumLimit) {
    // The sums straight from the samples, then one pass that writes each centred float.
    detail::unit_sums(p, n, sum, sq);
    const auto mean = static_cast<float>(sum / static_cast<double>(n));
    for (size_t i = 0; i < n; ++i) re[i] = static_cast<double>(static_cast<float>(detail::pcm16_at(p + 2 * i)) / 32768.0f - mean);
    return band_metrics_of(fft, n, std::sqrt(sq / static_cast<double>(n)), wav->declared_rate);
  }
  for (size_t i = 0; i < n; ++i) {
    float x;
    if (c == 1) {
      x = static_cast<float>(detail::pcm16_at(p + 2 * i)) / 32768.0f;
    } else {
      double s = 0.0;
      for (uint32_t ch = 0; ch < c; ++ch) {
        s += static_cast<float>(detail::pcm16_at(p + 2 * (i * c + ch))) / 32768.0f;
      }
      x = static_cast<float>(s / c);
    }
    re[i] = x;
    sq += static_cast<double>(x) * static_cast<double>(x);
    sum += x;
  }
  const auto mean = static_cast<float>(sum / static_cast<double>(n));
  for (size_t i = 0; i < n; ++i) re[i] = static_cast<double>(static_cast<float>(re[i]) - mean);
  return band_metrics_of(fft, n, std::sqrt(sq / static_cast<double>(n)), wav->declared_rate);
}

bool is_loopback_speech_clip(std::string_view wav_bytes, double min_speech_band_ratio) {
  const std::optional<SpeechBandMetrics> m = compute_wav_speech_band_metrics(wav_bytes);
  if (!m) return true;
  return m->sp_ratio >= min_speech_band_ratio;
}

}  // namespace qv::sound_core
