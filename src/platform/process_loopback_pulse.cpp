// The process-loopback stand-in on PulseAudio. An activation connects its own context on a
// daemon thread; the audio client it delivers records one monitor stream per eligible sink
// input (pa_stream_set_monitor_stream) and mixes them into 10 ms PCM16 packets. The mainloop
// thread fills the packets under a small mutex that the capture calls share; they never take
// the mainloop lock, so a read never waits on the sound server.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "common/daemon.h"
#include "platform/process_loopback.h"
#include "platform/process_loopback_pulse.h"

namespace qv::win {
using namespace pulse_loopback;
namespace {

// ---- the COM objects -------------------------------------------------------------------------

template <class Obj, class Iface>
Obj* self_of(Iface* iface) {
  // Works only while the interface is the object's first member. A field placed above `iface`
  // would shift the address, and every call would then read the wrong memory as its object.
  return reinterpret_cast<Obj*>(iface);
}

// IUnknown's three calls for an object whose first member is its interface and which counts its
// own references in `refs`; it answers IUnknown and `Ids`. The last Release deletes the object,
// whose destructor gives back what it holds.
template <class Obj, class Iface, const GUID*... Ids>
struct ComUnknown {
  static HRESULT QV_COMCALL query(Iface* self, const GUID* riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The fold expression compares riid with each id in `Ids`, so an object may answer several of
    // them with the same pointer. A null riid matches nothing and ends in E_NOINTERFACE.
    if (riid && (*riid == IID_IUnknown || ((*riid == *Ids) || ...))) {
      // The pointer handed out carries its own reference, which the caller gives back through
      // Release.
      self_of<Obj>(self)->refs.fetch_add(1);
      *ppv = self;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG QV_COMCALL add_ref(Iface* self) { return self_of<Obj>(self)->refs.fetch_add(1) + 1; }
  static ULONG QV_COMCALL release(Iface* self) {
    auto* obj = self_of<Obj>(self);
    // fetch_sub returns the count before the subtraction. With one reference left it returns 1,
    // `left` becomes 0, and this call alone deletes the object. Nothing may touch obj after that,
    // which is why the result comes from the local copy.
    ULONG left = obj->refs.fetch_sub(1) - 1;
    if (left == 0) delete obj;
    return left;
  }
};

struct CaptureClientObj {
  IAudioCaptureClient iface;
  std::atomic<ULONG> refs{1};
  // Shared with the audio client that made this object, so packets can still be read after that
  // client has been released.
  std::shared_ptr<Core> core;
};

struct AudioClientObj {
  IAudioClient iface;
  std::atomic<ULONG> refs{1};
  std::shared_ptr<Core> core;
};

using CaptureClientUnknown = ComUnknown<CaptureClientObj, IAudioCaptureClient, &IID_IAudioCaptureClient>;

// Lends out the front packet without copying it: `data` points into the packet itself, which stays
// queued until cc_release_buffer. An empty queue gives a success code with zero frames and does
// not set in_flight, so the caller has nothing to release then.
HRESULT QV_COMCALL cc_get_buffer(IAudioCaptureClient* self, BYTE** data, UINT32* frames, DWORD* flags, UINT64* devpos,
                                 UINT64* qpcpos) {
  if (!data || !frames || !flags) return E_POINTER;
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  // One packet may be out at a time. A second get before the release would hand out the same front
  // packet again.
  if (core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  if (core.packets.empty()) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  Packet& p = core.packets.front();
  core.in_flight = true;
  *data = reinterpret_cast<BYTE*>(p.data.data());
  *frames = p.frames;
  *flags = p.silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
  if (devpos) *devpos = p.position;
  // The time is in units of 100 ns on the monotonic clock. With tv_sec 2 and tv_nsec 500000000 it
  // is 20000000 + 5000000 = 25000000, or 2.5 seconds.
  if (qpcpos) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *qpcpos = static_cast<UINT64>(ts.tv_sec) * 10000000u + static_cast<UINT64>(ts.tv_nsec) / 100u;
  }
  return S_OK;
}

// Ends the loan begun by cc_get_buffer. Releasing 0 frames leaves the packet at the front, so the
// next get returns it again; releasing its full size removes it. A packet cannot be taken in part:
// for one of 480 frames, 200 is refused and the packet stays out.
HRESULT QV_COMCALL cc_release_buffer(IAudioCaptureClient* self, UINT32 frames) {
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (!core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != core.packets.front().frames) return AUDCLNT_E_INVALID_SIZE;
  core.in_flight = false;
  if (frames != 0) {
    // The frames must come off the total before pop_front, since the size is read from the packet
    // that pop_front destroys.
    core.queued_frames -= core.packets.front().frames;
    core.packets.pop_front();
  }
  return S_OK;
}

HRESULT QV_COMCALL cc_next_packet_size(IAudioCaptureClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  *frames = core.packets.empty() ? 0 : core.packets.front().frames;
  // A lost server is reported only once the queue is empty, so packets recorded before the loss
  // can still be read.
  if (*frames == 0 && core.failed.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
  return S_OK;
}

// The table is filled by position, so the entries must keep the order in which the vtable type
// declares them. The same holds for the two tables below.
constexpr IAudioCaptureClientVtbl kCaptureVtbl{CaptureClientUnknown::query,
                                               CaptureClientUnknown::add_ref,
                                               CaptureClientUnknown::release,
                                               cc_get_buffer,
                                               cc_release_buffer,
                                               cc_next_packet_size};

using AudioClientUnknown = ComUnknown<AudioClientObj, IAudioClient, &IID_IAudioClient>;

HRESULT QV_COMCALL ac_initialize(IAudioClient* self, DWORD share_mode, DWORD flags, REFERENCE_TIME duration,
                                 REFERENCE_TIME, const WAVEFORMATEX* format, const GUID*) {
  return initialize_core(*self_of<AudioClientObj>(self)->core, share_mode, flags, duration, format);
}
HRESULT QV_COMCALL ac_get_buffer_size(IAudioClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<AudioClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  // packet_frames stays 0 until initialize_core sets it to at least 1 under this same mutex. It
  // therefore tells whether the client is initialized without taking the mainloop lock.
  if (core.packet_frames == 0) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = static_cast<UINT32>(core.max_frames);
  return S_OK;
}
HRESULT QV_COMCALL ac_get_latency(IAudioClient*, REFERENCE_TIME* latency) {
  if (!latency) return E_POINTER;
  *latency = 100000;  // one 10 ms packet
  return S_OK;
}
// Reports all queued frames. A packet out through cc_get_buffer still counts, because its frames
// are taken off only when it is released.
HRESULT QV_COMCALL ac_get_padding(IAudioClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<AudioClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.packet_frames == 0) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = static_cast<UINT32>(core.queued_frames);
  return S_OK;
}
HRESULT QV_COMCALL ac_is_format_supported(IAudioClient*, DWORD share_mode, const WAVEFORMATEX* format,
                                          WAVEFORMATEX** closest) {
  if (!format) return E_POINTER;
  // No alternative format is ever suggested, so the caller's pointer is cleared before any of the
  // later checks can return.
  if (closest) *closest = nullptr;
  if (share_mode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
  return format_supported(format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
}
HRESULT QV_COMCALL ac_get_mix_format(IAudioClient*, WAVEFORMATEX**) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_get_device_period(IAudioClient*, REFERENCE_TIME* def, REFERENCE_TIME* min) {
  if (def) *def = 100000;
  if (min) *min = 100000;
  return S_OK;
}
HRESULT QV_COMCALL ac_start(IAudioClient* self) { return set_running(*self_of<AudioClientObj>(self)->core, true); }
HRESULT QV_COMCALL ac_stop(IAudioClient* self) { return set_running(*self_of<AudioClientObj>(self)->core, false); }
// Empties what was recorded but leaves the taps and the running position alone. It requires an
// initialized, stopped client with no packet on loan, since clearing the queue would free the
// memory the caller is reading.
HRESULT QV_COMCALL ac_reset(IAudioClient* self) {
  Core& core = *self_of<AudioClientObj>(self)->core;
  core.lock();
  bool running = core.running;
  bool initialized = core.initialized;
  // The mainloop lock is given back before the capture mutex is taken. initialize_core takes the
  // two nested, mainloop lock first, so code that needs both must never take them the other way
  // round.
  core.unlock();
  if (!initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (running) return AUDCLNT_E_NOT_STOPPED;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  core.packets.clear();
  core.queued_frames = 0;
  // The map's entries stay and only their contents are replaced, so each sink input keeps its FIFO
  // and starts again with no samples.
  for (auto& [idx, f] : core.fifos) f = Fifo{};
  return S_OK;
}
HRESULT QV_COMCALL ac_set_event_handle(IAudioClient*, HANDLE) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_get_service(IAudioClient* self, const GUID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* obj = self_of<AudioClientObj>(self);
  obj->core->lock();
  bool initialized = obj->core->initialized;
  obj->core->unlock();
  if (!initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (!riid || !(*riid == IID_IAudioCaptureClient)) return E_NOINTERFACE;
  // The new object's count starts at 1, and that reference is the caller's. Each call makes a
  // separate capture client, but all of them share one core and so one packet queue and one
  // in_flight flag.
  auto* cc = new CaptureClientObj;
  cc->iface.lpVtbl = &kCaptureVtbl;
  cc->core = obj->core;
  *ppv = &cc->iface;
  return S_OK;
}

constexpr IAudioClientVtbl kAudioClientVtbl{AudioClientUnknown::query,
                                            AudioClientUnknown::add_ref,
                                            AudioClientUnknown::release,
                                            ac_initialize,
                                            ac_get_buffer_size,
                                            ac_get_latency,
                                            ac_get_padding,
                                            ac_is_format_supported,
                                            ac_get_mix_format,
                                            ac_get_device_period,
                                            ac_start,
                                            ac_stop,
                                            ac_reset,
                                            ac_set_event_handle,
                                            ac_get_service};

// The activation's operation: its result is set once, before the completion is called.
struct OperationObj {
  IActivateAudioInterfaceAsyncOperation iface;
  std::atomic<ULONG> refs{1};
  // Publishes hr and client, which are plain fields. The activation thread writes them first and
  // then stores true with release order, and op_get_result reads them only after an acquire load
  // has seen true.
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  IUnknown* client = nullptr;  // one reference, given back when the operation goes

  ~OperationObj() {
    if (client) client->lpVtbl->Release(client);
  }
};

using OperationUnknown = ComUnknown<OperationObj, IActivateAudioInterfaceAsyncOperation,
                                    &IID_IActivateAudioInterfaceAsyncOperation, &IID_IAgileObject>;

// The return value tells only whether the operation has finished. The outcome of the activation is
// in `result`, so a failed connection gives S_OK here with the error in `result` and a null
// interface. Each call that yields a client adds a reference for the caller to release.
HRESULT QV_COMCALL op_get_result(IActivateAudioInterfaceAsyncOperation* self, HRESULT* result, IUnknown** iface) {
  if (!result || !iface) return E_POINTER;
  auto* obj = self_of<OperationObj>(self);
  if (!obj->done.load(std::memory_order_acquire)) return hresult(0x8000000E);  // E_ILLEGAL_METHOD_CALL
  *result = obj->hr;
  *iface = obj->client;
  if (obj->client) obj->client->lpVtbl->AddRef(obj->client);
  return S_OK;
}

constexpr IActivateAudioInterfaceAsyncOperationVtbl kOperationVtbl{OperationUnknown::query, OperationUnknown::add_ref,
                                                                   OperationUnknown::release, op_get_result};

// ---- the facility ----------------------------------------------------------------------------

thread_local int t_com_count = 0;
// The count and mode are kept per thread. The mode matters only while the count is above 0, so a
// thread that has balanced its calls may pick the other mode next time.
thread_local DWORD t_com_mode = 0;

class PulseProcessLoopback : public ProcessLoopback {
 public:
  explicit PulseProcessLoopback(PulseLoopbackOptions options) : options_(std::move(options)) {}

  // Answers by really connecting to the server and tearing the connection down again, so a call
  // may block for up to support_timeout_sec.
  bool IsProcessLoopbackSupported() override {
    Connection c;
    if (!connect_pulse(pulse_api(), options_.server, options_.support_timeout_sec, c)) return false;
    destroy_connection(c);
    return true;
  }

  HMODULE LoadLibraryW(LPCWSTR name) override {
    HMODULE h = stand_in_module(name);
    // Without a usable libpulse, mmdevapi is reported as not found, as on a system that lacks the
    // module. ole32 needs no sound library and still loads.
    if (h && h == stand_in_module(u"mmdevapi") && !pulse_api()) h = nullptr;
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
  }

  HRESULT CoInitializeEx(void*, DWORD coinit) override {
    if (coinit != COINIT_MULTITHREADED && coinit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
    if (t_com_count > 0 && t_com_mode != coinit) return RPC_E_CHANGED_MODE;
    t_com_mode = coinit;
    // The first call on a thread gets S_OK and nested ones with the same mode get S_FALSE. Both
    // raise the count, so each needs its own CoUninitialize.
    return t_com_count++ == 0 ? S_OK : S_FALSE;
  }

  void CoUninitialize() override {
    if (t_com_count > 0) --t_com_count;
  }

  // Checks the arguments on the calling thread and leaves the connecting to a daemon thread. S_OK
  // means only that the attempt has begun; its outcome comes through the handler and
  // op_get_result.
  HRESULT ActivateAudioInterfaceAsync(LPCWSTR path, const GUID* riid, const PROPVARIANT_BLOB* params,
                                      IActivateAudioInterfaceCompletionHandler* handler,
                                      IActivateAudioInterfaceAsyncOperation** operation) override {
    // Cleared first, so every early return leaves the caller with a null operation.
    if (operation) *operation = nullptr;
    if (!path || std::u16string_view(path) != VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK) return E_INVALIDARG;
    if (!riid || !(*riid == IID_IAudioClient)) return E_INVALIDARG;
    if (!params || params->vt != VT_BLOB || params->blob.cbSize != sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) ||
        !params->blob.pBlobData)
      return E_INVALIDARG;
    AUDIOCLIENT_ACTIVATION_PARAMS ap;
    // The size was checked to be exact, so the copy fills `ap` completely. Copying also avoids
    // assuming that the blob is aligned for the structure.
    std::memcpy(&ap, params->blob.pBlobData, sizeof ap);
    if (ap.ActivationType != AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK ||
        ap.ProcessLoopbackParams.ProcessLoopbackMode != PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE)
      return E_INVALIDARG;
    if (!handler || !operation) return E_POINTER;
    // The completion comes on our own thread, so the handler must say it may be called anywhere.
    void* agile = nullptr;
    if (handler->lpVtbl->QueryInterface(handler, &IID_IAgileObject, &agile) != S_OK || !agile) return E_INVALIDARG;
    handler->lpVtbl->Release(handler);
    // This reference belongs to the activation thread, which gives it back after
    // ActivateCompleted. The caller may drop its own as soon as this function returns.
    handler->lpVtbl->AddRef(handler);

    auto* op = new OperationObj;
    op->iface.lpVtbl = &kOperationVtbl;
    // Set before the thread starts, because the thread may finish and release before this function
    // returns. Whichever side releases last deletes the operation.
    op->refs.store(2);  // the caller's and the activation thread's
    *operation = &op->iface;
    // A target of 0 excludes nobody, since in_process_tree answers false for root 0.
    DWORD exclude = ap.ProcessLoopbackParams.TargetProcessId;
    PulseLoopbackOptions options = options_;
    // Everything is captured by value. The options are copied so that the thread does not depend
    // on this object still being there, and the two pointers are kept valid by the references
    // taken above.
    qv::spawn_daemon("qv-loopback-activate", [op, handler, exclude, options] {
      Connection c;
      if (connect_pulse(pulse_api(), options.server, options.connect_timeout_sec, c)) {
        auto* client = new AudioClientObj;
        client->iface.lpVtbl = &kAudioClientVtbl;
        client->core = make_core(c, exclude);
        // The client's initial reference passes to the operation, whose destructor releases it. A
        // caller that wants to keep the client holds the extra reference from op_get_result.
        op->client = reinterpret_cast<IUnknown*>(&client->iface);
        op->hr = S_OK;
      } else {
        op->hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
      }
      // Must come before ActivateCompleted, because a handler that asks for the result inside that
      // call would otherwise be told it is not ready.
      op->done.store(true, std::memory_order_release);
      handler->lpVtbl->ActivateCompleted(handler, &op->iface);
      handler->lpVtbl->Release(handler);
      OperationUnknown::release(&op->iface);
    });
    return S_OK;
  }

 private:
  PulseLoopbackOptions options_;
};

// ---- the exports ------------------------------------------------------------------------------

HRESULT QV_COMCALL export_co_initialize_ex(void* reserved, DWORD coinit) {
  return current_impl<ProcessLoopback>().CoInitializeEx(reserved, coinit);
}
void QV_COMCALL export_co_uninitialize() { current_impl<ProcessLoopback>().CoUninitialize(); }
HRESULT QV_COMCALL export_activate(LPCWSTR path, const GUID* riid, const PROPVARIANT_BLOB* params,
                                   IActivateAudioInterfaceCompletionHandler* handler,
                                   IActivateAudioInterfaceAsyncOperation** operation) {
  return current_impl<ProcessLoopback>().ActivateAudioInterfaceAsync(path, riid, params, handler, operation);
}

// Only the addresses of these two are used: they serve as module handles that are distinct and not
// null.
char g_ole32_token;
char g_mmdevapi_token;

std::string lower_ascii(LPCWSTR name) {
  std::string out;
  // Characters outside ASCII become '?', which occurs in no known module name, so they cannot
  // match by accident. The name must not be null.
  for (const WCHAR* p = name; *p; ++p) out += *p < 128 ? static_cast<char>(std::tolower(static_cast<int>(*p))) : '?';
  return out;
}

}  // namespace

HMODULE ProcessLoopback::stand_in_module(LPCWSTR name) {
  if (!name) return nullptr;
  std::string n = lower_ascii(name);
  // "OLE32.DLL" is lowered to "ole32.dll" and cut to "ole32". The length test also keeps the
  // subtraction from wrapping round on names shorter than the suffix.
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.resize(n.size() - 4);
  if (n == "ole32") return &g_ole32_token;
  if (n == "mmdevapi") return &g_mmdevapi_token;
  return nullptr;
}

// A name is found only in its own module, and its case must match exactly. Asking the ole32 handle
// for ActivateAudioInterfaceAsync gives null and sets ERROR_PROC_NOT_FOUND.
FARPROC ProcessLoopback::stand_in_export(HMODULE module, LPCSTR name) {
  FARPROC f = nullptr;
  std::string_view n = name ? name : "";
  if (module == &g_ole32_token && n == "CoInitializeEx") f = reinterpret_cast<FARPROC>(&export_co_initialize_ex);
  if (module == &g_ole32_token && n == "CoUninitialize") f = reinterpret_cast<FARPROC>(&export_co_uninitialize);
  if (module == &g_mmdevapi_token && n == "ActivateAudioInterfaceAsync") f = reinterpret_cast<FARPROC>(&export_activate);
  if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
  return f;
}

template <>
std::atomic<ProcessLoopback*>& override_slot<ProcessLoopback>() {
  // A local static is built on first use, so the slot is ready even when another file's static
  // initializer asks for it.
  static std::atomic<ProcessLoopback*> slot{nullptr};
  return slot;
}

template <>
ProcessLoopback& default_impl<ProcessLoopback>() {
  static ProcessLoopback* impl = make_pulse_process_loopback({}).release();  // never destroyed
  return *impl;
}

bool IsProcessLoopbackSupported() {
  // An exception during the probe counts as not supported, so callers need to handle only a yes or
  // no.
  try {
    return current_impl<ProcessLoopback>().IsProcessLoopbackSupported();
  } catch (...) {
    return false;
  }
}
HMODULE LoadLibraryW(LPCWSTR name) { return current_impl<ProcessLoopback>().LoadLibraryW(name); }
FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return current_impl<ProcessLoopback>().GetProcAddress(module, name); }

std::unique_ptr<ProcessLoopback> make_pulse_process_loopback(PulseLoopbackOptions options) {
  return std::make_unique<PulseProcessLoopback>(std::move(options));
}

int live_pulse_audio_clients() { return g_live_clients.load(); }

}  // namespace qv::win
