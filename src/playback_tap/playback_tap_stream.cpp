// The stream's public face: the support check, construction, polling reads and closing.
#include "playback_tap/playback_tap_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/tolerated.h"
#include "playback_tap/handler_block.h"

namespace qv::playback_tap {

using namespace detail;

bool is_playback_tap_supported() noexcept {
  // On Windows this is windows_build_supported() of the running build; here the stand-in
  // answers whether the sound server can be reached.
  try {
    return qv::win::IsProcessLoopbackSupported();
  } catch (...) {
    // The function is noexcept, so an exception that got past this point would end the process; it
    // counts as no support instead.
    return false;
  }
}

namespace {

// Throws rather than returning null, so the constructor can store the handle unchecked. The error
// code is read straight after the failed load, before another platform call can replace it.
void* load_module(const char16_t* name, const char* label) {
  void* h = qv::win::LoadLibraryW(reinterpret_cast<const qv::win::WCHAR*>(name));
  if (!h) throw PlaybackTapError(std::string(label) + " yüklenemedi (hata " + std::to_string(qv::win::GetLastError()) + ").");
  return h;
}

}  // namespace

PlaybackTapStream::PlaybackTapStream(const PlaybackTapOptions& options) {
  if (!is_playback_tap_supported()) throw PlaybackTapError("Playback Tap desteklenmiyor.");
  exclude_pid = options.exclude_pid.value_or(static_cast<int64_t>(getpid()));
  sample_rate = std::max<int64_t>(16000, options.sample_rate);
  channels = std::max<int64_t>(1, std::min<int64_t>(2, options.channels));
  // Samples are 16-bit, so a frame takes 2 bytes in mono and 4 in stereo. It must follow the
  // clamping of channels: a request for 6 is stored as 2 and gives 4, not 12.
  _bytes_per_frame = channels * 2;
  _ole32 = load_module(u"ole32", "ole32");
  _mmdevapi = load_module(u"mmdevapi", "mmdevapi");
  // A constructor that throws never gets its destructor run, so whatever _open acquired has to be
  // given back here.
  try {
    _open(options.timeout_sec);
  } catch (...) {
    close();  // already closed for every failure _open reports; this covers the unexpected ones
    throw;
  }
}

PlaybackTapStream::~PlaybackTapStream() { close(); }

// The source ends up closed with null interfaces, so its destructor releases nothing twice. Module
// handles and bound entries are merely copied, because a closed stream no longer uses them. The
// handler block stays at its heap address, so pointers the system holds into it remain valid.
PlaybackTapStream::PlaybackTapStream(PlaybackTapStream&& other) noexcept
    : exclude_pid(other.exclude_pid),
      sample_rate(other.sample_rate),
      channels(other.channels),
      _bytes_per_frame(other._bytes_per_frame),
      _ole32(other._ole32),
      _mmdevapi(other._mmdevapi),
      _co_inited(std::exchange(other._co_inited, false)),
      _audio_client(std::exchange(other._audio_client, nullptr)),
      _capture_client(std::exchange(other._capture_client, nullptr)),
      _async_op(std::exchange(other._async_op, nullptr)),
      _block(std::move(other._block)),
      _keepalive(std::move(other._keepalive)),
      _started(std::exchange(other._started, false)),
      _closed(std::exchange(other._closed, true)),
      _next_pkt_fn(other._next_pkt_fn),
      _get_buf_fn(other._get_buf_fn),
      _rel_buf_fn(other._rel_buf_fn),
      _stop_fn(other._stop_fn) {}

PlaybackTapStream& PlaybackTapStream::operator=(PlaybackTapStream&& other) noexcept {
  // Without this check a self-move would close the running stream.
  if (this == &other) return *this;
  // Has to come before the members are overwritten, or the old interfaces and the COM
  // initialisation could no longer be given back.
  close();
  exclude_pid = other.exclude_pid;
  sample_rate = other.sample_rate;
  channels = other.channels;
  _bytes_per_frame = other._bytes_per_frame;
  _ole32 = other._ole32;
  _mmdevapi = other._mmdevapi;
  _co_inited = std::exchange(other._co_inited, false);
  _audio_client = std::exchange(other._audio_client, nullptr);
  _capture_client = std::exchange(other._capture_client, nullptr);
  _async_op = std::exchange(other._async_op, nullptr);
  _block = std::move(other._block);
  _keepalive = std::move(other._keepalive);
  _started = std::exchange(other._started, false);
  _closed = std::exchange(other._closed, true);
  _next_pkt_fn = other._next_pkt_fn;
  _get_buf_fn = other._get_buf_fn;
  _rel_buf_fn = other._rel_buf_fn;
  _stop_fn = other._stop_fn;
  return *this;
}

// Drains the queue by asking for the next packet's size, borrowing its buffer, copying it and
// returning it, until no packet is left. The entries called were bound by _open.
std::string PlaybackTapStream::read_available_pcm16() {
  if (_closed || !_capture_client) return {};
  auto next_packet = reinterpret_cast<NextPacketSizeFn>(_next_pkt_fn);
  auto get_buffer = reinterpret_cast<GetBufferFn>(_get_buf_fn);
  auto release_buffer = reinterpret_cast<ReleaseBufferFn>(_rel_buf_fn);
  std::string out;
  uint32_t packet = 0;
  uint8_t* data = nullptr;
  uint32_t frames = 0;
  uint32_t flags = 0;
  for (;;) {
    // A failing call ends the loop just as an empty queue does: the caller gets what was collected
    // so far and no error.
    if (next_packet(_capture_client, &packet) != 0 || packet == 0) break;
    if (get_buffer(_capture_client, &data, &frames, &flags, nullptr, nullptr) != 0) break;
    try {
      if (frames > 0) {
        // For example, 480 stereo frames of 4 bytes make 1920 bytes. Widening to size_t first
        // keeps the product from wrapping at 32 bits.
        size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(_bytes_per_frame);
        // The silent flag means the buffer's contents are to be ignored. Zero samples of the same
        // length stand in, so the output keeps its timing.
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
          out.append(bytes, '\0');
        } else {
          out.append(reinterpret_cast<const char*>(data), bytes);
        }
      }
    } catch (...) {
      // Growing the string can throw, and the borrowed packet must still go back, or the next
      // GetBuffer would be out of order.
      release_buffer(_capture_client, frames);
      throw;
    }
    // Also runs for a packet of zero frames, since each successful GetBuffer needs its own
    // release.
    release_buffer(_capture_client, frames);
  }
  return out;
}

void PlaybackTapStream::close() {
  if (_closed) return;
  // Set before any teardown, so a second call, including the destructor's, returns at once.
  _closed = true;
  if (_started && _audio_client && _stop_fn) {
    reinterpret_cast<StartStopFn>(_stop_fn)(_audio_client);
  }
  _started = false;
  // Interfaces go back before CoUninitialize, because releasing them needs COM still initialised.
  // The exchange leaves null behind, so no member keeps a dangling pointer.
  _com_release(std::exchange(_capture_client, nullptr));
  _com_release(std::exchange(_audio_client, nullptr));
  _com_release(std::exchange(_async_op, nullptr));
  // Before the completion the pieces stay with the stream; the block outlives it either way
  // through the counts the system holds.
  if (activation_completed()) _keepalive.clear();
  if (_co_inited) {
    if (auto un = reinterpret_cast<qv::win::CoUninitialize_fn>(qv::win::GetProcAddress(_ole32, "CoUninitialize"))) un();
    _co_inited = false;
  }
}

// The acquire load pairs with the release store in handler_completed. Without a block, as before
// _open creates one or after a move, the answer is false.
bool PlaybackTapStream::activation_completed() const {
  return _block && _block->activation_completed.load(std::memory_order_acquire);
}

// A COM object's first word points to its method table. The pointer is dereferenced unchecked, so
// it must not be null.
const uintptr_t* PlaybackTapStream::_vtbl(const void* iface) {
  return *static_cast<const uintptr_t* const*>(iface);
}

void PlaybackTapStream::_com_release(void* iface) noexcept {
  if (!iface) return;
  ignoring_failure("the interface is given up either way",
                   [&] { reinterpret_cast<RELEASE_FUNC>(_vtbl(iface)[SLOT_RELEASE])(iface); });
}

}  // namespace qv::playback_tap
