#pragma once
// Records a PulseAudio source (for example "qv_game.monitor") as 16-bit mono on a thread of
// its own, so a test can play into a sink and then look at what reached it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class PulseMonitorRecorder {
 public:
  // Connects at once; throws std::runtime_error when the source cannot be opened.
  explicit PulseMonitorRecorder(const std::string& source, unsigned sample_rate = 48000);
  ~PulseMonitorRecorder();
  PulseMonitorRecorder(const PulseMonitorRecorder&) = delete;
  PulseMonitorRecorder& operator=(const PulseMonitorRecorder&) = delete;

  // Stops recording (idempotent) and answers everything recorded.
  std::vector<int16_t> stop();
  unsigned sample_rate() const { return rate_; }

 private:
  void run();

  unsigned rate_;
  void* stream_ = nullptr;  // pa_simple*
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::thread thread_;
};

}  // namespace qv::test
