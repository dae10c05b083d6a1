#include "bench/e2e/process_stats.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qv::bench_e2e {
namespace fs = std::filesystem;

namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Fields after the parenthesised name of /proc/PID/stat (field 3 first).
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string line = first_line("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = line.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

}  // namespace

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

long anon_pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  long sum = 0;
  bool anon = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) {
      if (anon) sum += std::stol(line.substr(4));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // A mapping's header: address range, perms, offset, device, inode, then the path if any.
      std::istringstream h(line);
      std::string range, perms, offset, dev, inode, path;
      h >> range >> perms >> offset >> dev >> inode >> path;
      anon = path.empty() || path == "[heap]" || path.rfind("[stack", 0) == 0;
    }
  }
  return sum;
}

double cpu_seconds(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 13) return 0;
  // utime and stime are fields 14 and 15.
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string process_name(pid_t pid) { return first_line("/proc/" + std::to_string(pid) + "/comm"); }

std::vector<pid_t> webkit_processes() {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(n));
    const auto f = stat_fields(pid);
    if (f.size() > 1) parent[pid] = static_cast<pid_t>(std::stol(f[1]));
  }
  std::set<pid_t> ours = {::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pp] : parent) {
      if (ours.count(pp) && ours.insert(pid).second) grew = true;
    }
  }
  std::vector<pid_t> out;
  for (pid_t pid : ours) {
    if (pid != ::getpid() && process_name(pid).rfind("WebKit", 0) == 0) out.push_back(pid);
  }
  return out;
}

std::map<std::string, int> thread_names() {
  std::map<std::string, int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) ++out[first_line(e.path().string() + "/comm")];
  return out;
}

}  // namespace qv::bench_e2e
