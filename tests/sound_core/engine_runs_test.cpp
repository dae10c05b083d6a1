// Run control of hands-free listening and teammate loopback: flags, run ids, worker threads,
// failing spawns and the exclusion of push-to-talk; the stop of a blocked loopback worker on
// either path and the engine's shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "sound_core/engine_probe.h"
#include "sound_core/facilities.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core::test {
namespace {

using Clock = std::chrono::steady_clock;

LiveAudioCaptureEngine::Spawner failing_spawner() {
  return [](const std::string&, std::function<void()>) -> DaemonHandle { throw std::runtime_error("no threads"); };
}

class RunsTest : public EngineTest {};

TEST_F(RunsTest, HandsFreeStartsOnceAndStopsAlwaysReport) {
  auto e = make_recording_engine();
  e->stop_mic_vad();  // nothing runs: still the level and the status
  EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{"Mikrofon VAD: Durduruldu"});
  ASSERT_EQ(events_->levels_copy().size(), 1u);
  EXPECT_FALSE(events_->levels_copy()[0].active);

  EXPECT_TRUE(e->start_mic_vad());
  const DaemonHandle worker = e->_mic_vad_thread;
  EXPECT_TRUE(e->start_mic_vad());
  EXPECT_EQ(e->_mic_vad_run_id.load(), 2);  // the first stop raised it too
  EXPECT_EQ(worker.name(), "qv-mic-vad");
  EXPECT_TRUE(worker.alive());
  e->stop_mic_vad();
  EXPECT_FALSE(e->mic_vad_running());
  EXPECT_FALSE(worker.alive());  // the stand-in ends within the stop's wait
  EXPECT_FALSE(e->_mic_vad_thread.valid());
}

TEST_F(RunsTest, SupersededHandsFreeWorkerLeavesTheNewRunAlone) {
  auto e = make_recording_engine();
  ASSERT_TRUE(e->start_mic_vad());
  e->stop_mic_vad();
  ASSERT_TRUE(e->start_mic_vad());
  EXPECT_EQ(e->_mic_vad_run_id.load(), 3);
  EXPECT_FALSE(e->_mic_vad_run_current(1));
  const size_t levels = events_->levels_copy().size();
  e->_end_mic_vad_run(1);  // the first run's worker ending late
  EXPECT_TRUE(e->mic_vad_running());
  EXPECT_EQ(events_->levels_copy().size(), levels);
  e->_end_mic_vad_run(3);  // the current run ending on its own
  EXPECT_FALSE(e->mic_vad_running());
  EXPECT_FALSE(events_->levels_copy().back().active);
  e->stop_mic_vad();
}

TEST_F(RunsTest, HandsFreeStartDeliversAnOpenTakeFirst) {
  auto e = make_recording_engine();
  ASSERT_TRUE(e->start_mic_capture());
  ASSERT_TRUE(backend_.last_stream()->deliver(alternating_pcm(16000, 2000)));
  ASSERT_TRUE(e->start_mic_vad());
  EXPECT_FALSE(e->mic_active());
  EXPECT_TRUE(e->mic_vad_running());
  EXPECT_EQ(events_->utterances_copy().size(), 1u);
  // And a take stops hands-free listening before it opens.
  ASSERT_TRUE(e->start_mic_capture());
  EXPECT_FALSE(e->mic_vad_running());
  const auto statuses = events_->statuses_copy();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "Mikrofon VAD: Durduruldu");
  EXPECT_EQ(statuses.back(), "Mikrofon: Konuşma alınıyor...");
  e->stop_mic_capture();
}

TEST_F(RunsTest, LoopbackRunsAreNumberedAndOnlyTheCurrentWorkerLives) {
  auto e = make_recording_engine();
  e->_set_last_auto_pause_reason("inactivity_15m");
  e->_continuous_voiced_sec.store(42.0);
  e->_last_user_activity_mono.store(-5.0);
  EXPECT_TRUE(e->start_loopback());
  const DaemonHandle first = e->_loopback_thread;
  EXPECT_EQ(e->_loopback_run_id.load(), 1);
  EXPECT_EQ(e->get_last_auto_pause_reason(), "");
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 0.0);
  EXPECT_GT(e->_last_user_activity_mono.load(), 0.0);

  e->_continuous_voiced_sec.store(7.0);
  EXPECT_TRUE(e->start_loopback(500.0));  // running: nothing changes
  EXPECT_EQ(e->_loopback_run_id.load(), 1);
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 7.0);

  e->stop_loopback();
  EXPECT_EQ(e->_loopback_run_id.load(), 2);
  EXPECT_TRUE(e->start_loopback());
  EXPECT_EQ(e->_loopback_run_id.load(), 3);
  EXPECT_TRUE(first.wait_for(2.0));
  EXPECT_TRUE(e->_loopback_thread.alive());
  EXPECT_TRUE(e->loopback_running());
  e->stop_loopback();
  EXPECT_FALSE(e->loopback_running());
  EXPECT_EQ(events_->statuses_copy().back(), "Oyun Sesi (Loopback): Durduruldu");
}

TEST_F(RunsTest, StopOnTheWorkersOwnThreadReturnsAtOnce) {
  auto e = make_recording_engine();
  std::atomic<double> stop_seconds{-1.0};
  std::weak_ptr<EngineProbe> weak = e;
  // The worker stops only after the test has read the run id its start set.
  auto checked = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = checked->get_future().share();
  // The worker drops its own handle from the engine, so the test keeps one to outwait it.
  DaemonHandle worker;
  e->_spawn = [weak, &stop_seconds, go, &worker](const std::string& name, std::function<void()> body) {
    worker = spawn_daemon(name, [weak, &stop_seconds, body, go] {
      go.wait();
      if (auto self = weak.lock()) {
        const auto t = Clock::now();
        self->stop_loopback();
        stop_seconds = std::chrono::duration<double>(Clock::now() - t).count();
      }
      body();
    });
    return worker;
  };
  ASSERT_TRUE(e->start_loopback());
  EXPECT_EQ(e->_loopback_run_id.load(), 1);
  checked->set_value();
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (stop_seconds.load() < 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Well under the 0.35 s it would wait for another thread.
  EXPECT_GE(stop_seconds.load(), 0.0);
  EXPECT_LT(stop_seconds.load(), 0.3);
  EXPECT_FALSE(e->loopback_running());
  // Its body still releases the fake binding instance, which the fixture owns.
  EXPECT_TRUE(worker.wait_for(10.0));
}

TEST_F(RunsTest, FailingSpawnsLeaveNoFlagBehind) {
  auto e = make_recording_engine();
  e->_spawn = failing_spawner();
  EXPECT_THROW(e->start_loopback(), std::runtime_error);
  EXPECT_FALSE(e->loopback_running());
  EXPECT_EQ(e->_loopback_run_id.load(), 1);  // the id stays raised
  EXPECT_THROW(e->start_mic_vad(), std::runtime_error);
  EXPECT_FALSE(e->mic_vad_running());

  e->_spawn = [](const std::string& n, std::function<void()> b) { return spawn_daemon(n, std::move(b)); };
  EXPECT_TRUE(e->start_loopback());
  EXPECT_EQ(e->_loopback_run_id.load(), 2);
  EXPECT_TRUE(e->_loopback_thread.alive());
  EXPECT_TRUE(e->start_mic_vad());
  EXPECT_TRUE(e->_mic_vad_thread.alive());
  e->stop_loopback();
  e->stop_mic_vad();
}

// --- a worker blocked in its utterance callback ---

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

std::string stereo_speech_chunk(size_t frames) {
  std::vector<int16_t> stereo;
  for (int16_t v : sine(750, 48000, frames, 3000, 0.3)) stereo.insert(stereo.end(), 2, v);
  return pcm_of(stereo);
}

// The first utterance's callback holds its worker until released (at most 5 s).
struct BlockingCallback {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  LiveAudioCaptureEngine::UtteranceCallback callback() {
    return [this](const std::string&, double) {
      if (calls.fetch_add(1) != 0) return;
      entered.set_value();
      released.wait_for(std::chrono::seconds(5));
    };
  }
};

class StopTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopTest, StopBoundsItsWaitAndTheOldWorkerSparesTheNewRun) {
  const bool per_process = GetParam();
  process_loopback_.supported = per_process;
  BlockingCallback blocking;
  auto o = recording_options(events_);
  o.on_loopback_utterance = blocking.callback();
  auto e = make_engine(std::move(o));
  ASSERT_TRUE(e->start_loopback());
  // 1.0 s of speech; then silence ends it and the callback blocks.
  if (per_process) {
    for (int i = 0; i < 48; ++i) {
      qv::test::FakePacket p;
      p.frames = 1024;
      p.data = stereo_speech_chunk(1024);
      process_loopback_.push_packet(std::move(p));
    }
  } else {
    ASSERT_TRUE(eventually([&] { return binding_.last_capture() && binding_.last_capture()->running(); }));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(binding_.last_capture()->deliver(stereo_speech_chunk(4096)));
  }
  ASSERT_EQ(blocking.entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const DaemonHandle old_worker = e->_loopback_thread;
  const int64_t n = e->_loopback_run_id.load();

  const auto t = Clock::now();
  e->stop_loopback();
  const double stop_took = seconds_since(t);
  EXPECT_GE(stop_took, 0.3);  // it did wait for the worker
  EXPECT_LT(stop_took, 0.6);  // but no longer than its bound
  EXPECT_EQ(events_->statuses_copy().back(), "Oyun Sesi (Loopback): Durduruldu");
  EXPECT_TRUE(old_worker.alive());

  ASSERT_TRUE(e->start_loopback());
  EXPECT_EQ(e->_loopback_run_id.load(), n + 2);
  blocking.release.set_value();
  ASSERT_TRUE(old_worker.wait_for(5.0));
  // The old run ended without touching the new run's flag; on the device path only the new
  // run's instance is still counted.
  EXPECT_TRUE(e->loopback_running());
  EXPECT_TRUE(e->_loopback_thread.alive());
  if (!per_process) {
    EXPECT_TRUE(eventually([&] { return binding_.captures().size() == 2 && detail::PORTAUDIO_LOOPBACK_ACTIVE() == 1; }));
    EXPECT_EQ(binding_.captures().front()->closes.load(), 1);
  }
  e->stop_loopback();
  EXPECT_FALSE(e->loopback_running());
  EXPECT_FALSE(e->_process_loopback_active.load());
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, StopTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PerProcess" : "LoopbackSource"; });

// --- shutdown ---

TEST_F(RunsTest, ShutdownDropsQueuedHotkeysAndDeliversTheOpenTake) {
  auto e = make_recording_engine();
  e->set_mic_clarity_boost(false);
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(e->start_mic_capture());
  ASSERT_TRUE(backend_.last_stream()->deliver(alternating_pcm(16000, 2000)));
  // The dispatcher busy for 0.3 s with 64 more callbacks waiting behind it.
  e->_ensure_hotkey_worker();
  std::promise<void> running;
  std::atomic<int> ran{0};
  e->_enqueue_hotkey_cb([&running] {
    running.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  for (int i = 0; i < 64; ++i) e->_enqueue_hotkey_cb([&ran] { ran.fetch_add(1); });
  ASSERT_EQ(e->_hotkey_queue.size(), 64u);
  const DaemonHandle dispatcher = e->_hotkey_worker;

  const auto t = Clock::now();
  e->shutdown();
  EXPECT_LT(seconds_since(t), 0.6);
  EXPECT_FALSE(dispatcher.alive());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(e->loopback_running());
  EXPECT_FALSE(e->mic_active());
  EXPECT_EQ(events_->utterances_copy().size(), 1u);
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  const std::vector<std::string> stops{"Mikrofon VAD: Durduruldu", "Oyun Sesi (Loopback): Durduruldu"};
  auto statuses = events_->statuses_copy();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 3, statuses.end() - 1), stops);
  EXPECT_EQ(statuses.back().rfind("Mikrofon: Ses hazır (", 0), 0u);

  // Again: both stop statuses once more, nothing to wait for, no take.
  const auto again = Clock::now();
  e->shutdown();
  EXPECT_LT(seconds_since(again), 0.2);
  statuses = events_->statuses_copy();
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 2, statuses.end()), stops);
  EXPECT_EQ(events_->utterances_copy().size(), 1u);
}

}  // namespace
}  // namespace qv::sound_core::test
