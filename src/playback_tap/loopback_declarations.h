/*
 * Supplies what the activation and stream code needs to drive COM interfaces by hand. For outgoing
 * calls, a slot constant indexes the table read from an interface pointer, and the entry is cast
 * to the matching function type with the interface as first argument. For incoming calls,
 * HandlerObj and HandlerVTable form an object the system can call back, and iid_image yields the
 * bytes its QueryInterface compares. The static_asserts stop the build when a value or size drifts
 * from the platform's. Nothing here holds mutable state, so no call order applies.
 */
#pragma once
// The module's own view of the process-loopback interfaces: constants, the two stream-flag
// words, the exchanged records (aliases of the platform's, whose layouts are checked there),
// the interface identifiers, and the completion handler's prototypes and records.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/process_loopback.h"

namespace qv::playback_tap::detail {

using qv::win::HRESULT;
using qv::win::ULONG;

// Inclusive lower bound for windows_build_supported: build 20348 is accepted, 20347 is refused.
inline constexpr int64_t WIN11_MIN_BUILD = 20348;
inline constexpr uint32_t AUDCLNT_SHAREMODE_SHARED = qv::win::AUDCLNT_SHAREMODE_SHARED;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = qv::win::AUDCLNT_STREAMFLAGS_LOOPBACK;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = qv::win::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = qv::win::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = qv::win::AUDCLNT_BUFFERFLAGS_SILENT;
inline constexpr std::u16string_view VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK = qv::win::VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK;
inline constexpr uint32_t PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE =
    qv::win::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
inline constexpr uint32_t AUDIOCLNT_ACTIVATION_TYPE_PROCESS_LOOPBACK = qv::win::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;

// The numbers are spelled out because the constants above are aliases; comparing them with their
// platform names would hold whatever the values were.
static_assert(AUDCLNT_SHAREMODE_SHARED == 0 && AUDCLNT_STREAMFLAGS_LOOPBACK == 131072 &&
              AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM == 2147483648u && AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY == 134217728 &&
              AUDCLNT_BUFFERFLAGS_SILENT == 2 && PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE == 1 &&
              AUDIOCLNT_ACTIVATION_TYPE_PROCESS_LOOPBACK == 1);
// The view's length leaves out any terminator, so code that needs a C string must first copy it
// into a std::u16string, as the activation does.
static_assert(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK.size() == 20);

// Initialize's first attempt asks for default-quality rate conversion; the second does not.
inline constexpr uint32_t STREAM_FLAGS_FIRST_ATTEMPT =
    AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
inline constexpr uint32_t STREAM_FLAGS_SECOND_ATTEMPT = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
// Worked out: 0x00020000 | 0x80000000 gives 0x80020000 for the second attempt, and adding
// 0x08000000 gives 0x88020000 for the first. The retry thus still asks for PCM conversion and
// drops only the quality flag.
static_assert(STREAM_FLAGS_FIRST_ATTEMPT == 0x88020000u && STREAM_FLAGS_SECOND_ATTEMPT == 0x80020000u);

using GUID = qv::win::GUID;
using AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS = qv::win::AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS;
using AUDIOCLIENT_ACTIVATION_PARAMS = qv::win::AUDIOCLIENT_ACTIVATION_PARAMS;
using BLOB = qv::win::BLOB;
using PROPVARIANT_BLOB = qv::win::PROPVARIANT_BLOB;
using WAVEFORMATEX = qv::win::WAVEFORMATEX;

// The first three are the identities the completion handler answers to in QueryInterface; the last
// two are passed by address when asking for the client and its capture service.
inline constexpr GUID IID_IUnknown = GUID::from_str("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IAgileObject = GUID::from_str("{94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}");
inline constexpr GUID IID_IActivateCompletion = GUID::from_str("{41D949AB-9862-444A-80F6-C261334DA5EB}");
inline constexpr GUID IID_IAudioClient = GUID::from_str("{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}");
inline constexpr GUID IID_IAudioCaptureClient = GUID::from_str("{C8ADBD64-E71E-48a0-A4DE-185C395CD317}");
static_assert(IID_IUnknown == qv::win::IID_IUnknown && IID_IAgileObject == qv::win::IID_IAgileObject &&
              IID_IActivateCompletion == qv::win::IID_IActivateAudioInterfaceCompletionHandler &&
              IID_IAudioClient == qv::win::IID_IAudioClient && IID_IAudioCaptureClient == qv::win::IID_IAudioCaptureClient);

// The identifier's in-memory image: Data1..Data3 little-endian, then Data4 as written.
using IidImage = std::array<uint8_t, 16>;
// Shifting makes the byte order independent of the host: Data1 0x1CB9AD4C becomes 4C AD B9 1C. The
// handler compares all 16 bytes with memcmp, so one misplaced byte would make it refuse the
// interface.
constexpr IidImage iid_image(const GUID& g) {
  IidImage b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
  // Data4 is already a byte sequence, so it is copied without reordering.
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
  return b;
}
static_assert(iid_image(IID_IAudioClient) ==
              IidImage{0x4C, 0xAD, 0xB9, 0x1C, 0xFA, 0xDB, 0x32, 0x4C, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2});

// The completion handler as the system sees it: an object whose only field is its table.
using QI_FUNC = HRESULT(QV_COMCALL*)(void* self, const void* riid, void** ppv);
using ADDREF_FUNC = ULONG(QV_COMCALL*)(void* self);
using RELEASE_FUNC = ULONG(QV_COMCALL*)(void* self);
using COMPLETED_FUNC = HRESULT(QV_COMCALL*)(void* self, void* operation);

// The order is the binary contract: the three IUnknown entries take slots 0 to 2 and
// ActivateCompleted slot 3. The system calls by position, so swapping two members would run the
// wrong function.
struct HandlerVTable {
  QI_FUNC QueryInterface;
  ADDREF_FUNC AddRef;
  RELEASE_FUNC Release;
  COMPLETED_FUNC ActivateCompleted;
};
// Four pointers with no padding, 32 bytes in a 64-bit build. The size checks catch an added or
// missing entry, but not a changed order.
static_assert(sizeof(HandlerVTable) == 4 * sizeof(void*));
static_assert(sizeof(HandlerVTable) == sizeof(qv::win::IActivateAudioInterfaceCompletionHandlerVtbl));

// Callers read the table pointer from the object's first word, so nothing may precede lpVtbl. The
// table has to outlive every use of the object; HandlerBlock ensures this by storing both
// together.
struct HandlerObj {
  const HandlerVTable* lpVtbl;
};
static_assert(sizeof(HandlerObj) == sizeof(void*));

// Method-table slots the module calls or binds.
inline constexpr int SLOT_RELEASE = 2;
// Slots count from 0 within one interface, which is why 3 appears three times: GetActivateResult
// on the operation, Initialize on the audio client and GetBuffer on the capture client. Never
// apply a slot to another interface's table.
inline constexpr int SLOT_GET_ACTIVATE_RESULT = 3;
inline constexpr int SLOT_INITIALIZE = 3;
inline constexpr int SLOT_START = 10;
inline constexpr int SLOT_STOP = 11;
inline constexpr int SLOT_GET_SERVICE = 14;
inline constexpr int SLOT_GET_BUFFER = 3;
inline constexpr int SLOT_RELEASE_BUFFER = 4;
inline constexpr int SLOT_GET_NEXT_PACKET_SIZE = 5;

using GetActivateResultFn = HRESULT(QV_COMCALL*)(void* op, HRESULT* activate_result, void** iface);
using InitializeFn = HRESULT(QV_COMCALL*)(void* client, uint32_t share_mode, uint32_t flags, int64_t buffer_duration,
                                          int64_t periodicity, const WAVEFORMATEX* format, const GUID* session);
using GetServiceFn = HRESULT(QV_COMCALL*)(void* client, const GUID* riid, void** ppv);
using StartStopFn = HRESULT(QV_COMCALL*)(void* client);
using GetBufferFn = HRESULT(QV_COMCALL*)(void* capture, uint8_t** data, uint32_t* frames, uint32_t* flags,
                                         uint64_t* device_position, uint64_t* qpc_position);
using ReleaseBufferFn = HRESULT(QV_COMCALL*)(void* capture, uint32_t frames);
using NextPacketSizeFn = HRESULT(QV_COMCALL*)(void* capture, uint32_t* frames);

// The Windows rule: per-process capture exists from build 20348 on; no build, no support.
constexpr bool windows_build_supported(std::optional<int64_t> build) { return build && *build >= WIN11_MIN_BUILD; }

}  // namespace qv::playback_tap::detail
