#pragma once
// WASAPI process-loopback stand-in: the records, codes and COM method tables of the
// activation, and two stand-in system modules reached through LoadLibraryW/GetProcAddress:
// "ole32" (CoInitializeEx, CoUninitialize; per-thread counts) and "mmdevapi"
// (ActivateAudioInterfaceAsync). The default realises the audio client on PulseAudio: one
// monitor stream per playing application, leaving out one process tree, mixed to PCM16.
// libpulse is opened with dlopen when "mmdevapi" is loaded, so nothing links it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/stand_in.h"
#include "platform/win_base.h"

// The COM method calling convention (stdcall on 32-bit Windows; the platform default here).
#if defined(_WIN32)
#define QV_COMCALL __stdcall
#else
#define QV_COMCALL
#endif

namespace qv::win {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using REFERENCE_TIME = int64_t;
using HMODULE = void*;
using LPCSTR = const char*;
using FARPROC = void (*)();

constexpr HRESULT hresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106);
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = hresult(0x88890001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = hresult(0x88890002);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = hresult(0x88890004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = hresult(0x88890005);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = hresult(0x88890007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = hresult(0x88890008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = hresult(0x88890009);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = hresult(0x88890010);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = hresult(0x08890001);

inline constexpr DWORD COINIT_MULTITHREADED = 0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 2;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint16_t VT_BLOB = 65;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr DWORD AUDCLNT_SHAREMODE_SHARED = 0;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1;
inline constexpr DWORD PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1;
inline constexpr std::u16string_view VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK = u"VAD\\Process_Loopback";

// An interface identifier (the system's GUID).
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // "{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}": 32 hex digits, either case; hyphens and braces
  // are skipped. Anything else, or another digit count, is std::invalid_argument.
  static constexpr GUID from_str(std::string_view text) {
    uint8_t b[16]{};
    size_t digits = 0;
    for (char c : text) {
      if (c == '-' || c == '{' || c == '}') continue;
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) throw std::invalid_argument("not a GUID: unexpected character");
      if (digits >= 32) throw std::invalid_argument("not a GUID: more than 32 hex digits");
      b[digits / 2] = static_cast<uint8_t>(b[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
      ++digits;
    }
    if (digits != 32) throw std::invalid_argument("not a GUID: fewer than 32 hex digits");
    GUID g{};
    g.Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
    g.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    g.Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
  }

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);

inline constexpr GUID IID_IUnknown = GUID::from_str("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IAgileObject = GUID::from_str("{94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}");
inline constexpr GUID IID_IActivateAudioInterfaceCompletionHandler = GUID::from_str("{41D949AB-9862-444A-80F6-C261334DA5EB}");
inline constexpr GUID IID_IActivateAudioInterfaceAsyncOperation = GUID::from_str("{72A22D78-CDE4-431D-B8CC-843A71199B6D}");
inline constexpr GUID IID_IAudioClient = GUID::from_str("{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}");
inline constexpr GUID IID_IAudioCaptureClient = GUID::from_str("{C8ADBD64-E71E-48a0-A4DE-185C395CD317}");
static_assert(IID_IAudioClient.Data1 == 0x1CB9AD4C && IID_IAudioClient.Data2 == 0xDBFA && IID_IAudioClient.Data3 == 0x4C32 &&
              IID_IAudioClient.Data4[0] == 0xB1 && IID_IAudioClient.Data4[7] == 0xB2);
static_assert(IID_IUnknown.Data1 == 0 && IID_IUnknown.Data4[0] == 0xC0 && IID_IUnknown.Data4[7] == 0x46);
static_assert(IID_IAgileObject.Data1 == 0x94EA2B94 && IID_IAgileObject.Data4[7] == 0x90);
static_assert(IID_IAudioCaptureClient.Data2 == 0xE71E && IID_IAudioCaptureClient.Data3 == 0x48A0);
static_assert(!(IID_IAudioClient == IID_IAudioCaptureClient));

struct AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS {
  DWORD TargetProcessId;
  DWORD ProcessLoopbackMode;
};
static_assert(sizeof(AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS) == 8 &&
              offsetof(AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS, ProcessLoopbackMode) == 4);

struct AUDIOCLIENT_ACTIVATION_PARAMS {
  DWORD ActivationType;
  AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS ProcessLoopbackParams;
};
static_assert(sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) == 12 && offsetof(AUDIOCLIENT_ACTIVATION_PARAMS, ProcessLoopbackParams) == 4);

struct BLOB {
  DWORD cbSize;
  void* pBlobData;
};
static_assert(sizeof(BLOB) == 16 && offsetof(BLOB, pBlobData) == 8);

// PROPVARIANT reduced to its blob member.
struct PROPVARIANT_BLOB {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  BLOB blob;
};
static_assert(sizeof(PROPVARIANT_BLOB) == 24 && offsetof(PROPVARIANT_BLOB, blob) == 8 &&
              offsetof(PROPVARIANT_BLOB, blob) + offsetof(BLOB, pBlobData) == 16);

// Natural alignment as the system describes it; the fields end at byte 18.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2 && offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
              offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 && offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
              offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) + 2 == 18);

// COM objects as the system sees them: the first word of an object is its method table.
struct IUnknown;
struct IUnknownVtbl {
  HRESULT(QV_COMCALL* QueryInterface)(IUnknown* self, const GUID* riid, void** ppv);
  ULONG(QV_COMCALL* AddRef)(IUnknown* self);
  ULONG(QV_COMCALL* Release)(IUnknown* self);
};
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

struct IActivateAudioInterfaceAsyncOperation;
struct IActivateAudioInterfaceCompletionHandler;
struct IActivateAudioInterfaceCompletionHandlerVtbl {
  HRESULT(QV_COMCALL* QueryInterface)(IActivateAudioInterfaceCompletionHandler* self, const GUID* riid, void** ppv);
  ULONG(QV_COMCALL* AddRef)(IActivateAudioInterfaceCompletionHandler* self);
  ULONG(QV_COMCALL* Release)(IActivateAudioInterfaceCompletionHandler* self);
  HRESULT(QV_COMCALL* ActivateCompleted)(IActivateAudioInterfaceCompletionHandler* self,
                                         IActivateAudioInterfaceAsyncOperation* operation);
};
struct IActivateAudioInterfaceCompletionHandler {
  const IActivateAudioInterfaceCompletionHandlerVtbl* lpVtbl;
};

struct IActivateAudioInterfaceAsyncOperationVtbl {
  HRESULT(QV_COMCALL* QueryInterface)(IActivateAudioInterfaceAsyncOperation* self, const GUID* riid, void** ppv);
  ULONG(QV_COMCALL* AddRef)(IActivateAudioInterfaceAsyncOperation* self);
  ULONG(QV_COMCALL* Release)(IActivateAudioInterfaceAsyncOperation* self);
  HRESULT(QV_COMCALL* GetActivateResult)(IActivateAudioInterfaceAsyncOperation* self, HRESULT* activate_result,
                                         IUnknown** activated_interface);
};
struct IActivateAudioInterfaceAsyncOperation {
  const IActivateAudioInterfaceAsyncOperationVtbl* lpVtbl;
};

struct IAudioClient;
struct IAudioClientVtbl {
  HRESULT(QV_COMCALL* QueryInterface)(IAudioClient* self, const GUID* riid, void** ppv);
  ULONG(QV_COMCALL* AddRef)(IAudioClient* self);
  ULONG(QV_COMCALL* Release)(IAudioClient* self);
  HRESULT(QV_COMCALL* Initialize)(IAudioClient* self, DWORD share_mode, DWORD stream_flags, REFERENCE_TIME buffer_duration,
                                  REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID* session);
  HRESULT(QV_COMCALL* GetBufferSize)(IAudioClient* self, UINT32* frames);
  HRESULT(QV_COMCALL* GetStreamLatency)(IAudioClient* self, REFERENCE_TIME* latency);
  HRESULT(QV_COMCALL* GetCurrentPadding)(IAudioClient* self, UINT32* frames);
  HRESULT(QV_COMCALL* IsFormatSupported)(IAudioClient* self, DWORD share_mode, const WAVEFORMATEX* format,
                                         WAVEFORMATEX** closest);
  HRESULT(QV_COMCALL* GetMixFormat)(IAudioClient* self, WAVEFORMATEX** format);
  HRESULT(QV_COMCALL* GetDevicePeriod)(IAudioClient* self, REFERENCE_TIME* default_period, REFERENCE_TIME* min_period);
  HRESULT(QV_COMCALL* Start)(IAudioClient* self);
  HRESULT(QV_COMCALL* Stop)(IAudioClient* self);
  HRESULT(QV_COMCALL* Reset)(IAudioClient* self);
  HRESULT(QV_COMCALL* SetEventHandle)(IAudioClient* self, HANDLE event);
  HRESULT(QV_COMCALL* GetService)(IAudioClient* self, const GUID* riid, void** ppv);
};
struct IAudioClient {
  const IAudioClientVtbl* lpVtbl;
};

struct IAudioCaptureClient;
struct IAudioCaptureClientVtbl {
  HRESULT(QV_COMCALL* QueryInterface)(IAudioCaptureClient* self, const GUID* riid, void** ppv);
  ULONG(QV_COMCALL* AddRef)(IAudioCaptureClient* self);
  ULONG(QV_COMCALL* Release)(IAudioCaptureClient* self);
  HRESULT(QV_COMCALL* GetBuffer)(IAudioCaptureClient* self, BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                                 UINT64* qpc_position);
  HRESULT(QV_COMCALL* ReleaseBuffer)(IAudioCaptureClient* self, UINT32 frames);
  HRESULT(QV_COMCALL* GetNextPacketSize)(IAudioCaptureClient* self, UINT32* frames);
};
struct IAudioCaptureClient {
  const IAudioCaptureClientVtbl* lpVtbl;
};

// The exports of the two stand-in modules, as GetProcAddress hands them out.
using CoInitializeEx_fn = HRESULT(QV_COMCALL*)(void* reserved, DWORD coinit);
using CoUninitialize_fn = void(QV_COMCALL*)();
using ActivateAudioInterfaceAsync_fn = HRESULT(QV_COMCALL*)(LPCWSTR device_path, const GUID* riid,
                                                            const PROPVARIANT_BLOB* params,
                                                            IActivateAudioInterfaceCompletionHandler* handler,
                                                            IActivateAudioInterfaceAsyncOperation** operation);

// The facility. The exported functions GetProcAddress answers forward to the current
// implementation's methods, so a test's fake sees every call while its override is in place.
class ProcessLoopback {
 public:
  virtual ~ProcessLoopback() = default;
  // Whether an activation can succeed here now (the sound server answers).
  virtual bool IsProcessLoopbackSupported() = 0;
  // "ole32" and "mmdevapi" (any case, ".dll" optional); null with ERROR_MOD_NOT_FOUND otherwise.
  virtual HMODULE LoadLibraryW(LPCWSTR name) = 0;
  // The module's export, or null with ERROR_PROC_NOT_FOUND.
  virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return stand_in_export(module, name); }

  virtual HRESULT CoInitializeEx(void* reserved, DWORD coinit) = 0;
  virtual void CoUninitialize() = 0;
  virtual HRESULT ActivateAudioInterfaceAsync(LPCWSTR device_path, const GUID* riid, const PROPVARIANT_BLOB* params,
                                              IActivateAudioInterfaceCompletionHandler* handler,
                                              IActivateAudioInterfaceAsyncOperation** operation) = 0;

 protected:
  // The handles of the two modules (fixed tokens) and their exports.
  static HMODULE stand_in_module(LPCWSTR name);
  static FARPROC stand_in_export(HMODULE module, LPCSTR name);
};

template <>
std::atomic<ProcessLoopback*>& override_slot<ProcessLoopback>();
template <>
ProcessLoopback& default_impl<ProcessLoopback>();
using ScopedProcessLoopbackOverride = ScopedOverride<ProcessLoopback>;

bool IsProcessLoopbackSupported();
HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// The PulseAudio realisation, for the default and for tests that need another server or limit.
struct PulseLoopbackOptions {
  std::string server;                // empty: libpulse's own choice (PULSE_SERVER, the session's server)
  double connect_timeout_sec = 10.0;  // the activation's connection to the server
  double support_timeout_sec = 0.5;   // the support check's connection
};
std::unique_ptr<ProcessLoopback> make_pulse_process_loopback(PulseLoopbackOptions options);

// Audio clients of the PulseAudio realisation not yet torn down (for tests).
int live_pulse_audio_clients();

}  // namespace qv::win
