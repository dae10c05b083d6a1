#pragma once
// The activation's completion handler and everything its callbacks touch, in one block with
// an internal count: one for the stream (held through PlaybackTapStream's shares), one per
// QueryInterface/AddRef the system makes, one less per Release; freed when it reaches 0. So a
// completion that arrives after a time-out, or after the stream is gone, finds it intact.
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "playback_tap/loopback_declarations.h"

namespace qv::playback_tap::detail {

struct Holder {
  HRESULT hr = -1;
  void* client = nullptr;  // one reference, owned by whoever takes it
};

struct HandlerBlock {
  HandlerObj obj;  // first: the interface pointer the system gets is the block's address
  HandlerVTable vtbl;
  std::array<IidImage, 3> target_iids;
  AUDIOCLIENT_ACTIVATION_PARAMS params;
  PROPVARIANT_BLOB prop;
  std::atomic<uint32_t> refs{1};
  std::atomic<bool> activation_completed{false};

  std::mutex mu;  // guards what follows
  std::condition_variable done_cv;
  bool done = false;       // done_evt: signalled once, never reset
  bool abandoned = false;  // the opener gave up waiting; the completion releases the client
  Holder holder;
};

// A new block with its handler table, identifiers and request records, held by the stream.
std::shared_ptr<HandlerBlock> make_handler_block(uint32_t exclude_pid);

// Waits up to `seconds` for the completion; true once it has come.
bool wait_done(HandlerBlock& block, double seconds);

}  // namespace qv::playback_tap::detail
