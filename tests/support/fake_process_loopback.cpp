/*
 * Scripted process-loopback audio built from hand-made COM objects, each a vtable pointer, a
 * reference count and a pointer back to the fake. Activation makes an operation and completes it
 * inside the call, on a thread, or not at all; the operation yields an audio client, the client a
 * capture client, and that one serves the packet queue. The interface functions only forward to
 * the fake, which holds the scripted results and the counters. The fake must outlive the objects
 * it hands out, since releasing them touches its counters.
 */
#include "support/fake_process_loopback.h"

#include <chrono>
#include <cstring>

namespace qv::test {

using namespace qv::win;

// One layout serves operation, audio client and capture client; only the vtable tells them apart.
struct FakeProcessLoopback::Object {
  const void* lpVtbl;  // first: the interface pointer is the object's address
  std::atomic<int> refs{1};
  FakeProcessLoopback* world;
};

namespace {

using Object = FakeProcessLoopback::Object;

Object* obj(void* self) { return static_cast<Object*>(self); }

// The new object starts with one reference, which belongs to whoever receives the pointer and must
// be given back through Release.
Object* make_object(FakeProcessLoopback* world, const void* vtbl) {
  world->live_objects.fetch_add(1);
  return new Object{vtbl, {1}, world};
}

ULONG add_ref(void* self) { return static_cast<ULONG>(obj(self)->refs.fetch_add(1) + 1); }

ULONG release(void* self) {
  Object* o = obj(self);
  // fetch_sub gives the count before the drop. At 2 the object lives on and 1 is returned; at 1
  // this was the last reference and the object is deleted.
  int before = o->refs.fetch_sub(1);
  if (before <= 0) {
    o->world->over_releases.fetch_add(1);
    return 0;
  }
  if (before == 1) {
    // Has to come before the delete, as the fake is reached through the object.
    o->world->live_objects.fetch_sub(1);
    delete o;
  }
  return static_cast<ULONG>(before - 1);
}

HRESULT no_interface(void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOINTERFACE;
}

// ---- capture client ----
HRESULT QV_COMCALL cc_qi(IAudioCaptureClient*, const GUID*, void** ppv) { return no_interface(ppv); }
ULONG QV_COMCALL cc_addref(IAudioCaptureClient* s) { return add_ref(s); }
ULONG QV_COMCALL cc_release(IAudioCaptureClient* s) { return release(s); }
HRESULT QV_COMCALL cc_get_buffer(IAudioCaptureClient* s, BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) {
  return obj(s)->world->get_buffer(data, frames, flags);
}
HRESULT QV_COMCALL cc_release_buffer(IAudioCaptureClient* s, UINT32 frames) { return obj(s)->world->release_buffer(frames); }
HRESULT QV_COMCALL cc_next(IAudioCaptureClient* s, UINT32* frames) { return obj(s)->world->next_packet_size(frames); }
// Filled by position, so the order must match the slots declared in the vtable struct.
constexpr IAudioCaptureClientVtbl kCapture{cc_qi, cc_addref, cc_release, cc_get_buffer, cc_release_buffer, cc_next};

// ---- audio client ----
HRESULT QV_COMCALL ac_qi(IAudioClient*, const GUID*, void** ppv) { return no_interface(ppv); }
ULONG QV_COMCALL ac_addref(IAudioClient* s) { return add_ref(s); }
ULONG QV_COMCALL ac_release(IAudioClient* s) { return release(s); }
// The arguments are recorded before the scripted result is fetched, so failed attempts are kept
// too. The format is copied because the pointer belongs to the caller; a null one leaves the
// record's default.
HRESULT QV_COMCALL ac_initialize(IAudioClient* s, DWORD mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME period,
                                 const WAVEFORMATEX* format, const GUID* session) {
  FakeInitializeCall call;
  call.share_mode = mode;
  call.flags = flags;
  call.buffer_duration = duration;
  call.periodicity = period;
  if (format) call.format = *format;
  call.session_null = session == nullptr;
  obj(s)->world->record_initialize(call);
  return obj(s)->world->next_initialize_result();
}
// Fills both vtable slots that take a single UINT32 output.
HRESULT QV_COMCALL ac_u32(IAudioClient*, UINT32*) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_time(IAudioClient*, REFERENCE_TIME*) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_is_supported(IAudioClient*, DWORD, const WAVEFORMATEX*, WAVEFORMATEX**) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_mix(IAudioClient*, WAVEFORMATEX**) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_period(IAudioClient*, REFERENCE_TIME*, REFERENCE_TIME*) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_start(IAudioClient* s) {
  obj(s)->world->start_calls.fetch_add(1);
  return obj(s)->world->start_result;
}
HRESULT QV_COMCALL ac_stop(IAudioClient* s) {
  obj(s)->world->stop_calls.fetch_add(1);
  return obj(s)->world->stop_result;
}
HRESULT QV_COMCALL ac_reset(IAudioClient*) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_event(IAudioClient*, HANDLE) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_get_service(IAudioClient* s, const GUID* riid, void** ppv) {
  FakeProcessLoopback* w = obj(s)->world;
  *ppv = nullptr;
  if (!riid || !(*riid == IID_IAudioCaptureClient)) return E_NOINTERFACE;
  // Object and result are scripted separately, so a test can pair success with a null client, or a
  // failure code with a client.
  if (w->deliver_capture_client) *ppv = make_object(w, &kCapture);
  return w->get_service_result;
}
constexpr IAudioClientVtbl kClient{ac_qi,   ac_addref, ac_release, ac_initialize, ac_u32,   ac_time,
                                   ac_u32,  ac_is_supported, ac_mix, ac_period,   ac_start, ac_stop,
                                   ac_reset, ac_event, ac_get_service};

// ---- operation ----
HRESULT QV_COMCALL op_qi(IActivateAudioInterfaceAsyncOperation*, const GUID*, void** ppv) { return no_interface(ppv); }
ULONG QV_COMCALL op_addref(IActivateAudioInterfaceAsyncOperation* s) { return add_ref(s); }
ULONG QV_COMCALL op_release(IActivateAudioInterfaceAsyncOperation* s) { return release(s); }
// Scripts three separate failures: the call itself fails and leaves the outputs unwritten, the
// call works but reports a failed activation, or both succeed and the client is null.
HRESULT QV_COMCALL op_result(IActivateAudioInterfaceAsyncOperation* s, HRESULT* hr, IUnknown** iface) {
  FakeProcessLoopback* w = obj(s)->world;
  if (w->get_activate_result_call != S_OK) return w->get_activate_result_call;
  *hr = w->activation_result;
  *iface = w->deliver_client ? reinterpret_cast<IUnknown*>(make_object(w, &kClient)) : nullptr;
  return S_OK;
}
constexpr IActivateAudioInterfaceAsyncOperationVtbl kOperation{op_qi, op_addref, op_release, op_result};

void sleep_sec(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace

FakeProcessLoopback::~FakeProcessLoopback() {
  // Threads are joined first, since they still use this object and their handlers. Then the
  // references parked by activations that never complete are given back.
  for (auto& t : threads_) t.join();
  for (auto* h : held_handlers_) {
    h->lpVtbl->Release(h);
    handler_refs_released.fetch_add(1);
  }
  for (auto* o : held_operations_) release(o);
}

void FakeProcessLoopback::push_packet(FakePacket packet) {
  std::lock_guard<std::mutex> lock(mu_);
  packets_.push_back(std::move(packet));
}

// Polls every 2 ms and returns the same way on quiet or timeout. Activations that never complete
// are not counted as pending, so they do not hold it up.
void FakeProcessLoopback::wait_quiet(double timeout_sec) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
  while (pending_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<FakeInitializeCall> FakeProcessLoopback::initialize_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return initialize_calls_;
}

std::vector<uint32_t> FakeProcessLoopback::release_buffer_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return release_buffer_calls_;
}

bool FakeProcessLoopback::IsProcessLoopbackSupported() {
  support_calls.fetch_add(1);
  return supported;
}

HMODULE FakeProcessLoopback::LoadLibraryW(LPCWSTR name) {
  load_library_calls.fetch_add(1);
  HMODULE h = stand_in_module(name);
  if (h == stand_in_module(u"ole32") && fail_load_ole32) h = nullptr;
  if (h == stand_in_module(u"mmdevapi") && fail_load_mmdevapi) h = nullptr;
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
}

HRESULT FakeProcessLoopback::CoInitializeEx(void*, DWORD) {
  co_initialize_calls.fetch_add(1);
  return co_initialize_result;
}

void FakeProcessLoopback::CoUninitialize() { co_uninitialize_calls.fetch_add(1); }

HRESULT FakeProcessLoopback::ActivateAudioInterfaceAsync(LPCWSTR, const GUID*, const PROPVARIANT_BLOB* params,
                                                         IActivateAudioInterfaceCompletionHandler* handler,
                                                         IActivateAudioInterfaceAsyncOperation** operation) {
  activate_calls.fetch_add(1);
  if (params && params->blob.pBlobData) {
    AUDIOCLIENT_ACTIVATION_PARAMS ap;
    // The blob is raw bytes, so it is copied into a typed struct; it must hold at least that many
    // bytes.
    std::memcpy(&ap, params->blob.pBlobData, sizeof ap);
    seen_exclude_pid.store(ap.ProcessLoopbackParams.TargetProcessId);
    seen_mode.store(ap.ProcessLoopbackParams.ProcessLoopbackMode);
  }
  // Handed out before activate_result is looked at, so a failing call may still give the caller an
  // operation to release.
  Object* op = hand_out_operation ? make_object(this, &kOperation) : nullptr;
  *operation = reinterpret_cast<IActivateAudioInterfaceAsyncOperation*>(op);
  if (activate_result != S_OK) return activate_result;

  // As the system does: check the handler is agile, keep one reference until the end.
  void* agile = nullptr;
  if (handler->lpVtbl->QueryInterface(handler, &IID_IAgileObject, &agile) == S_OK) {
    // A successful query adds a reference, which is dropped at once; both counters rise by one so
    // that taken and released still balance.
    handler_refs_taken.fetch_add(1);
    handler->lpVtbl->Release(handler);
    handler_refs_released.fetch_add(1);
  }
  handler->lpVtbl->AddRef(handler);
  handler_refs_taken.fetch_add(1);
  Object* mine = nullptr;
  if (op) {
    // The operation now has two references, one for the caller and one for the completion, so the
    // caller may release its own while the callback is pending.
    add_ref(op);
    mine = op;
  }
  switch (completion) {
    case Completion::before_return:
      pending_.fetch_add(1);
      // Runs the callback on the caller's thread before this function returns, though the
      // operation pointer is already written.
      complete(handler, mine);
      break;
    case Completion::after_return: {
      // Raised before the thread starts, so wait_quiet cannot see zero between launch and
      // completion.
      pending_.fetch_add(1);
      std::lock_guard<std::mutex> lock(mu_);
      threads_.emplace_back([this, handler, mine] {
        sleep_sec(completion_delay_sec);
        complete(handler, mine);
      });
      break;
    }
    case Completion::never: {
      std::lock_guard<std::mutex> lock(mu_);
      // Both references are parked until the destructor, as an activation still in flight would
      // hold them.
      held_handlers_.push_back(handler);
      if (mine) held_operations_.push_back(mine);
      break;
    }
  }
  return S_OK;
}

void FakeProcessLoopback::complete(IActivateAudioInterfaceCompletionHandler* handler, Object* op) {
  auto* op_iface = reinterpret_cast<IActivateAudioInterfaceAsyncOperation*>(op);
  // Passing null changes only what the handler sees; the operation's reference is still released
  // below.
  HRESULT r = handler->lpVtbl->ActivateCompleted(handler, pass_null_operation ? nullptr : op_iface);
  last_handler_result_ok.store(r == S_OK);
  completions.fetch_add(1);
  // Keeps the handler's reference alive for a while after the callback, so a test can let its
  // owner go first.
  sleep_sec(release_delay_sec);
  handler->lpVtbl->Release(handler);
  handler_refs_released.fetch_add(1);
  if (op) release(op);
  // Lowered last, so wait_quiet returns on quiet only when the references are back.
  pending_.fetch_sub(1);
}

void FakeProcessLoopback::record_initialize(const FakeInitializeCall& call) {
  std::lock_guard<std::mutex> lock(mu_);
  initialize_calls_.push_back(call);
}

HRESULT FakeProcessLoopback::next_initialize_result() {
  std::lock_guard<std::mutex> lock(mu_);
  if (initialize_results.empty()) return S_OK;
  // The last entry repeats once the list is used up: with two entries, attempt 0 gets the first
  // and attempts 1, 2 and later get the second.
  size_t i = std::min(initialize_attempt_++, initialize_results.size() - 1);
  return initialize_results[i];
}

HRESULT FakeProcessLoopback::next_packet_size(uint32_t* frames) {
  next_packet_calls.fetch_add(1);
  std::lock_guard<std::mutex> lock(mu_);
  if (next_packet_result != S_OK) return next_packet_result;
  *frames = 0;
  if (!packets_.empty()) {
    // A next_size of 0 or more replaces the announced size, so it can disagree with the buffer:
    // next_size 0 with 480 frames announces 0 while get_buffer hands out 480. A negative one
    // announces the real count.
    const FakePacket& p = packets_.front();
    *frames = p.next_size >= 0 ? static_cast<uint32_t>(p.next_size) : p.frames;
  }
  return S_OK;
}

HRESULT FakeProcessLoopback::get_buffer(uint8_t** data, uint32_t* frames, uint32_t* flags) {
  get_buffer_calls.fetch_add(1);
  std::lock_guard<std::mutex> lock(mu_);
  // The index starts at 0 and advances on every call, so a value of 2 fails the third call only. A
  // failure leaves the packet queued.
  if (get_buffer_index_++ == get_buffer_fails_at) return get_buffer_failure;
  if (packets_.empty()) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  // The packet stays in the queue and the caller gets a pointer into it, valid until
  // release_buffer removes it.
  FakePacket& p = packets_.front();
  *data = p.null_data ? nullptr : reinterpret_cast<uint8_t*>(p.data.data());
  *frames = p.frames;
  *flags = p.flags;
  return S_OK;
}

HRESULT FakeProcessLoopback::release_buffer(uint32_t frames) {
  std::lock_guard<std::mutex> lock(mu_);
  release_buffer_calls_.push_back(frames);
  // Drops the whole front packet whatever the frame count; the count is only recorded.
  if (!packets_.empty()) packets_.pop_front();
  return S_OK;
}

}  // namespace qv::test
