/*
 * Reads a PulseAudio source on a background thread and appends the samples to a vector guarded by
 * a mutex. stop() sets the flag, joins the thread and returns a copy of the samples; the
 * destructor calls it before freeing the stream the thread reads from.
 */
#include "support/pulse_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace qv::test {

PulseMonitorRecorder::PulseMonitorRecorder(const std::string& source, unsigned sample_rate) : rate_(sample_rate) {
  pa_sample_spec sample_spec{};
  sample_spec.format = PA_SAMPLE_S16LE;
  sample_spec.rate = sample_rate;
  sample_spec.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // At 48000 Hz this is 960 samples of 2 bytes, 1920 bytes.
  attr.fragsize = sample_rate / 50 * 2;  // 20 ms pieces keep the start latency small
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "qv-test-recorder", PA_STREAM_RECORD, source.c_str(), "monitor", &sample_spec,
                               nullptr, &attr, &err);
  if (!s) throw std::runtime_error("cannot record " + source + ": " + pa_strerror(err));
  stream_ = s;
  thread_ = std::thread([this] { run(); });
}

PulseMonitorRecorder::~PulseMonitorRecorder() {
  stop();
  if (stream_) pa_simple_free(static_cast<pa_simple*>(stream_));
}

void PulseMonitorRecorder::run() {
  std::vector<int16_t> piece(rate_ / 100);
  while (!stop_.load()) {
    int err = 0;
    // A failed read ends the recording but keeps the earlier samples. The lock is taken only after
    // the blocking read.
    if (pa_simple_read(static_cast<pa_simple*>(stream_), piece.data(), piece.size() * sizeof(int16_t), &err) < 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    samples_.insert(samples_.end(), piece.begin(), piece.end());
  }
}

std::vector<int16_t> PulseMonitorRecorder::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return samples_;
}

}  // namespace qv::test
