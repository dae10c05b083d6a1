#pragma once
// A scripted process-loopback world for tests, installed with ScopedProcessLoopbackOverride:
// every call's answer, when (and whether) the completion comes, the packets the capture
// client hands out. Its COM objects count their references and are freed at 0, so a
// use after release shows under AddressSanitizer; the counters say who called what.
// Set the script before the stream is made; read the counters after wait_quiet().
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_loopback.h"

namespace qv::test {

struct FakePacket {
  uint32_t frames = 0;
  uint32_t flags = 0;
  std::string data;        // frames * bytes per frame; ignored when null_data
  bool null_data = false;  // GetBuffer hands out a null address
  int64_t next_size = -1;  // what GetNextPacketSize reports; -1: `frames`
};

struct FakeInitializeCall {
  uint32_t share_mode = 0;
  uint32_t flags = 0;
  int64_t buffer_duration = 0;
  int64_t periodicity = 0;
  qv::win::WAVEFORMATEX format{};
  bool session_null = true;
};

class FakeProcessLoopback : public qv::win::ProcessLoopback {
 public:
  using HRESULT = qv::win::HRESULT;
  enum class Completion { before_return, after_return, never };

  // ---- script ----
  bool supported = true;
  bool fail_load_ole32 = false;
  bool fail_load_mmdevapi = false;
  HRESULT co_initialize_result = qv::win::S_OK;
  HRESULT activate_result = qv::win::S_OK;
  bool hand_out_operation = true;
  Completion completion = Completion::before_return;
  double completion_delay_sec = 0.0;  // after_return: wait before ActivateCompleted
  double release_delay_sec = 0.0;     // wait between ActivateCompleted and the handler's Release
  bool pass_null_operation = false;   // ActivateCompleted(handler, null): the handler's own failure
  HRESULT get_activate_result_call = qv::win::S_OK;
  HRESULT activation_result = qv::win::S_OK;
  bool deliver_client = true;
  std::vector<HRESULT> initialize_results{qv::win::S_OK};  // per attempt; the last one repeats
  HRESULT get_service_result = qv::win::S_OK;
  bool deliver_capture_client = true;
  HRESULT start_result = qv::win::S_OK;
  HRESULT stop_result = qv::win::S_OK;
  HRESULT next_packet_result = qv::win::S_OK;
  int get_buffer_fails_at = -1;  // 0-based GetBuffer call that fails; -1: none
  HRESULT get_buffer_failure = qv::win::E_FAIL;

  FakeProcessLoopback() = default;
  ~FakeProcessLoopback() override;  // waits for its threads, then gives back what it still holds
  FakeProcessLoopback(const FakeProcessLoopback&) = delete;
  FakeProcessLoopback& operator=(const FakeProcessLoopback&) = delete;

  void push_packet(FakePacket packet);
  // Waits until no scripted completion is pending or running.
  void wait_quiet(double timeout_sec = 10.0);

  // ---- record ----
  std::atomic<int> support_calls{0};
  std::atomic<int> load_library_calls{0};
  std::atomic<int> co_initialize_calls{0};
  std::atomic<int> co_uninitialize_calls{0};
  std::atomic<int> activate_calls{0};
  std::atomic<int> completions{0};
  std::atomic<int> handler_refs_taken{0};     // successful QueryInterface + AddRef
  std::atomic<int> handler_refs_released{0};  // Release
  std::atomic<int> start_calls{0};
  std::atomic<int> stop_calls{0};
  std::atomic<int> get_buffer_calls{0};
  std::atomic<int> next_packet_calls{0};
  std::atomic<int> live_objects{0};    // operation, audio and capture clients not yet freed
  std::atomic<int> over_releases{0};   // a Release on an object already at 0
  std::atomic<uint32_t> seen_exclude_pid{0xFFFFFFFF};
  std::atomic<uint32_t> seen_mode{0};
  std::atomic<bool> last_handler_result_ok{false};

  std::vector<FakeInitializeCall> initialize_calls() const;
  std::vector<uint32_t> release_buffer_calls() const;

  // ---- the facility ----
  bool IsProcessLoopbackSupported() override;
  qv::win::HMODULE LoadLibraryW(qv::win::LPCWSTR name) override;
  HRESULT CoInitializeEx(void* reserved, qv::win::DWORD coinit) override;
  void CoUninitialize() override;
  HRESULT ActivateAudioInterfaceAsync(qv::win::LPCWSTR device_path, const qv::win::GUID* riid,
                                      const qv::win::PROPVARIANT_BLOB* params,
                                      qv::win::IActivateAudioInterfaceCompletionHandler* handler,
                                      qv::win::IActivateAudioInterfaceAsyncOperation** operation) override;

  // Used by the fake objects.
  struct Object;
  void record_initialize(const FakeInitializeCall& call);
  HRESULT next_initialize_result();
  HRESULT next_packet_size(uint32_t* frames);
  HRESULT get_buffer(uint8_t** data, uint32_t* frames, uint32_t* flags);
  HRESULT release_buffer(uint32_t frames);

 private:
  void complete(qv::win::IActivateAudioInterfaceCompletionHandler* handler, Object* op);

  mutable std::mutex mu_;
  std::vector<FakeInitializeCall> initialize_calls_;
  std::vector<uint32_t> release_buffer_calls_;
  std::deque<FakePacket> packets_;
  size_t initialize_attempt_ = 0;
  int get_buffer_index_ = 0;
  std::vector<std::thread> threads_;
  std::vector<qv::win::IActivateAudioInterfaceCompletionHandler*> held_handlers_;  // never completed
  std::vector<Object*> held_operations_;
  std::atomic<int> pending_{0};
};

}  // namespace qv::test
