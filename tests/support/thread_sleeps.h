#pragma once
// How often this process's threads of one name have gone to sleep so far: their voluntary
// context switches, for tests that a thread rests while it has nothing to do.
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

// `comm` as Linux keeps it: the first 15 bytes of the thread's name.
inline long voluntary_sleeps(const std::string& comm) {
  long sum = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream name(e.path() / "comm");
    std::string n;
    std::getline(name, n);
    if (n != comm) continue;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stol(line.substr(24));
    }
  }
  return sum;
}

}  // namespace qv::test
