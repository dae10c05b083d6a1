// Races of the microphone takes, 200 rounds each (run under ThreadSanitizer too): every take
// is delivered or rejected once and never holds another take's audio, a late auto-stop never
// cuts the next take, and a take and hands-free listening are never both open. Then 200
// start/stop rounds of each capture worker while audio keeps arriving: afterwards no worker
// runs and no loopback instance stays counted.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/clock.h"
#include "sound_core/engine_probe.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core::test {
namespace {

constexpr int kRounds = 200;

int16_t take_value(int round) { return static_cast<int16_t>(1000 + round); }

// The one sample value of a delivered take, or -1 when it holds more than one.
int single_value(const std::string& wav) {
  const auto pcm = detail::read_wav_pcm(wav);
  if (!pcm || pcm->data.size() < 2) return -1;
  const std::vector<int16_t> s = samples_of(std::string(pcm->data));
  for (int16_t v : s) {
    if (v != s.front()) return -1;
  }
  return s.front();
}

class RaceTest : public EngineTest {
 protected:
  std::shared_ptr<EngineProbe> quiet_engine() {
    auto e = make_recording_engine();
    e->set_mic_clarity_boost(false);
    return e;
  }

  // Opens take `round` and hands it half a second of its own value.
  void open_take(const std::shared_ptr<EngineProbe>& e, int round, bool auto_stop = false) {
    ASSERT_TRUE(e->start_mic_capture(auto_stop, std::nullopt, 2.0));
    if (auto s = backend_.last_stream()) {
      std::vector<int16_t> block(8000, take_value(round));
      s->deliver(pcm_of(block));
    }
  }

  // Every take ended exactly once, and each delivered one is pure and its own.
  void expect_each_take_once(int takes) {
    EXPECT_EQ(events_->ends(), static_cast<size_t>(takes));
    std::map<int, int> seen;
    for (const auto& u : events_->utterances_copy()) {
      const int v = single_value(u.wav);
      EXPECT_NE(v, -1) << "a delivered take mixes audio of two takes";
      EXPECT_EQ(++seen[v], 1) << "value " << v << " delivered twice";
    }
  }
};

TEST_F(RaceTest, TwoStopsOfOneTake) {
  auto e = quiet_engine();
  for (int r = 0; r < kRounds; ++r) {
    open_take(e, r);
    std::thread a([&] { e->stop_mic_capture(); });
    std::thread b([&] { e->stop_mic_capture(); });
    a.join();
    b.join();
  }
  expect_each_take_once(kRounds);
  EXPECT_EQ(events_->utterances_copy().size(), static_cast<size_t>(kRounds));
}

TEST_F(RaceTest, StopBesideTheNextStart) {
  auto e = quiet_engine();
  open_take(e, 0);
  int takes = 1;
  for (int r = 1; r < kRounds; ++r) {
    std::thread stopper([&] { e->stop_mic_capture(); });
    // The next press may come before the stop has read its take.
    while (e->mic_active()) std::this_thread::yield();
    open_take(e, r);
    ++takes;
    stopper.join();
  }
  e->stop_mic_capture();
  expect_each_take_once(takes);
}

TEST_F(RaceTest, LateAutoStopBesideANewPress) {
  FakeClock fast(1000.0);  // sleeps return at once: the meter reaches the 2 s limit quickly
  ScopedClockOverride clock(fast);
  auto e = quiet_engine();
  int takes = 0;
  for (int r = 0; r < kRounds; ++r) {
    // A toggle press: end the open take if any, else open one that may end itself.
    if (e->mic_active()) e->stop_mic_capture();
    open_take(e, r, true);
    ++takes;
  }
  e->stop_mic_capture();
  // Auto-stop threads still finishing are ended by now or find no take of theirs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (events_->ends() < static_cast<size_t>(takes) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  expect_each_take_once(takes);
}

TEST_F(RaceTest, TakeStartBesideHandsFreeStartNeverLeavesBothOpen) {
  auto e = quiet_engine();
  for (int r = 0; r < kRounds; ++r) {
    std::thread a([&] { e->start_mic_capture(); });
    std::thread b([&] { e->start_mic_vad(); });
    a.join();
    b.join();
    ASSERT_FALSE(e->mic_active() && e->mic_vad_running()) << "round " << r;
    e->stop_mic_vad();
    e->stop_mic_capture();
  }
}

// Feeds every open stream of both fakes until destroyed.
class Feeder {
 public:
  Feeder(qv::test::FakeAudioBackend& mic, qv::test::FakeLoopbackBinding& loop, qv::test::FakeProcessLoopback& proc)
      : thread_([&mic, &loop, &proc, this] {
          const std::string block = sine_pcm(1000, 16000, 640, 3000, 0.3);
          const std::string chunk(4096 * 4, '\x07');
          while (!stop_.load()) {
            if (auto s = mic.last_stream()) s->deliver(block);
            if (auto c = loop.last_capture()) c->deliver(chunk);
            qv::test::FakePacket p;
            p.frames = 1024;
            p.data.assign(4096, '\x07');
            proc.push_packet(std::move(p));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        }) {}
  ~Feeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool no_worker_runs(const std::shared_ptr<EngineProbe>& e) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (!e->_loopback_thread.alive() && !e->_mic_vad_thread.alive() && detail::PORTAUDIO_LOOPBACK_ACTIVE() == 0 &&
        !e->_process_loopback_active.load())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(RaceTest, CaptureWorkersStartAndStopRounds) {
  for (const char* path : {"loopback source", "per-process", "hands-free"}) {
    SCOPED_TRACE(path);
    const std::string p = path;
    process_loopback_.supported = p == "per-process";
    auto e = quiet_engine();
    std::vector<DaemonHandle> workers;
    {
      Feeder feeder(backend_, binding_, process_loopback_);
      for (int r = 0; r < kRounds; ++r) {
        if (p == "hands-free") {
          ASSERT_TRUE(e->start_mic_vad());
          workers.push_back(e->_mic_vad_thread);
          if (r % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          e->stop_mic_vad();
        } else {
          ASSERT_TRUE(e->start_loopback());
          workers.push_back(e->_loopback_thread);
          if (r % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          e->stop_loopback();
        }
      }
    }
    for (const auto& w : workers) EXPECT_TRUE(w.wait_for(10.0));
    EXPECT_TRUE(no_worker_runs(e));
    EXPECT_FALSE(e->loopback_running());
    EXPECT_FALSE(e->mic_vad_running());
  }
  EXPECT_EQ(binding_.created(), binding_.terminated());
}

}  // namespace
}  // namespace qv::sound_core::test
