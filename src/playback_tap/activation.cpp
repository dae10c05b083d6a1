// Opening a stream: COM on the calling thread, the hand-made completion handler, the
// asynchronous activation with a bounded wait, then Initialize, the capture service and Start.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "playback_tap/handler_block.h"
#include "playback_tap/playback_tap_stream.h"

namespace qv::playback_tap {
namespace detail {
namespace {

HandlerBlock* block_of(void* self) { return static_cast<HandlerBlock*>(self); }

void release_ref(HandlerBlock* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

// The four entry points the system calls; each finds its block from `this`.
HRESULT QV_COMCALL handler_qi(void* self, const void* riid, void** ppv) {
  if (!riid || !ppv) return qv::win::E_POINTER;
  HandlerBlock* block = block_of(self);
  for (const IidImage& iid : block->target_iids) {
    if (std::memcmp(riid, iid.data(), iid.size()) == 0) {
      block->refs.fetch_add(1, std::memory_order_relaxed);
      *ppv = self;
      return qv::win::S_OK;
    }
  }
  *ppv = nullptr;
  return qv::win::E_NOINTERFACE;
}

// The counts stay internal: the system always sees 1.
ULONG QV_COMCALL handler_addref(void* self) {
  block_of(self)->refs.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

ULONG QV_COMCALL handler_release(void* self) {
  release_ref(block_of(self));
  return 1;
}

HRESULT QV_COMCALL handler_completed(void* self, void* op) {
  HandlerBlock* block = block_of(self);
  HRESULT hr = -1;
  void* client = nullptr;
  try {
    if (op) {
      auto get = reinterpret_cast<GetActivateResultFn>(PlaybackTapStream::_vtbl(op)[SLOT_GET_ACTIVATE_RESULT]);
      HRESULT activate_result = 0;
      HRESULT call = get(op, &activate_result, &client);
      hr = call == 0 ? activate_result : call;
    }
  } catch (...) {
    hr = -1;
  }
  bool release_now = false;
  {
    std::lock_guard<std::mutex> lock(block->mu);
    block->holder.hr = hr;
    block->holder.client = client;
    if (block->abandoned) {
      // The opener has given up: nobody else will take this reference.
      release_now = true;
      block->holder.client = nullptr;
    }
    block->activation_completed.store(true, std::memory_order_release);
    block->done = true;
  }
  block->done_cv.notify_all();
  if (release_now) PlaybackTapStream::_com_release(client);
  return qv::win::S_OK;
}

std::string code_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return buf;
}

}  // namespace

std::shared_ptr<HandlerBlock> make_handler_block(uint32_t exclude_pid) {
  auto* block = new HandlerBlock;
  block->vtbl = HandlerVTable{handler_qi, handler_addref, handler_release, handler_completed};
  block->obj.lpVtbl = &block->vtbl;
  block->target_iids = {iid_image(IID_IUnknown), iid_image(IID_IAgileObject), iid_image(IID_IActivateCompletion)};
  block->params = AUDIOCLIENT_ACTIVATION_PARAMS{AUDIOCLNT_ACTIVATION_TYPE_PROCESS_LOOPBACK,
                                                {exclude_pid, PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE}};
  std::memset(&block->prop, 0, sizeof block->prop);
  block->prop.vt = qv::win::VT_BLOB;
  block->prop.blob.cbSize = sizeof(AUDIOCLIENT_ACTIVATION_PARAMS);
  block->prop.blob.pBlobData = &block->params;
  // The stream's share: its last copy gives back the stream's count.
  return std::shared_ptr<HandlerBlock>(block, [](HandlerBlock* b) { release_ref(b); });
}

bool wait_done(HandlerBlock& block, double seconds) {
  // A bound the clock arithmetic cannot overflow.
  double limit = std::isfinite(seconds) ? std::min(seconds, 86400.0 * 365) : 86400.0 * 365;
  std::unique_lock<std::mutex> lock(block.mu);
  return block.done_cv.wait_for(lock, std::chrono::duration<double>(limit), [&] { return block.done; });
}

}  // namespace detail

using namespace detail;

void PlaybackTapStream::_open(double timeout_sec) {
  auto fail = [this](const std::string& what, HRESULT hr) {
    close();
    throw PlaybackTapError(what + code_text(hr));
  };
  auto co_init = reinterpret_cast<qv::win::CoInitializeEx_fn>(qv::win::GetProcAddress(_ole32, "CoInitializeEx"));
  auto activate = reinterpret_cast<qv::win::ActivateAudioInterfaceAsync_fn>(
      qv::win::GetProcAddress(_mmdevapi, "ActivateAudioInterfaceAsync"));
  if (!co_init || !activate) {
    close();
    throw PlaybackTapError(!co_init ? "ole32 CoInitializeEx bulunamadı." : "mmdevapi ActivateAudioInterfaceAsync bulunamadı.");
  }

  // 1. COM for the multithreaded apartment; only a counted initialisation is undone by close.
  HRESULT co = co_init(nullptr, qv::win::COINIT_MULTITHREADED);
  if (co == qv::win::S_OK || co == qv::win::S_FALSE) _co_inited = true;

  // 2-7. The handler and the request, kept alive through the stream's shares of one block.
  _block = make_handler_block(static_cast<uint32_t>(exclude_pid));
  HandlerBlock* b = _block.get();
  _keepalive = {
      std::shared_ptr<const void>(_block, &b->vtbl.QueryInterface),
      std::shared_ptr<const void>(_block, &b->vtbl.AddRef),
      std::shared_ptr<const void>(_block, &b->vtbl.Release),
      std::shared_ptr<const void>(_block, &b->vtbl.ActivateCompleted),
      std::shared_ptr<const void>(_block, &b->vtbl),
      std::shared_ptr<const void>(_block, &b->obj),
      std::shared_ptr<const void>(_block, &b->params),
      std::shared_ptr<const void>(_block, &b->prop),
  };

  // 8-10. The activation request.
  const std::u16string path(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK);
  qv::win::IActivateAudioInterfaceAsyncOperation* op = nullptr;
  HRESULT hr = activate(reinterpret_cast<const qv::win::WCHAR*>(path.c_str()), &IID_IAudioClient, &b->prop,
                        reinterpret_cast<qv::win::IActivateAudioInterfaceCompletionHandler*>(&b->obj), &op);
  _async_op = op;
  if (hr != 0) fail("ActivateAudioInterfaceAsync hatası: 0x", hr);

  // 11. One bounded wait. On a time-out the late completion, or we when it slipped in just
  // now, gives back the client it brings.
  if (!wait_done(*b, std::max(0.5, timeout_sec))) {
    void* late = nullptr;
    {
      std::lock_guard<std::mutex> lock(b->mu);
      if (b->done) {
        late = std::exchange(b->holder.client, nullptr);
      } else {
        b->abandoned = true;
      }
    }
    _com_release(late);
    close();
    throw PlaybackTapTimeoutError("Playback Tap başlatma zaman aşımı.");
  }

  // 12. The activation result; a client that came with a failure is given back.
  HRESULT result;
  void* client;
  {
    std::lock_guard<std::mutex> lock(b->mu);
    result = b->holder.hr;
    client = std::exchange(b->holder.client, nullptr);
  }
  if (result != 0 || !client) {
    _com_release(client);
    fail("Playback Tap aktivasyon hatası: 0x", result);
  }

  // 13-16. Initialize, once more without the rate-conversion flag when the first is refused.
  _audio_client = client;
  const uintptr_t* ac = _vtbl(_audio_client);
  auto initialize = reinterpret_cast<InitializeFn>(ac[SLOT_INITIALIZE]);
  auto get_service = reinterpret_cast<GetServiceFn>(ac[SLOT_GET_SERVICE]);
  auto start = reinterpret_cast<StartStopFn>(ac[SLOT_START]);
  WAVEFORMATEX format{};
  format.wFormatTag = qv::win::WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(channels);
  format.nSamplesPerSec = static_cast<uint32_t>(sample_rate);
  format.nAvgBytesPerSec = static_cast<uint32_t>(sample_rate * _bytes_per_frame);
  format.nBlockAlign = static_cast<uint16_t>(_bytes_per_frame);
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  constexpr int64_t kBufferDuration = 2000000;  // 100-ns units: 0.2 s
  hr = initialize(_audio_client, AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS_FIRST_ATTEMPT, kBufferDuration, 0, &format, nullptr);
  if (hr != 0) {
    hr = initialize(_audio_client, AUDCLNT_SHAREMODE_SHARED, STREAM_FLAGS_SECOND_ATTEMPT, kBufferDuration, 0, &format,
                    nullptr);
    if (hr != 0) fail("IAudioClient::Initialize hatası: 0x", hr);
  }

  // 17-18. The capture service and the four entries reading and closing use.
  void* capture = nullptr;
  hr = get_service(_audio_client, &IID_IAudioCaptureClient, &capture);
  if (hr != 0 || !capture) fail("IAudioCaptureClient hatası: 0x", hr);
  _capture_client = capture;
  const uintptr_t* cc = _vtbl(_capture_client);
  _get_buf_fn = cc[SLOT_GET_BUFFER];
  _rel_buf_fn = cc[SLOT_RELEASE_BUFFER];
  _next_pkt_fn = cc[SLOT_GET_NEXT_PACKET_SIZE];
  _stop_fn = ac[SLOT_STOP];

  // 19-20. Start; a failed Start makes no Stop.
  hr = start(_audio_client);
  if (hr != 0) fail("IAudioClient::Start hatası: 0x", hr);
  _started = true;
}

}  // namespace qv::playback_tap
