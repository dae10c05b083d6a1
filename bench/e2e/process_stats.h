#pragma once
// What /proc says of the client and its web view processes: proportional set size, CPU time and
// the names of the client's threads.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qv::bench_e2e {

// Pss of smaps_rollup in KiB; 0 when the process is gone.
long pss_kib(pid_t pid);
// Pss in KiB of the anonymous mappings (heap, stacks, anonymous maps) alone.
long anon_pss_kib(pid_t pid);
// User plus system CPU seconds of a whole process (every thread).
double cpu_seconds(pid_t pid);
// The descendants of this process whose name starts with "WebKit" (web, network processes).
std::vector<pid_t> webkit_processes();
// Thread name -> how many threads of this process carry it.
std::map<std::string, int> thread_names();
std::string process_name(pid_t pid);

}  // namespace qv::bench_e2e
