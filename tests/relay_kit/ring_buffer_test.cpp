#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "relay_kit/ring_buffer.h"

using qv::relay_kit::AudioRingBuffer;

TEST(AudioRingBuffer, KeepsEverythingSinceClearUpToCapacity) {
  AudioRingBuffer rb(10);
  EXPECT_EQ(rb.read_available(), "");
  rb.write_from_callback("abcd");
  rb.write_from_callback("efg");
  EXPECT_EQ(rb.read_available(), "abcdefg");
  EXPECT_EQ(rb.read_available(), "abcdefg");  // reading does not consume
  rb.write_from_callback("hijkl");            // 12 bytes: the oldest two go
  EXPECT_EQ(rb.read_available(), "cdefghijkl");
  EXPECT_EQ(rb.dropped_bytes(), 2u);
  rb.write_from_callback("0123456789ABC");  // a block larger than the whole buffer
  EXPECT_EQ(rb.read_available(), "3456789ABC");
  EXPECT_EQ(rb.dropped_bytes(), 2u + 10u + 3u);
  rb.clear();
  EXPECT_EQ(rb.size(), 0u);
  EXPECT_EQ(rb.dropped_bytes(), 0u);
  rb.write_from_callback("xy");
  EXPECT_EQ(rb.read_available(), "xy");
  rb.write_from_callback(nullptr, 5);
  EXPECT_EQ(rb.read_available(), "xy");
}

TEST(AudioRingBuffer, DefaultHoldsTwoMinutesAt48kHz) {
  AudioRingBuffer rb;
  EXPECT_EQ(rb.capacity(), 120u * 48000u * 2u);
}

TEST(AudioRingBuffer, WriterAgainstClearAndRead) {
  AudioRingBuffer rb(4096);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string block(1920, 'a');
    while (!stop) rb.write_from_callback(block);
  });
  for (int i = 0; i < 2000; ++i) {
    if (i % 3 == 0) rb.clear();
    std::string got = rb.read_available();
    ASSERT_LE(got.size(), 4096u);
    ASSERT_EQ(got.find_first_not_of('a'), std::string::npos);
  }
  stop = true;
  writer.join();
}
