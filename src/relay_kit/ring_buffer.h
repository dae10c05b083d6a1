#pragma once
// The push-to-talk audio ring buffer: the audio callback appends PCM blocks, the end of a take
// reads back everything written since the last clear. Storage is allocated once; a write never
// allocates and holds the lock only for its copy. When a take outgrows the capacity the oldest
// bytes are dropped, and counted.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::relay_kit {

class AudioRingBuffer {
 public:
  // 120 s of mono PCM16 at 48 kHz.
  static constexpr size_t kDefaultCapacityBytes = size_t{120} * 48000 * 2;

  explicit AudioRingBuffer(size_t capacity_bytes = kDefaultCapacityBytes);
  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  void clear();
  // Safe on the audio callback thread: no allocation, no call out.
  void write_from_callback(const void* data, size_t size) noexcept;
  void write_from_callback(std::string_view bytes) noexcept { write_from_callback(bytes.data(), bytes.size()); }
  // Everything written since the last clear (the newest `capacity()` bytes of it); not consumed.
  std::string read_available() const;

  size_t size() const;
  size_t capacity() const { return storage_.size(); }
  // Bytes dropped from the front since the last clear because the take outgrew the capacity.
  uint64_t dropped_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<char> storage_;
  size_t start_ = 0;  // index of the oldest byte
  size_t size_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace qv::relay_kit
