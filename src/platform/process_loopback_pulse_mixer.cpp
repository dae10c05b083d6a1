// The mixer: each tap's samples queue in its FIFO and are summed with saturation into packets.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/process_loopback_pulse.h"

namespace qv::win::pulse_loopback {

void Core::push(uint32_t sink_input, const void* data, size_t bytes) {
  auto it = fifos.find(sink_input);
  if (it == fifos.end()) return;
  size_t samples = bytes / 2;
  samples -= samples % channels;
  if (samples == 0) return;
  Chunk c;
  c.hole = data == nullptr;
  c.samples.resize(samples);
  if (data) std::memcpy(c.samples.data(), data, samples * 2);
  it->second.frames += samples / channels;
  it->second.chunks.push_back(std::move(c));
  cut_packets();
}

namespace {

// Sinks render in bursts at their own moments, so a packet waits (up to kAlignPackets more) for
// every stream to hold its share. Cutting as soon as one stream is full would pad the others
// with zeros and queue their late data behind, stretching them and running the mix ahead of
// real time; past the allowance a stalled or paused stream gives what it holds.
constexpr size_t kAlignPackets = 5;

}  // namespace

void Core::cut_packets() {
  for (;;) {
    size_t fullest = 0;
    size_t least = SIZE_MAX;
    for (auto& [idx, f] : fifos) {
      fullest = std::max(fullest, f.frames);
      least = std::min(least, f.frames);
    }
    if (fullest < packet_frames) return;
    if (least < packet_frames && fullest < packet_frames * (1 + kAlignPackets)) return;
    std::vector<int32_t> sum(static_cast<size_t>(packet_frames) * channels, 0);
    bool any_real = false;
    for (auto& [idx, f] : fifos) {
      size_t want = std::min<size_t>(f.frames, packet_frames) * channels;
      size_t at = 0;
      while (at < want) {
        Chunk& c = f.chunks.front();
        size_t n = std::min(want - at, c.samples.size() - c.offset);
        if (!c.hole) {
          any_real = true;
          for (size_t i = 0; i < n; ++i) sum[at + i] += c.samples[c.offset + i];
        }
        at += n;
        c.offset += n;
        if (c.offset == c.samples.size()) f.chunks.pop_front();
      }
      f.frames -= want / channels;
    }
    Packet p;
    p.frames = packet_frames;
    p.silent = !any_real;
    p.position = position;
    position += packet_frames;
    p.data.resize(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) p.data[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    packets.push_back(std::move(p));
    queued_frames += packet_frames;
    // Oldest first, but never the packet a reader holds.
    while (queued_frames > max_frames && packets.size() > (in_flight ? 1u : 0u)) {
      auto victim = in_flight ? packets.begin() + 1 : packets.begin();
      queued_frames -= victim->frames;
      packets.erase(victim);
    }
  }
}

}  // namespace qv::win::pulse_loopback
