/*
 * Starts paplay processes, keeps a sink's monitor stream being read, and drives pactl for module
 * cleanup. Players keeps its own children apart from re-parented players, because only the former
 * can be waited for. SinkPrimer shares two atomic flags with its reading thread: one ends the
 * loop, the other reports that data has arrived.
 */
#include "support/pulse_players.h"

#include <dirent.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/child_process.h"

namespace qv::test {
namespace {

// The pid of the process whose command line names `path` (a setsid -f player we started).
pid_t find_player(const std::string& path) {
  // Up to 200 scans 10 ms apart, so about 2 s plus the scanning, since the player may not have
  // started yet.
  for (int tries = 0; tries < 200; ++tries) {
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        // Names that are not numbers, such as "self", give 0 and are skipped.
        const auto pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
        const std::string cmd((std::istreambuf_iterator<char>(f)), {});
        // The setsid launcher carries the same path among its arguments, so a command line that
        // begins with it is passed over.
        if (cmd.find(path) != std::string::npos && cmd.rfind("setsid", 0) != 0) {
          closedir(d);
          return pid;
        }
      }
      closedir(d);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

Players::~Players() {
  for (pid_t p : children_) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  for (pid_t p : detached_) kill(p, SIGTERM);
}

pid_t Players::child(const std::string& sink, const std::string& wav) {
  const pid_t p = spawn_program({"paplay", "--latency-msec=20", "-d", sink, wav});
  if (p > 0) children_.push_back(p);
  return p;
}

pid_t Players::detached(const std::string& sink, const std::string& wav) {
  const pid_t s = spawn_program({"setsid", "-f", "paplay", "--latency-msec=20", "-d", sink, wav});
  // setsid -f forks and exits at once; this reaps that short-lived process, whose pid is not the
  // player's.
  if (s > 0) waitpid(s, nullptr, 0);
  const pid_t p = find_player(wav);
  if (p > 0) detached_.push_back(p);
  return p;
}

SinkPrimer::SinkPrimer(const std::string& sink) {
  const pa_sample_spec sample_spec{PA_SAMPLE_S16LE, 48000, 2};
  // 1920 bytes are 480 frames of 4 bytes (two 16-bit channels), 10 ms at 48000 Hz; -1 leaves a
  // field to the server.
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), 1920};
  const std::string monitor = sink + ".monitor";
  int err = 0;
  pa_simple* s =
      pa_simple_new(nullptr, "qv-test-primer", PA_STREAM_RECORD, monitor.c_str(), "primer", &sample_spec, nullptr, &attr, &err);
  s_ = s;
  if (!s) return;
  thread_ = std::thread([this, s] {
    std::vector<char> buf(1920);
    while (!stop_.load() && pa_simple_read(s, buf.data(), buf.size(), nullptr) == 0) flowing_.store(true);
  });
}

SinkPrimer::~SinkPrimer() {
  // The order matters: the thread reads from the stream until it is joined, so the stream is freed
  // last.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (s_) pa_simple_free(static_cast<pa_simple*>(s_));
}

bool SinkPrimer::wait_flowing() const {
  // Waits about 4 s at most, and not at all when the stream could not be opened.
  for (int i = 0; i < 400 && s_ && !flowing_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flowing_.load();
}

std::vector<std::string> pactl_lines(const std::string& args) {
  std::vector<std::string> out;
  FILE* p = popen(("pactl " + args).c_str(), "r");
  if (!p) return out;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  pclose(p);
  return out;
}

void unload_modules_holding(const std::string& text) {
  std::vector<std::string> lines = pactl_lines("list short modules");
  // pactl lists modules in ascending index order, so reversing puts the newest first.
  std::reverse(lines.begin(), lines.end());
  for (const std::string& l : lines) {
    if (l.find(text) == std::string::npos) continue;
    // Takes the leading digits: "23\tmodule-null-sink" gives "23".
    const std::string index = l.substr(0, l.find_first_not_of("0123456789"));
    if (!index.empty()) pactl_lines("unload-module " + index);
  }
}

}  // namespace qv::test
