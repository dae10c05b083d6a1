#pragma once
// Sound sources for tests on the test PulseAudio server: players of WAV files that we start
// (as our children, or re-parented away from our process tree so per-process capture hears
// them), and a primer that keeps an idle null sink rendering in small steps.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// Players we start; each is stopped by its pid when the Players object goes. They ask for
// 20 ms buffers as a game does; with the 2 s default a null sink renders in bursts that far
// apart, and so does everything that listens to it.
class Players {
 public:
  Players() = default;
  ~Players();
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;

  // paplay of `wav` into `sink` as our child; its pid, or -1.
  pid_t child(const std::string& sink, const std::string& wav);
  // The same, re-parented away from us by setsid -f (so not in our process tree): the
  // player's own pid, found by its command line, or -1.
  pid_t detached(const std::string& sink, const std::string& wav);

 private:
  std::vector<pid_t> children_;
  std::vector<pid_t> detached_;
};

// Holds a 10 ms recording of a sink's monitor open and reads it away. A null sink with nothing
// asking for low latency renders 2 s ahead, and whatever joins it (players, monitor streams) is
// silent until its clock catches up; the primer keeps the sink rendering in small steps, and
// `wait_flowing` returns once it does.
class SinkPrimer {
 public:
  explicit SinkPrimer(const std::string& sink);
  ~SinkPrimer();
  SinkPrimer(const SinkPrimer&) = delete;
  SinkPrimer& operator=(const SinkPrimer&) = delete;
  bool wait_flowing() const;

 private:
  void* s_ = nullptr;  // pa_simple*
  std::atomic<bool> stop_{false};
  std::atomic<bool> flowing_{false};
  std::thread thread_;
};

// The output lines of `pactl <args>`; args are the test's own (they pass through a shell).
std::vector<std::string> pactl_lines(const std::string& args);
// Unloads every module whose `pactl list short modules` line holds `text`, newest first.
void unload_modules_holding(const std::string& text);

}  // namespace qv::test
