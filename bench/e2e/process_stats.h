#pragma once
// What /proc says of the client and its web view processes: proportional set size, CPU time and
// the names of the client's threads.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::bench_e2e {

// Pss of smaps_rollup in KiB; 0 when the process is gone.
long pss_kib(pid_t pid);
// Pss in KiB of the anonymous mappings (heap, stacks, anonymous maps) alone.
long anon_pss_kib(pid_t pid);
// Pss in KiB of each anonymous mapping (as anon_pss_kib counts them), by start address.
std::map<uintptr_t, long> anon_pss_by_mapping(pid_t pid);
// Memory in KiB that a process alone holds (Private_Clean + Private_Dirty + Swap of smaps), by
// kind of mapping. Unlike Pss it does not move as other processes map the same libraries.
struct PrivateMemory {
  long malloc_heaps = 0;  // [heap] and the 64 MiB aligned arena heaps glibc maps
  long other_anon = 0;    // other anonymous maps: JavaScriptCore's GC and libpas heaps, big blocks, stacks
  long jit = 0;           // executable anonymous maps: JIT code
  long shmem = 0;         // memfd, /dev/shm, SysV, DRM (compositing buffers): their Pss, shared only among ours
  long file_dirty = 0;    // written pages of file mappings (relocations, data)
  long file_clean = 0;    // clean file pages no other process maps at the moment: moves with them
  // Everything but file_clean.
  long own() const { return malloc_heaps + other_anon + jit + shmem + file_dirty; }
  PrivateMemory& operator+=(const PrivateMemory& o);
  PrivateMemory operator-(const PrivateMemory& o) const;
};
PrivateMemory private_memory(pid_t pid);
// Pss in KiB of the other mappings (files, shared memory), summed by path.
std::map<std::string, long> file_pss_by_path(pid_t pid);
// The heap (malloc arena) a small block allocated on the calling thread comes from: its 64 MiB
// aligned start, or 0 when it comes from the main arena (the brk heap).
uintptr_t this_thread_arena_heap();
// Whether `address` lies inside one of `heaps` (starts as this_thread_arena_heap gives them).
bool within_heaps(uintptr_t address, const std::set<uintptr_t>& heaps);
// Pss in KiB of the mappings of `maps` that start inside one of `heaps`.
long pss_within_heaps(const std::map<uintptr_t, long>& maps, const std::set<uintptr_t>& heaps);
// User plus system CPU seconds of a whole process (every thread).
double cpu_seconds(pid_t pid);
// This process's threads now: id -> name and nanoseconds on a CPU so far (schedstat).
struct ThreadCpu {
  std::string name;
  uint64_t ns = 0;
};
std::map<pid_t, ThreadCpu> thread_cpu();
// The descendants of this process whose name starts with "WebKit" (web, network processes).
std::vector<pid_t> webkit_processes();
// Thread name -> how many threads of this process carry it.
std::map<std::string, int> thread_names();
std::string process_name(pid_t pid);

}  // namespace qv::bench_e2e
