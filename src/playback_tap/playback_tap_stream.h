#pragma once
// Capture of everything the system plays except one process tree (by default our own), so
// our own synthesized speech stays out of what we hear from the game. It runs the Windows
// process-loopback activation through the qv::win stand-in; the capture engine falls back to
// a loopback device of the audio library when this is not supported or cannot be opened.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::playback_tap {

// The stream could not be activated or started; the message carries the failing code.
class PlaybackTapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The activation did not complete in time ("Playback Tap başlatma zaman aşımı.").
class PlaybackTapTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether per-process capture is available here, worked out afresh on every call; false on any failure.
bool is_playback_tap_supported() noexcept;

struct PlaybackTapOptions {
  std::optional<int64_t> exclude_pid;  // absent: this process; 0 leaves nothing out
  int64_t sample_rate = 48000;         // stored as max(16000, value)
  int64_t channels = 2;                // stored within 1..2
  double timeout_sec = 3.0;            // the activation waits max(0.5, value)
};

namespace detail {
struct HandlerBlock;
struct StreamProbe;  // tests' view of the private state
}  // namespace detail

// Created, read and closed on one thread (it initialises COM there). Move-only; the
// destructor closes a stream that is still open.
class PlaybackTapStream {
 public:
  // Activated and started on return; PlaybackTapError or PlaybackTapTimeoutError otherwise.
  explicit PlaybackTapStream(const PlaybackTapOptions& options = {});
  ~PlaybackTapStream();
  PlaybackTapStream(PlaybackTapStream&& other) noexcept;
  PlaybackTapStream& operator=(PlaybackTapStream&& other) noexcept;
  PlaybackTapStream(const PlaybackTapStream&) = delete;
  PlaybackTapStream& operator=(const PlaybackTapStream&) = delete;

  // Every pending packet as interleaved PCM16; empty when nothing is pending or after close. Never blocks.
  std::string read_available_pcm16();
  // Idempotent, never fails.
  void close();

  // The method table of a live COM interface, slot n at index n.
  static const uintptr_t* _vtbl(const void* iface);
  // IUnknown::Release on `iface` unless it is null; nothing escapes.
  static void _com_release(void* iface) noexcept;

  int64_t exclude_pid;
  int64_t sample_rate;
  int64_t channels;

 private:
  friend struct detail::StreamProbe;
  using Fn = uintptr_t;  // a bound method-table entry

  void _open(double timeout_sec);
  bool activation_completed() const;

  int64_t _bytes_per_frame = 0;
  void* _ole32 = nullptr;
  void* _mmdevapi = nullptr;
  bool _co_inited = false;
  void* _audio_client = nullptr;
  void* _capture_client = nullptr;
  void* _async_op = nullptr;
  std::shared_ptr<detail::HandlerBlock> _block;          // the stream's share of the handler
  std::vector<std::shared_ptr<const void>> _keepalive;  // the pieces the system may address
  bool _started = false;
  bool _closed = false;
  Fn _next_pkt_fn = 0;
  Fn _get_buf_fn = 0;
  Fn _rel_buf_fn = 0;
  Fn _stop_fn = 0;
};

}  // namespace qv::playback_tap
