/*
 * Runs the stream against a scripted fake of the Windows audio calls, so each failure, delay and
 * packet can be chosen and each call counted. A test sets up the fake, installs it with a scoped
 * override and only then constructs the stream, which activates, initializes and starts in its
 * constructor. The activation tests go through open_once, which waits for the fake to go quiet
 * before its counters are compared. The later tests keep a stream open and check its state, its
 * settings and the bytes it returns for queued packets.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "playback_tap/loopback_declarations.h"
#include "playback_tap/playback_tap_stream.h"
#include "support/fake_process_loopback.h"

namespace qv::playback_tap::detail {
// Keeps the tests' access to the stream's internal members in one place, so a change to those
// members is followed up here and not in each test.
struct StreamProbe {
  static size_t keepalive(const PlaybackTapStream& s) { return s._keepalive.size(); }
  static bool started(const PlaybackTapStream& s) { return s._started; }
  static bool completed(const PlaybackTapStream& s) { return s.activation_completed(); }
  static bool co_inited(const PlaybackTapStream& s) { return s._co_inited; }
  static bool bound(const PlaybackTapStream& s) {
    // True only if both clients and all four function pointers are set; a single missing one makes
    // it false.
    return s._audio_client && s._capture_client && s._next_pkt_fn && s._get_buf_fn && s._rel_buf_fn && s._stop_fn;
  }
};
}  // namespace qv::playback_tap::detail

namespace qv::playback_tap {
namespace {

using detail::StreamProbe;
using qv::test::FakePacket;
using qv::test::FakeProcessLoopback;
using Completion = FakeProcessLoopback::Completion;
namespace win = qv::win;

// Neither error type may derive from the other: a handler for PlaybackTapError does not catch a
// timeout, so callers need both handlers, as open_once has.
static_assert(!std::is_base_of_v<PlaybackTapError, PlaybackTapTimeoutError> &&
              !std::is_base_of_v<PlaybackTapTimeoutError, PlaybackTapError> &&
              std::is_base_of_v<std::runtime_error, PlaybackTapTimeoutError>);
// A copy would give two objects the same clients to stop and release, so ownership can only be
// moved.
static_assert(std::is_nothrow_move_constructible_v<PlaybackTapStream> && !std::is_copy_constructible_v<PlaybackTapStream>);

struct Outcome {
  std::string error;  // "" when the stream opened
  bool timeout = false;
  double seconds = 0;
};

// Opens (and closes) a stream in the fake world; the world is quiet before this returns.
Outcome open_once(FakeProcessLoopback& fake, PlaybackTapOptions options = {}) {
  // Stays installed until the function returns, so completions that come during wait_quiet still
  // find the fake in place.
  win::ScopedProcessLoopbackOverride use(fake);
  Outcome o;
  auto t0 = std::chrono::steady_clock::now();
  try {
    PlaybackTapStream s(options);
    // Measured as soon as the constructor returns, so the time spent in close is not counted.
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.close();
  } catch (const PlaybackTapTimeoutError& e) {
    o.error = e.what();
    o.timeout = true;
  } catch (const PlaybackTapError& e) {
    o.error = e.what();
  }
  // Still zero when the constructor threw; the time up to the failure is then taken here.
  if (o.seconds == 0) o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A completion or a handler release may come after the stream is gone, and counters read before
  // that would be too early.
  fake.wait_quiet();
  return o;
}

struct ActivationCase {
  const char* name;
  std::function<void(FakeProcessLoopback&)> script;
  PlaybackTapOptions options;
  std::string error;
  std::vector<uint32_t> flags;  // Initialize attempts
  int stops;
  // One for each successful CoInitializeEx, S_FALSE included, and zero when that call failed,
  // because there is then nothing to undo.
  int co_uninits;
};

TEST(PlaybackTapActivation, Table) {
  // Each row scripts one fault. Stop is expected only in rows where the stream opened, as it pairs
  // with a Start that succeeded, and an empty flags list means that the open failed before
  // Initialize.
  const std::vector<ActivationCase> cases = {
      {"success", [](FakeProcessLoopback&) {}, {}, "", {0x88020000}, 1, 1},
      {"completion after the call returned", [](FakeProcessLoopback& f) {
         // The completion comes 50 ms after the request returned, so the constructor has to wait
         // for it.
         f.completion = Completion::after_return;
         f.completion_delay_sec = 0.05;
       }, {}, "", {0x88020000}, 1, 1},
      {"CoInitializeEx S_FALSE counts", [](FakeProcessLoopback& f) { f.co_initialize_result = win::S_FALSE; }, {}, "",
       {0x88020000}, 1, 1},
      {"CoInitializeEx failing is no failure", [](FakeProcessLoopback& f) { f.co_initialize_result = win::RPC_E_CHANGED_MODE; },
       {}, "", {0x88020000}, 1, 0},
      {"activation request fails", [](FakeProcessLoopback& f) { f.activate_result = win::E_FAIL; }, {},
       "ActivateAudioInterfaceAsync hatası: 0x80004005", {}, 0, 1},
      {"failed request without an operation", [](FakeProcessLoopback& f) {
         // The request fails and hands out no operation object either, so the error path must cope
         // with having none to release.
         f.activate_result = win::E_INVALIDARG;
         f.hand_out_operation = false;
       }, {}, "ActivateAudioInterfaceAsync hatası: 0x80070057", {}, 0, 1},
      {"GetActivateResult's own code", [](FakeProcessLoopback& f) { f.get_activate_result_call = win::hresult(0x80070005); },
       {}, "Playback Tap aktivasyon hatası: 0x80070005", {}, 0, 1},
      {"failing activation that still brings a client", [](FakeProcessLoopback& f) {
         // The activation reports an error and yet delivers a client. The open must fail with that
         // error, and the client must still be released.
         f.activation_result = win::AUDCLNT_E_SERVICE_NOT_RUNNING;
       }, {}, "Playback Tap aktivasyon hatası: 0x88890010", {}, 0, 1},
      {"null client", [](FakeProcessLoopback& f) { f.deliver_client = false; }, {},
       "Playback Tap aktivasyon hatası: 0x00000000", {}, 0, 1},
      {"failure inside the handler", [](FakeProcessLoopback& f) { f.pass_null_operation = true; }, {},
       "Playback Tap aktivasyon hatası: 0xFFFFFFFF", {}, 0, 1},
      {"first Initialize refused", [](FakeProcessLoopback& f) {
         // A refused first attempt is repeated without the bit 0x08000000, which turns 0x88020000
         // into 0x80020000.
         f.initialize_results = {win::AUDCLNT_E_UNSUPPORTED_FORMAT, win::S_OK};
       }, {}, "", {0x88020000, 0x80020000}, 1, 1},
      {"Initialize success code counts as refusal", [](FakeProcessLoopback& f) {
         // Only S_OK is taken as success here, so S_FALSE leads to the second attempt although it
         // is no error code.
         f.initialize_results = {win::S_FALSE, win::S_OK};
       }, {}, "", {0x88020000, 0x80020000}, 1, 1},
      {"both Initialize attempts refused", [](FakeProcessLoopback& f) {
         // The two codes differ to show which one is reported: the message carries the second
         // attempt's.
         f.initialize_results = {win::E_INVALIDARG, win::AUDCLNT_E_UNSUPPORTED_FORMAT};
       }, {}, "IAudioClient::Initialize hatası: 0x88890008", {0x88020000, 0x80020000}, 0, 1},
      {"GetService null", [](FakeProcessLoopback& f) { f.deliver_capture_client = false; }, {},
       "IAudioCaptureClient hatası: 0x00000000", {0x88020000}, 0, 1},
      {"GetService fails", [](FakeProcessLoopback& f) {
         // With no capture client the message shows the code GetService returned: this one here,
         // but 0x00000000 in the row above, where the call itself succeeded.
         f.deliver_capture_client = false;
         f.get_service_result = win::AUDCLNT_E_NOT_INITIALIZED;
       }, {}, "IAudioCaptureClient hatası: 0x88890001", {0x88020000}, 0, 1},
      {"Start fails, no Stop", [](FakeProcessLoopback& f) { f.start_result = win::AUDCLNT_E_DEVICE_INVALIDATED; }, {},
       "IAudioClient::Start hatası: 0x88890004", {0x88020000}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessLoopback fake;
    c.script(fake);
    Outcome o = open_once(fake, c.options);
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(o.timeout);
    auto calls = fake.initialize_calls();
    std::vector<uint32_t> flags;
    for (const auto& call : calls) {
      flags.push_back(call.flags);
      EXPECT_EQ(call.share_mode, 0u);
      // The duration is in units of 100 ns, so 2000000 is 200 ms.
      EXPECT_EQ(call.buffer_duration, 2000000);
      EXPECT_EQ(call.periodicity, 0);
      EXPECT_TRUE(call.session_null);
    }
    // Compares number, order and flags of the attempts, so an extra retry fails as well.
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(fake.stop_calls.load(), c.stops);
    EXPECT_EQ(fake.co_initialize_calls.load(), 1);
    EXPECT_EQ(fake.co_uninitialize_calls.load(), c.co_uninits);
    // Every object the world handed out was given back exactly once.
    EXPECT_EQ(fake.live_objects.load(), 0);
    EXPECT_EQ(fake.over_releases.load(), 0);
    EXPECT_EQ(fake.seen_mode.load(), 1u);
  }
}

TEST(PlaybackTapActivation, CompletionThatNeverComesTimesOutAfterHalfASecond) {
  // Both values lie under the shortest wait the stream accepts, so each is raised to about half a
  // second.
  for (double timeout : {0.0, 0.1}) {
    SCOPED_TRACE(timeout);
    FakeProcessLoopback fake;
    fake.completion = Completion::never;
    PlaybackTapOptions options;
    options.timeout_sec = timeout;
    Outcome o = open_once(fake, options);
    EXPECT_TRUE(o.timeout);
    EXPECT_EQ(o.error, "Playback Tap başlatma zaman aşımı.");
    EXPECT_GE(o.seconds, 0.49);
    EXPECT_LT(o.seconds, 2.0);
    EXPECT_TRUE(fake.initialize_calls().empty());
    // Giving up must still undo the CoInitializeEx made before the activation.
    EXPECT_EQ(fake.co_uninitialize_calls.load(), 1);
  }
}

TEST(PlaybackTapActivation, LateCompletionAfterTheStreamIsGone) {
  // The completion (and the Release after it) come 200 ms after the opener gave up and the
  // stream was destroyed; the client it brings is given back by the completion.
  FakeProcessLoopback fake;
  fake.completion = Completion::after_return;
  fake.completion_delay_sec = 0.7;
  PlaybackTapOptions options;
  options.timeout_sec = 0;
  Outcome o = open_once(fake, options);
  EXPECT_TRUE(o.timeout);
  // open_once has waited for the late completion, so it has run by now although its stream is
  // already destroyed.
  EXPECT_EQ(fake.completions.load(), 1);
  EXPECT_TRUE(fake.last_handler_result_ok.load());
  EXPECT_EQ(fake.live_objects.load(), 0);
  EXPECT_EQ(fake.over_releases.load(), 0);
  // Each reference the fake took on the handler was given back; the handler has to live on its own
  // count and not on the stream's lifetime.
  EXPECT_EQ(fake.handler_refs_taken.load(), fake.handler_refs_released.load());
}

TEST(PlaybackTapActivation, HandlerReleasedAfterAFailedInitialize) {
  FakeProcessLoopback fake;
  fake.completion = Completion::after_return;
  // The fake keeps its handler reference for 50 ms after completing, so the constructor can fail
  // while that reference is still held.
  fake.release_delay_sec = 0.05;
  fake.initialize_results = {win::E_FAIL};
  Outcome o = open_once(fake);
  EXPECT_EQ(o.error, "IAudioClient::Initialize hatası: 0x80004005");
  EXPECT_EQ(fake.live_objects.load(), 0);
  EXPECT_EQ(fake.handler_refs_taken.load(), fake.handler_refs_released.load());
}

TEST(PlaybackTapStream, StartedStateAndIdempotentClose) {
  FakeProcessLoopback fake;
  win::ScopedProcessLoopbackOverride use(fake);
  {
    PlaybackTapStream s;
    EXPECT_TRUE(StreamProbe::started(s));
    EXPECT_TRUE(StreamProbe::completed(s));
    EXPECT_TRUE(StreamProbe::co_inited(s));
    EXPECT_TRUE(StreamProbe::bound(s));
    // An open stream holds eight entries, and close must empty the list.
    EXPECT_EQ(StreamProbe::keepalive(s), 8u);
    s.close();
    EXPECT_EQ(StreamProbe::keepalive(s), 0u);
    EXPECT_FALSE(StreamProbe::started(s));
    // A second close must repeat neither Stop nor CoUninitialize, as the counts below show.
    s.close();
    EXPECT_EQ(fake.stop_calls.load(), 1);
    EXPECT_EQ(fake.co_uninitialize_calls.load(), 1);
    EXPECT_EQ(fake.live_objects.load(), 0);
  }
  EXPECT_EQ(fake.over_releases.load(), 0);
  // Read after the destructor has run on the closed stream, which must not stop it again.
  EXPECT_EQ(fake.stop_calls.load(), 1);
}

TEST(PlaybackTapStream, DestructorAndMoveCloseOnce) {
  FakeProcessLoopback fake;
  win::ScopedProcessLoopbackOverride use(fake);
  {
    PlaybackTapStream a;
    PlaybackTapStream b(std::move(a));
    a.close();  // the moved-from stream owns nothing
    // The stream now lives in b and is still running, so closing the emptied a must not stop it.
    EXPECT_EQ(fake.stop_calls.load(), 0);
    PlaybackTapStream c;
    c = std::move(b);  // c's own stream is closed first
    EXPECT_EQ(fake.stop_calls.load(), 1);
  }
  // Two streams were opened and each was stopped once: c's first one by the assignment, the moved
  // one when c was destroyed.
  EXPECT_EQ(fake.stop_calls.load(), 2);
  EXPECT_EQ(fake.co_uninitialize_calls.load(), 2);
  EXPECT_EQ(fake.live_objects.load(), 0);
  EXPECT_EQ(fake.over_releases.load(), 0);
}

TEST(PlaybackTapStream, SettingsAreClampedAndTheFormatFollows) {
  // The rows cover the limits: a rate of 8000 rises to 16000, channels 0 and 3 become 1 and 2, and
  // 500000 is kept. A missing pid becomes our own, while a given pid of 0 stays 0.
  struct Case {
    std::optional<int64_t> pid;
    int64_t rate, ch;
    int64_t want_pid, want_rate, want_ch;
  } cases[] = {
      {std::nullopt, 8000, 0, getpid(), 16000, 1},
      {0, 48000, 3, 0, 48000, 2},
      {4242, 500000, 2, 4242, 500000, 2},
      {1, 16000, 1, 1, 16000, 1},
  };
  for (const auto& c : cases) {
    FakeProcessLoopback fake;
    win::ScopedProcessLoopbackOverride use(fake);
    PlaybackTapOptions options;
    options.exclude_pid = c.pid;
    options.sample_rate = c.rate;
    options.channels = c.ch;
    PlaybackTapStream s(options);
    EXPECT_EQ(s.exclude_pid, c.want_pid);
    EXPECT_EQ(s.sample_rate, c.want_rate);
    EXPECT_EQ(s.channels, c.want_ch);
    EXPECT_EQ(fake.seen_exclude_pid.load(), static_cast<uint32_t>(c.want_pid));
    // The format has to be built from the adjusted settings and not the requested ones. For 48000
    // Hz with 3 channels asked for, that means 2 channels, blocks of 4 bytes and 192000 bytes a
    // second.
    auto f = fake.initialize_calls().at(0).format;
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, c.want_ch);
    EXPECT_EQ(f.nSamplesPerSec, static_cast<uint32_t>(c.want_rate));
    EXPECT_EQ(f.nBlockAlign, c.want_ch * 2);
    EXPECT_EQ(f.nAvgBytesPerSec, static_cast<uint32_t>(c.want_rate * c.want_ch * 2));
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
  }
}

TEST(PlaybackTapStream, UnsupportedLoadsNothing) {
  FakeProcessLoopback fake;
  fake.supported = false;
  Outcome o = open_once(fake);
  EXPECT_EQ(o.error, "Playback Tap desteklenmiyor.");
  // The support check comes first, so a refusal leaves no module loaded and no COM to undo.
  EXPECT_EQ(fake.load_library_calls.load(), 0);
  EXPECT_EQ(fake.co_initialize_calls.load(), 0);
}

TEST(PlaybackTapStream, ModuleThatFailsToLoadStopsBeforeCom) {
  FakeProcessLoopback fake;
  fake.fail_load_mmdevapi = true;
  Outcome o = open_once(fake);
  EXPECT_EQ(o.error, "mmdevapi yüklenemedi (hata 126).");
  EXPECT_EQ(fake.co_initialize_calls.load(), 0);
}

TEST(PlaybackTapStream, SupportCheckAsksEveryTime) {
  FakeProcessLoopback fake;
  win::ScopedProcessLoopbackOverride use(fake);
  EXPECT_TRUE(is_playback_tap_supported());
  fake.supported = false;
  EXPECT_FALSE(is_playback_tap_supported());
  // The answer changed between the two calls, and two questions were counted, so no result is
  // cached.
  EXPECT_EQ(fake.support_calls.load(), 2);
}

// Builds the expected bytes low byte first, so -2 becomes FE FF.
std::string pcm(std::initializer_list<int16_t> samples) {
  std::string out;
  for (int16_t v : samples) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

TEST(PlaybackTapRead, Packets) {
  FakeProcessLoopback fake;
  win::ScopedProcessLoopbackOverride use(fake);
  PlaybackTapStream s;  // stereo: 4 bytes a frame

  EXPECT_EQ(s.read_available_pcm16(), "");
  EXPECT_EQ(fake.next_packet_calls.load(), 1);  // nothing pending: one question, no GetBuffer
  EXPECT_EQ(fake.get_buffer_calls.load(), 0);

  // The packet is filled with 0x7f bytes to show that the silent flag wins over the data: 100
  // frames of 4 bytes come back as 400 zeros.
  FakePacket silent{100, win::AUDCLNT_BUFFERFLAGS_SILENT, std::string(400, '\x7f')};
  fake.push_packet(silent);
  EXPECT_EQ(s.read_available_pcm16(), std::string(400, '\0'));

  // A null data pointer without the silent flag is read as silence too, so 3 frames give 12 zero
  // bytes.
  FakePacket null_data{3, 0, "", true};
  fake.push_packet(null_data);
  EXPECT_EQ(s.read_available_pcm16(), std::string(12, '\0'));

  FakePacket empty{0, 0, "", false, 1};
  fake.push_packet(empty);
  EXPECT_EQ(s.read_available_pcm16(), "");
  // A packet of zero frames adds no bytes, but its buffer still has to be released, with a count
  // of 0.
  EXPECT_EQ(fake.release_buffer_calls().back(), 0u);

  std::string a = pcm({1, -1}), b = pcm({2, -2, 3, -3}), c = pcm({4, -4});
  fake.push_packet({1, 0, a});
  fake.push_packet({2, 0x4 /* other bits are ignored */, b});
  fake.push_packet({1, 0, c});
  // One call drains all pending packets and joins them in the order they came.
  EXPECT_EQ(s.read_available_pcm16(), a + b + c);
  // The list covers the whole test: each GetBuffer was followed by one release with that packet's
  // own frame count.
  EXPECT_EQ(fake.release_buffer_calls(), (std::vector<uint32_t>{100, 3, 0, 1, 2, 1}));
}

TEST(PlaybackTapRead, FailuresEndTheCallWithWhatWasRead) {
  FakeProcessLoopback fake;
  win::ScopedProcessLoopbackOverride use(fake);
  PlaybackTapStream s;
  std::string a = pcm({5, 6});
  fake.push_packet({1, 0, a});
  fake.push_packet({1, 0, pcm({7, 8})});
  // The count starts at 0, so the first packet is read and the second GetBuffer fails.
  fake.get_buffer_fails_at = 1;
  EXPECT_EQ(s.read_available_pcm16(), a);
  EXPECT_EQ(fake.release_buffer_calls(), (std::vector<uint32_t>{1}));  // none for the failed GetBuffer

  fake.next_packet_result = win::AUDCLNT_E_DEVICE_INVALIDATED;
  EXPECT_EQ(s.read_available_pcm16(), "");
  fake.next_packet_result = win::S_OK;
  // The packet whose GetBuffer failed was never released, so it is still queued and is delivered
  // now.
  EXPECT_EQ(s.read_available_pcm16(), pcm({7, 8}));  // a failure is not remembered

  s.close();
  int asked = fake.next_packet_calls.load();
  fake.push_packet({1, 0, a});
  EXPECT_EQ(s.read_available_pcm16(), "");
  // After close the read returns before it asks the client, even with a packet waiting.
  EXPECT_EQ(fake.next_packet_calls.load(), asked);
}

}  // namespace
}  // namespace qv::playback_tap
