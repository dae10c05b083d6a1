#pragma once
// Capture of everything the system plays except one process tree (by default our own), so
// our own synthesized speech stays out of what we hear from the game. The capture engine
// falls back to a loopback device of the audio library when this is not supported.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv::playback_tap {

// The stream could not be activated or started.
class PlaybackTapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether per-process capture is available here; false on any failure. Until the Linux
// capture lands it is never available.
bool is_playback_tap_supported();

struct PlaybackTapOptions {
  std::optional<int64_t> exclude_pid;  // absent: this process
  int64_t sample_rate = 48000;         // stored as max(16000, value)
  int64_t channels = 2;                // stored within 1..2
  double timeout_sec = 3.0;
};

class PlaybackTapStream {
 public:
  // Activated and started on return; PlaybackTapError when that fails (always, for now).
  explicit PlaybackTapStream(const PlaybackTapOptions& options = {});
  ~PlaybackTapStream();
  PlaybackTapStream(const PlaybackTapStream&) = delete;
  PlaybackTapStream& operator=(const PlaybackTapStream&) = delete;

  // Every pending frame as interleaved PCM16; empty when nothing is pending or after close. Never blocks.
  std::string read_available_pcm16();
  // Idempotent, never fails.
  void close();

  int64_t exclude_pid;
  int64_t sample_rate;
  int64_t channels;

 private:
  bool closed_ = false;
};

}  // namespace qv::playback_tap
