#pragma once
// Cuts a stream of short PCM16 mono chunks into utterances, one chunk at a time: a pre-roll
// of the unvoiced chunks just before speech, the utterance up to a silence run or a maximum
// length, trailing silence trimmed to a short tail, too-short or too-little-speech utterances
// dropped, and everything dropped on a chunk heard while our own speech plays (echo gate).
// Optionally the voiced threshold rides above a learnt ambient noise floor.
//
// One segmenter per capture run, owned by that run's thread: no lock, not for sharing.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::sound_core {

// One step: this chunk's verdict and, when an utterance ended and was kept, its samples
// and duration in seconds.
struct SegmentStepResult {
  bool voiced = false;
  std::optional<std::pair<std::string, double>> flushed;
};

struct UtteranceSegmenterOptions {
  double sample_rate = 0.0;     // required
  double rms_threshold = 0.0;   // required, int16 units
  double silence_timeout_sec = 1.2;
  double max_utterance_sec = 6.0;
  double chunk_sec = 0.02;
  double min_speech_sec = 0.28;
  double min_total_sec = 0.4;
  double preroll_sec = 0.25;
  double tail_keep_sec = 0.25;
  bool adaptive_noise_floor = false;
  double ambient_mult = 2.5;
  double ambient_cap = 680.0;
};

class UtteranceSegmenter {
 public:
  // Floors are applied here as max(bound, value), so a NaN setting takes the bound. A sample
  // rate, pre-roll or tail that cannot be taken as a count is std::invalid_argument.
  explicit UtteranceSegmenter(const UtteranceSegmenterOptions& options);

  // `chunk_sec` absent: the field's step; else max(0.002, value).
  SegmentStepResult process_chunk(std::string_view mono_pcm, std::optional<double> chunk_sec = std::nullopt,
                                  bool echo_gated = false);
  void reset();

  bool pending() const { return !chunks.empty(); }
  size_t preroll_size() const { return preroll.size(); }
  size_t preroll_capacity() const { return preroll_capacity_; }
  double ambient_rms() const { return _ambient_rms; }

  // Configuration. The owner overwrites rms_threshold and silence_timeout_sec between chunks.
  int64_t sample_rate;
  double rms_threshold;
  double silence_timeout_sec;
  double max_utterance_sec;
  double chunk_sec;
  double min_speech_sec;
  double min_total_sec;
  bool adaptive_noise_floor;
  double ambient_mult;
  double ambient_cap;
  size_t tail_keep_chunks;

  // The pending utterance, read by owners to learn whether one is pending.
  std::vector<std::string> chunks;
  std::vector<bool> flags;
  double voiced_sec = 0.0;
  double active_speech_sec = 0.0;
  double silence_run = 0.0;

 private:
  bool voiced_test(std::string_view mono_pcm);
  void collect(std::string_view mono_pcm, bool voiced, double dt);
  std::optional<std::pair<std::string, double>> flush(double dt);

  double _ambient_rms;
  size_t preroll_capacity_;
  std::deque<std::string> preroll;
};

}  // namespace qv::sound_core
