/*
 * Keeps the newest bytes in a fixed circular array, described by start_ and size_; the write
 * position is derived from both. Reading copies the bytes out in order without moving start_, so
 * it can be repeated.
 */
#include "relay_kit/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace qv::relay_kit {

// The minimum of 2 keeps the capacity, used as a divisor below, from being zero.
AudioRingBuffer::AudioRingBuffer(size_t capacity_bytes) : storage_(std::max<size_t>(capacity_bytes, 2)) {}

void AudioRingBuffer::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = 0;
  size_ = 0;
  dropped_ = 0;
}

void AudioRingBuffer::write_from_callback(const void* data, size_t size) noexcept {
  if (size == 0 || data == nullptr) return;
  const char* src = static_cast<const char*>(data);
  const size_t cap = storage_.size();
  std::lock_guard<std::mutex> lock(mutex_);
  // With capacity 8, 5 bytes held and a block of 10, 5 + 2 = 7 bytes count as dropped.
  if (size >= cap) {
    // Only the newest `cap` bytes of this block survive.
    dropped_ += size_ + (size - cap);
    src += size - cap;
    size = cap;
    start_ = 0;
    size_ = 0;
  } else if (size_ + size > cap) {
    // With capacity 8, start_ 0, 6 bytes held and 5 arriving, over is 3: start_ and size_ become
    // 3, and the block goes in at index 6, wrapping after 2 bytes.
    const size_t over = size_ + size - cap;
    start_ = (start_ + over) % cap;
    size_ -= over;
    dropped_ += over;
  }
  size_t end = (start_ + size_) % cap;
  size_t first = std::min(size, cap - end);
  std::memcpy(storage_.data() + end, src, first);
  if (first < size) std::memcpy(storage_.data(), src + first, size - first);
  size_ += size;
}

std::string AudioRingBuffer::read_available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out(size_, '\0');
  const size_t cap = storage_.size();
  size_t first = std::min(size_, cap - start_);
  std::memcpy(out.data(), storage_.data() + start_, first);
  if (first < size_) std::memcpy(out.data() + first, storage_.data(), size_ - first);
  return out;
}

size_t AudioRingBuffer::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

uint64_t AudioRingBuffer::dropped_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace qv::relay_kit
