// The PulseAudio stand-in end to end: other programs play tones into the test server's sinks
// and the stream must hear exactly the ones outside the excluded process tree.
#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/daemon.h"
#include "platform/process_loopback.h"
#include "playback_tap/playback_tap_stream.h"
#include "support/pulse_players.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::playback_tap {
namespace {

namespace win = qv::win;

// The static's initializer runs once, on the first call, so all files and sockets of the run share
// one directory. mkdtemp overwrites the six X characters in place, which is why it gets the
// writable buffer of t and not a literal.
std::string temp_dir() {
  static std::string dir = [] {
    std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/qv-tap-XXXXXX");
    return std::string(mkdtemp(t.data()));
  }();
  return dir;
}

// A mono 48 kHz WAV of one tone.
std::string tone_file(double freq, double seconds = 8.0) {
  // The counter keeps two files of the same tone apart: a first call with 440 gives tone-440-0.wav
  // and a second one tone-440-1.wav. The cast drops a fraction of the frequency from the name
  // only, not from the wave.
  static int n = 0;
  std::string path = temp_dir() + "/tone-" + std::to_string(static_cast<int>(freq)) + "-" + std::to_string(n++) + ".wav";
  auto wave = qv::test::sine_wave(freq, 48000, seconds, 0.3);
  std::string data;
  for (float v : wave) {
    // A sample within -1 to 1 stays inside int16_t after scaling by 32767. The two bytes are then
    // written low byte first, as WAV wants, whatever the host's byte order.
    auto s = static_cast<int16_t>(v * 32767);
    data += static_cast<char>(s & 0xff);
    data += static_cast<char>((s >> 8) & 0xff);
  }
  // Each char(...) keeps the lowest eight bits of the shifted value, so u32(48000), which is
  // 0xBB80, gives the bytes 80 BB 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data header make 36, plus the samples. With one 2-byte channel, the byte rate is 48000 * 2 =
  // 96000 and the block size is 2.
  std::string wav = "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(48000) + u32(96000) +
                    u16(2) + u16(16) + "data" + u32(data.size()) + data;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a player is given its path.
  std::ofstream(path, std::ios::binary) << wav;
  return path;
}

using qv::test::Players;
using qv::test::SinkPrimer;

// Plays a tone from this very process, on a thread.
class InProcessPlayer {
 public:
  InProcessPlayer(const char* sink, double freq) {
    // A frame is one 2-byte sample, so the target length of 1920 bytes set below is 960 frames, or
    // 20 ms at 48 kHz.
    pa_sample_spec sample_spec{PA_SAMPLE_S16LE, 48000, 1};
    int err = 0;
    // A low-latency buffer, as a game's: the null sink then renders (and is heard) in small steps.
    pa_buffer_attr attr{static_cast<uint32_t>(-1), 1920, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1)};
    s_ = pa_simple_new(nullptr, "qv-test-own-player", PA_STREAM_PLAYBACK, sink, "tone", &sample_spec, nullptr, &attr, &err);
    // Without a connection no thread is started; ok() then returns false and the destructor has
    // nothing to join or free.
    if (!s_) return;
    // The same 0.1 s is written over and over, so it should hold whole cycles: 440 Hz fits 44
    // times and repeats without a jump. A frequency that is no multiple of 10 Hz would click at
    // each repeat and spread into other frequencies.
    auto wave = qv::test::sine_wave(freq, 48000, 0.1, 0.3);
    for (float v : wave) chunk_.push_back(static_cast<int16_t>(v * 32767));
    // Start the thread last: it reads s_ and chunk_ without a lock, so both must be final by now.
    // pa_simple_write blocks while the server's buffer is full, which paces the loop.
    thread_ = std::thread([this] {
      while (!stop_.load()) pa_simple_write(s_, chunk_.data(), chunk_.size() * 2, nullptr);
    });
  }
  ~InProcessPlayer() {
    // The order matters: the flag ends the loop, the join waits for a write in progress, and only
    // then may the connection that write uses be freed.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (s_) pa_simple_free(s_);
  }
  bool ok() const { return s_ != nullptr; }

 private:
  pa_simple* s_ = nullptr;
  std::vector<int16_t> chunk_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The first channel of everything read during `seconds`.
std::vector<int16_t> capture(PlaybackTapStream& s, double seconds) {
  std::vector<int16_t> out;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::string pcm = s.read_available_pcm16();
    // A read must end on a frame boundary; in stereo a length that is no multiple of 4 would shift
    // the channels of whatever follows.
    EXPECT_EQ(pcm.size() % static_cast<size_t>(s.channels * 2), 0u);
    // Steps one whole frame at a time and takes its first two bytes, so stereo data is read at
    // offsets 0, 4, 8 and so on.
    for (size_t i = 0; i + 1 < pcm.size(); i += static_cast<size_t>(s.channels * 2)) {
      int16_t v;
      std::memcpy(&v, pcm.data() + i, 2);
      out.push_back(v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

// Gives players that were just launched time to connect and be heard before a capture starts.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

TEST(PlaybackTapAudio, TheExcludedPlayerIsLeftOut) {
  QV_REQUIRE_SERVICE("audio");
  ASSERT_TRUE(is_playback_tap_supported());
  SinkPrimer game("qv_game");
  ASSERT_TRUE(game.wait_flowing());
  Players players;
  pid_t low = players.child("qv_game", tone_file(440));
  pid_t high = players.child("qv_game", tone_file(1000));
  ASSERT_GT(low, 0);
  ASSERT_GT(high, 0);
  settle();
  struct Case {
    pid_t excluded;
    double heard, left_out;
  } cases[] = {{high, 440, 1000}, {low, 1000, 440}};
  // Both players keep running while each is excluded in turn, so a stream that simply lost one of
  // the tones would fail one of the two cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    PlaybackTapOptions options;
    options.exclude_pid = c.excluded;
    PlaybackTapStream s(options);
    ASSERT_EQ(s.sample_rate, 48000);
    ASSERT_EQ(s.channels, 2);
    auto got = capture(s, 1.0);
    // A full second would be 48000 samples; half of that is enough, which leaves room for a slow
    // start.
    ASSERT_GT(got.size(), 24000u);
    // Rules out near silence, where a comparison of two tones would mean little.
    EXPECT_GT(qv::test::rms(got), 500.0);
    EXPECT_GE(qv::test::tone_margin_db(got, 48000, c.heard, c.left_out), 30.0);
  }
}

TEST(PlaybackTapAudio, DefaultLeavesOutOurOwnProcessTree) {
  QV_REQUIRE_SERVICE("audio");
  SinkPrimer game("qv_game");
  SinkPrimer cable("qv_cable");
  ASSERT_TRUE(game.wait_flowing());
  ASSERT_TRUE(cable.wait_flowing());
  Players players;
  InProcessPlayer own("qv_game", 440);
  ASSERT_TRUE(own.ok());
  // A child belongs to our process tree and must be left out like our own thread, while the
  // detached players below must be heard although this test launches them too.
  ASSERT_GT(players.child("qv_game", tone_file(1000)), 0);
  ASSERT_GT(players.detached("qv_game", tone_file(1500)), 0);
  ASSERT_GT(players.detached("qv_cable", tone_file(2500)), 0);
  settle();
  // exclude_pid stays unset, which makes the stream exclude this process's own id.
  PlaybackTapOptions options;
  options.sample_rate = 16000;
  options.channels = 1;
  PlaybackTapStream s(options);
  auto got = capture(s, 1.0);
  // One second of 16 kHz mono is about 16000 samples; the two bounds accept 8001 to 18399.
  ASSERT_GT(got.size(), 8000u);
  // Two sinks deliver at their own moments; the mix must still keep real time, not pad one
  // stream with gaps and queue its data behind.
  EXPECT_LT(got.size(), 16000u * 115 / 100);
  for (double heard : {1500.0, 2500.0}) {
    for (double left_out : {440.0, 1000.0}) {
      EXPECT_GE(qv::test::tone_margin_db(got, 16000, heard, left_out), 30.0) << heard << " over " << left_out;
    }
  }

  // A player that starts while the stream runs joins it.
  ASSERT_GT(players.detached("qv_game", tone_file(3200)), 0);
  bool heard = false;
  // Listens in up to 20 slices of 0.1 s, about two seconds in all, and stops at the first slice
  // that carries the new tone.
  for (int i = 0; i < 20 && !heard; ++i) {
    auto more = capture(s, 0.1);
    // A full slice holds 1600 samples, and shorter ones are not judged. No player here plays 5000
    // Hz, so it serves as the reference level.
    heard = more.size() >= 1600 && qv::test::tone_margin_db(more, 16000, 3200, 5000) >= 20.0;
  }
  EXPECT_TRUE(heard);
}

TEST(PlaybackTapAudio, NothingPlayingReadsEmpty) {
  QV_REQUIRE_SERVICE("audio");
  PlaybackTapStream s;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s.read_available_pcm16(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.close();
  EXPECT_EQ(s.read_available_pcm16(), "");
}

TEST(PlaybackTapAudio, RateBeyondTheServersLimitIsAnUnsupportedFormat) {
  QV_REQUIRE_SERVICE("audio");
  PlaybackTapOptions options;
  // The stream's own limits let this rate through, so the refusal has to come from opening the
  // audio client.
  options.sample_rate = 500000;
  try {
    PlaybackTapStream s(options);
    FAIL() << "opened";
  } catch (const PlaybackTapError& e) {
    EXPECT_STREQ(e.what(), "IAudioClient::Initialize hatası: 0x88890008");
  }
}

TEST(PlaybackTapAudio, MissingServerIsNotSupported) {
  QV_REQUIRE_SERVICE("audio");
  auto pulse = win::make_pulse_process_loopback({"unix:" + temp_dir() + "/absent.sock"});
  // Declared after pulse so that it is destroyed first and the override never outlives the object
  // it refers to.
  win::ScopedProcessLoopbackOverride use(*pulse);
  EXPECT_FALSE(is_playback_tap_supported());
  EXPECT_THROW(PlaybackTapStream{}, PlaybackTapError);
}

// The PulseAudio stand-in with its support check forced true.
class ForcedSupport : public win::ProcessLoopback {
 public:
  explicit ForcedSupport(win::ProcessLoopback& real) : real_(real) {}
  // The only answer that is changed. The real check says no for a silent server, and the stream
  // would then stop before it tried an activation.
  bool IsProcessLoopbackSupported() override { return true; }
  win::HMODULE LoadLibraryW(win::LPCWSTR name) override { return real_.LoadLibraryW(name); }
  win::HRESULT CoInitializeEx(void* r, win::DWORD c) override { return real_.CoInitializeEx(r, c); }
  void CoUninitialize() override { real_.CoUninitialize(); }
  win::HRESULT ActivateAudioInterfaceAsync(win::LPCWSTR p, const win::GUID* i, const win::PROPVARIANT_BLOB* b,
                                           win::IActivateAudioInterfaceCompletionHandler* h,
                                           win::IActivateAudioInterfaceAsyncOperation** o) override {
    return real_.ActivateAudioInterfaceAsync(p, i, b, h, o);
  }

 private:
  win::ProcessLoopback& real_;
};

bool activation_running() {
  for (const auto& n : qv::running_daemon_names())
    if (n == "qv-loopback-activate") return true;
  return false;
}

TEST(PlaybackTapAudio, ServerThatNeverAnswersTimesOut) {
  QV_REQUIRE_SERVICE("audio");
  // A socket that takes connections into its backlog and never speaks.
  std::string path = temp_dir() + "/silent.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind fails on a path that already exists, so a leftover socket file has to go first.
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);

  auto pulse = win::make_pulse_process_loopback({"unix:" + path, 1.0, 0.5});
  EXPECT_FALSE(pulse->IsProcessLoopbackSupported());
  ForcedSupport forced(*pulse);
  win::ScopedProcessLoopbackOverride use(forced);
  // Taken before the attempt, because the check at the end is for a return to this count and not
  // for zero.
  int clients_before = win::live_pulse_audio_clients();
  PlaybackTapOptions options;
  options.timeout_sec = 0;
  auto t0 = std::chrono::steady_clock::now();
  try {
    PlaybackTapStream s(options);
    FAIL() << "opened";
  } catch (const PlaybackTapTimeoutError& e) {
    EXPECT_STREQ(e.what(), "Playback Tap başlatma zaman aşımı.");
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, 0.49);
  EXPECT_LT(waited, 1.5);
  // The stand-in gives up on its own limit and completes into the abandoned handler.
  for (int i = 0; i < 300 && activation_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows about three seconds. The client count is compared only after the
  // activation has ended, since until then it could still hold a client.
  EXPECT_FALSE(activation_running());
  EXPECT_EQ(win::live_pulse_audio_clients(), clients_before);
  close(fd);
  unlink(path.c_str());
}

}  // namespace
}  // namespace qv::playback_tap
