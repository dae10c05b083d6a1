#pragma once
// Float audio as the voice effects, the resampler and the output routine pass it around:
// 32-bit samples, nominal full scale -1..1, either one-dimensional (mono, n frames) or n frames
// by c channels, frame-major. The buffer remembers which form it has, so an n by 1 buffer stays
// two-dimensional through every step that keeps the input's shape.
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qv::sound_core {

class SampleBuffer {
 public:
  SampleBuffer() = default;  // mono, no frames

  static SampleBuffer mono(std::vector<float> samples) {
    SampleBuffer b;
    b.frames_ = samples.size();
    b.channels_ = 1;
    b.two_d_ = false;
    b.data_ = std::move(samples);
    return b;
  }

  // `interleaved` holds frames * channels values, the channels of a frame side by side.
  static SampleBuffer frames_by_channels(std::vector<float> interleaved, size_t frames, size_t channels) {
    if (frames * channels != interleaved.size())
      throw std::invalid_argument("sample buffer: frames * channels does not match the data");
    SampleBuffer b;
    b.frames_ = frames;
    b.channels_ = channels;
    b.two_d_ = true;
    b.data_ = std::move(interleaved);
    return b;
  }

  bool is_two_d() const { return two_d_; }
  size_t frames() const { return frames_; }
  // 1 for a mono buffer; a two-dimensional buffer may have 0 columns.
  size_t channels() const { return channels_; }
  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }

  const std::vector<float>& data() const { return data_; }
  std::vector<float>& data() { return data_; }
  float at(size_t frame, size_t channel = 0) const { return data_[frame * channels_ + channel]; }

  bool operator==(const SampleBuffer&) const = default;

 private:
  size_t frames_ = 0;
  size_t channels_ = 1;
  bool two_d_ = false;
  std::vector<float> data_;
};

}  // namespace qv::sound_core
