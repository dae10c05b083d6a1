/*
 * Stamps calls as they pass through wrapped interfaces and answers questions about those stamps.
 * Each wrapper notes a named moment in the one store that marks() returns, then or before that
 * forwards the call to its inner object. Factory calls such as open_output and create_instance
 * return wrapped objects that own the real ones, while the wrappers that hold a plain reference
 * need their inner object to outlive them. A benchmark can then look up moments by name and reduce
 * the differences with percentile.
 */
#include "bench/e2e/timing_observers.h"

#include <algorithm>
#include <chrono>

namespace qv::bench_e2e {

double wall_now() {
  // Wall time can be compared with stamps written by other processes, which a steady clock does
  // not promise. It can jump if the system clock is set during a run.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Marks::mark(const std::string& what) { mark_at(what, wall_now()); }

void Marks::mark_at(const std::string& what, double t) {
  // The lock covers both the creation of a new name's list and the append. Values stay in the
  // order of the calls, which mark_at may make differ from the order of time.
  std::lock_guard<std::mutex> lock(mu_);
  marks_[what].push_back(t);
}

std::vector<double> Marks::times(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = marks_.find(what);
  // The list is copied under the lock, so a caller can walk it while other threads go on marking.
  // An unknown name gives an empty list and adds no entry.
  return it == marks_.end() ? std::vector<double>{} : it->second;
}

size_t Marks::count(const std::string& what) const { return times(what).size(); }

std::optional<double> Marks::first_after(const std::string& what, double t) const {
  for (double v : times(what)) {
    // The bound is inclusive: with 1, 2 and 3 noted, t = 2 gives 2.
    if (v >= t) return v;
  }
  return std::nullopt;
}

std::optional<double> Marks::last_before(const std::string& what, double t) const {
  std::optional<double> out;
  for (double v : times(what)) {
    // The scan runs to the end and keeps the latest noted match, so 1, 2 and 3 with t = 2.5 give
    // 2. No match leaves the result empty.
    if (v <= t) out = v;
  }
  return out;
}

Marks& marks() {
  // Built on first use, and by one thread only, even when several threads mark at once.
  static Marks m;
  return m;
}

namespace {

std::string route_of(const std::string& url) {
  const std::string api = "/api/v2/";
  const size_t at = url.find(api);
  if (at == std::string::npos) return "";
  std::string rest = url.substr(at + api.size());
  // "/api/v2/translate?x=1" gives "translate"; with no query or fragment the whole rest is kept.
  // An empty result tells send() not to mark the request.
  return rest.substr(0, rest.find_first_of("?#"));
}

class TimedOutputStream : public qv::sound_core::OutputStream {
 public:
  TimedOutputStream(std::unique_ptr<qv::sound_core::OutputStream> inner, std::string tag)
      : inner_(std::move(inner)), tag_(std::move(tag)) {}
  void start() override { inner_->start(); }
  void write_all(const float* interleaved, size_t frames) override {
    // A write of zero frames does not use up the mark. The moment is noted before forwarding, so
    // time spent blocked in the inner write is not part of it.
    if (!written_ && frames > 0) {
      written_ = true;
      marks().mark(tag_);
    }
    inner_->write_all(interleaved, frames);
  }
  void stop() override { inner_->stop(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<qv::sound_core::OutputStream> inner_;
  std::string tag_;
  bool written_ = false;  // one writer per stream
};

class TimedInputStream : public qv::sound_core::AudioInputStream {
 public:
  explicit TimedInputStream(std::unique_ptr<qv::sound_core::AudioInputStream> inner) : inner_(std::move(inner)) {}
  void start() override { inner_->start(); }
  void stop() override {
    // Noted before the inner stop, while mic_closed is noted after the inner close returns, so the
    // gap between them includes the time the device takes for both.
    marks().mark("mic_stop");
    inner_->stop();
  }
  void close() override {
    inner_->close();
    // Every close is forwarded, but only the first to return is marked, so a repeated close adds
    // no second moment.
    if (!closed_) {
      closed_ = true;
      marks().mark("mic_closed");
    }
  }

 private:
  std::unique_ptr<qv::sound_core::AudioInputStream> inner_;
  bool closed_ = false;  // stop and close come from the thread that ends the take
};

class TimedLoopbackInstance : public qv::sound_core::LoopbackInstance {
 public:
  explicit TimedLoopbackInstance(std::unique_ptr<qv::sound_core::LoopbackInstance> inner) : inner_(std::move(inner)) {}
  std::vector<qv::sound_core::LoopbackSource> loopback_devices() override { return inner_->loopback_devices(); }
  std::optional<qv::sound_core::LoopbackSource> default_loopback() override { return inner_->default_loopback(); }
  std::optional<qv::sound_core::LoopbackSource> loopback_device(int64_t index) override {
    return inner_->loopback_device(index);
  }
  std::unique_ptr<qv::sound_core::LoopbackCaptureStream> open_capture(const qv::sound_core::LoopbackSource& source,
                                                                      int64_t frames_per_chunk,
                                                                      qv::sound_core::LoopbackChunkCallback cb) override {
    // The engine's callback moves into the wrapper, which lives as long as the inner stream keeps
    // it. The mark comes before the callback runs, and the callback's result goes back unchanged.
    return inner_->open_capture(source, frames_per_chunk, [cb = std::move(cb)](std::string_view pcm) {
      marks().mark("loop_chunk");
      return cb(pcm);
    });
  }
  void terminate() override { inner_->terminate(); }

 private:
  std::unique_ptr<qv::sound_core::LoopbackInstance> inner_;
};

}  // namespace

qv::win::KeyboardHookLibrary::Handle TimedKeyboardLibrary::on_press_key(const std::string& name, KeyCallback cb,
                                                                        bool suppress) {
  return inner_->on_press_key(
      name,
      [tag = "hook_down:" + name, cb = std::move(cb)](const qv::win::KeyboardEvent& e) {
        marks().mark(tag);
        cb(e);
      },
      suppress);
}

qv::win::KeyboardHookLibrary::Handle TimedKeyboardLibrary::on_release_key(const std::string& name, KeyCallback cb,
                                                                          bool suppress) {
  return inner_->on_release_key(
      name,
      [tag = "hook_up:" + name, cb = std::move(cb)](const qv::win::KeyboardEvent& e) {
        marks().mark(tag);
        cb(e);
      },
      suppress);
}

qv::win::KeyboardHookLibrary::Handle TimedKeyboardLibrary::add_hotkey(const std::string& expr, std::function<void()> cb,
                                                                      bool suppress) {
  return inner_->add_hotkey(
      expr,
      [tag = "hotkey:" + expr, cb = std::move(cb)] {
        // Marked before the callback, so the callback's own running time does not delay the stamp.
        marks().mark(tag);
        cb();
      },
      suppress);
}

qv::http::Response TimedTransport::send(const qv::http::Request& req) {
  const std::string route = route_of(req.url);
  if (!route.empty()) marks().mark("send:" + route);
  qv::http::Response r = inner_.send(req);
  // Reached only if the inner send returns; one that throws leaves a "send:" mark without its
  // "recv:". Marks carry the route alone, so overlapping requests to one route cannot be told
  // apart.
  if (!route.empty()) marks().mark("recv:" + route);
  return r;
}

std::unique_ptr<qv::sound_core::OutputStream> TimedAudioOutput::open_output(std::optional<int> device, int sample_rate,
                                                                            int channels) {
  return std::make_unique<TimedOutputStream>(inner_.open_output(device, sample_rate, channels),
                                             "first_write:" + std::to_string(device.value_or(-1)));
}

std::unique_ptr<qv::sound_core::AudioInputStream> TimedAudioBackend::open_input(
    std::optional<int> device, int sample_rate, qv::sound_core::RawInputCallback callback) {
  // The callback goes straight to the inner backend, so captured audio passes without a mark; only
  // stop and close are timed.
  return std::make_unique<TimedInputStream>(inner_.open_input(device, sample_rate, std::move(callback)));
}

std::unique_ptr<qv::sound_core::LoopbackInstance> TimedLoopbackBinding::create_instance() {
  return std::make_unique<TimedLoopbackInstance>(inner_.create_instance());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = p * static_cast<double>(v.size()) - 1.0;
  // The zero-based rank is rounded up. Of 10 values, p = 0.5 gives rank 4 and the fifth value, and
  // p = 0.99 gives 8.9 and the tenth. Adding slightly less than 1 keeps a whole rank from moving
  // up by one, and p = 0 falls to the first value.
  const size_t i = rank <= 0 ? 0 : static_cast<size_t>(rank + 0.999999);
  return v[std::min(v.size() - 1, i)];
}

}  // namespace qv::bench_e2e
