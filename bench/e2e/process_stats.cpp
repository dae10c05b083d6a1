/*
 * Turns the text files under /proc into figures on memory, CPU time, threads and child processes.
 * The smaps readers share one parser, for_each_mapping, which hands each finished Mapping to a
 * small lambda that sums it by kind, start address or path. CPU time and the search for
 * descendants both rest on stat_fields. Nothing is kept between calls, and a process that has gone
 * reads as empty or zero. The two heap lookups touch no file: they work on addresses and maps the
 * caller gathered earlier.
 */
#include "bench/e2e/process_stats.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace qv::bench_e2e {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so callers test for emptiness instead of
// handling an error.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Fields after the parenthesised name of /proc/PID/stat (field 3 first).
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string line = first_line("/proc/" + std::to_string(pid) + "/stat");
  // The name may itself hold spaces and parentheses, so only the last ')' ends it: "7 (a) b) S 1"
  // leaves "S" and "1". Index i of the result is therefore field i + 3.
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
    // The colon keeps out longer names such as Pss_Anon. stol skips the padding and stops before
    // the unit, so "Pss:   123 kB" gives 123.
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

namespace {

struct Mapping {
  uintptr_t start = 0, end = 0;
  std::string perms, path;
  bool anon = false;  // heap, stacks, anonymous maps
  long pss = 0, private_clean = 0, private_dirty = 0, swap = 0;
};

long kib_field(const std::string& line, size_t name_len) { return std::stol(line.substr(name_len)); }

// Calls `each(mapping)` for every mapping of smaps, once its fields are read.
template <typename F>
void for_each_mapping(pid_t pid, F each) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  Mapping m;
  // Counters follow their header line, so a mapping is complete only when the next header or the
  // end of the file is reached. Until the first header there is nothing to hand over.
  bool open = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) {
      m.pss = kib_field(line, 4);
    } else if (line.rfind("Private_Clean:", 0) == 0) {
      m.private_clean = kib_field(line, 14);
    } else if (line.rfind("Private_Dirty:", 0) == 0) {
      m.private_dirty = kib_field(line, 14);
    } else if (line.rfind("Swap:", 0) == 0) {
      m.swap = kib_field(line, 5);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // A mapping's header: address range, perms, offset, device, inode, then the path if any.
      if (open) each(m);
      // Without the reset, a counter absent from this mapping would keep the previous one's value.
      m = Mapping{};
      open = true;
      std::istringstream h(line);
      std::string range, offset, dev, inode;
      h >> range >> m.perms >> offset >> dev >> inode;
      // The rest of the line is taken whole because a path may contain spaces. With no path the
      // read fails and m.path stays empty, which marks the mapping as anonymous.
      std::getline(h >> std::ws, m.path);
      m.anon = m.path.empty() || m.path == "[heap]" || m.path.rfind("[stack", 0) == 0;
      const size_t dash = range.find('-');
      m.start = static_cast<uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
      m.end = static_cast<uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
    }
  }
  // No header follows the last mapping, so it is handed over here.
  if (open) each(m);
}

// glibc maps each non-main heap as a 64 MiB aligned reservation (twice its largest mmap threshold).
constexpr uintptr_t kHeapMax = uintptr_t{64} << 20;

bool is_shared_memory(const std::string& path) {
  for (const char* prefix : {"/memfd:", "/dev/shm/", "/SYSV", "/dev/dri/", "/dmabuf", "anon_inode:"}) {
    if (path.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

PrivateMemory& PrivateMemory::operator+=(const PrivateMemory& o) {
  malloc_heaps += o.malloc_heaps;
  other_anon += o.other_anon;
  jit += o.jit;
  shmem += o.shmem;
  file_dirty += o.file_dirty;
  file_clean += o.file_clean;
  return *this;
}

PrivateMemory PrivateMemory::operator-(const PrivateMemory& o) const {
  // The values fill the struct by position, so their order must match its field declarations. A
  // difference may be negative when memory shrank.
  return {malloc_heaps - o.malloc_heaps, other_anon - o.other_anon, jit - o.jit, shmem - o.shmem,
          file_dirty - o.file_dirty,     file_clean - o.file_clean};
}

PrivateMemory private_memory(pid_t pid) {
  PrivateMemory out;
  for_each_mapping(pid, [&](const Mapping& m) {
    // Swap is included so that pages moved out of RAM do not look freed.
    const long own = m.private_clean + m.private_dirty + m.swap;
    if (is_shared_memory(m.path)) {
      // Shared only with the client's own processes, so its Pss is not moved by others.
      out.shmem += m.pss;
    } else if (m.path.empty() || m.path.rfind("[anon", 0) == 0 || m.path == "[heap]" ||
               m.path.rfind("[stack", 0) == 0) {
      if (m.perms.find('x') != std::string::npos) {
        out.jit += own;
      } else if (m.path == "[heap]" || (m.start % kHeapMax == 0 && m.end - m.start <= kHeapMax)) {
        out.malloc_heaps += own;
      } else {
        out.other_anon += own;
      }
    } else if (m.path[0] != '[') {
      out.file_dirty += m.private_dirty + m.swap;
      out.file_clean += m.private_clean;
    }
  });
  return out;
}

std::map<uintptr_t, long> anon_pss_by_mapping(pid_t pid) {
  std::map<uintptr_t, long> out;
  for_each_mapping(pid, [&](const Mapping& m) {
    if (m.anon) out[m.start] += m.pss;
  });
  return out;
}

std::map<std::string, long> file_pss_by_path(pid_t pid) {
  std::map<std::string, long> out;
  for_each_mapping(pid, [&](const Mapping& m) {
    // One file is usually mapped in several segments, which add up under its path.
    if (!m.anon) out[m.path] += m.pss;
  });
  return out;
}

long anon_pss_kib(pid_t pid) {
  long sum = 0;
  for (const auto& [start, kib] : anon_pss_by_mapping(pid)) sum += kib;
  return sum;
}

uintptr_t this_thread_arena_heap() {
  void* p = std::malloc(32);
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::free(p);
  // The main arena grows by brk, below the program break; the others are mmapped above it.
  const auto brk_end = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (at < brk_end) return 0;
  // Clearing the low 26 bits gives the start of the heap: 0x7f0004001230 becomes 0x7f0004000000.
  // The block is already freed, but only its address is used.
  return at & ~(kHeapMax - 1);
}

bool within_heaps(uintptr_t address, const std::set<uintptr_t>& heaps) {
  // upper_bound finds the first start past the address, so the entry before it is the only heap
  // that can hold it. An empty set or an address below every start ends at begin().
  auto it = heaps.upper_bound(address);
  return it != heaps.begin() && address < *std::prev(it) + kHeapMax;
}

long pss_within_heaps(const std::map<uintptr_t, long>& maps, const std::set<uintptr_t>& heaps) {
  long sum = 0;
  for (uintptr_t h : heaps) {
    // The map is ordered by start, so the walk covers just this heap's 64 MiB. A mapping counts
    // whole by its start, and distinct aligned heaps do not overlap, so none is added twice.
    for (auto it = maps.lower_bound(h); it != maps.end() && it->first < h + kHeapMax; ++it) sum += it->second;
  }
  return sum;
}

double cpu_seconds(pid_t pid) {
  const auto f = stat_fields(pid);
  // The list starts at field 3, so fields 14 and 15 are at indexes 11 and 12 and need 13 entries.
  // Their sum is in clock ticks: 250 + 50 at 100 ticks a second gives 3 seconds.
  if (f.size() < 13) return 0;
  // utime and stime are fields 14 and 15.
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<pid_t, ThreadCpu> thread_cpu() {
  std::map<pid_t, ThreadCpu> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string dir = e.path().string();
    const std::string run = first_line(dir + "/schedstat");
    if (run.empty()) continue;  // ended meanwhile
    // schedstat holds several numbers; strtoull stops at the first space and so takes only the
    // time on a CPU.
    out[static_cast<pid_t>(std::stol(e.path().filename().string()))] = {first_line(dir + "/comm"),
                                                                        std::strtoull(run.c_str(), nullptr, 10)};
  }
  return out;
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
    // Index 1 is field 4, the parent's id. A process that ended since the listing has no fields
    // and is skipped.
    if (f.size() > 1) parent[pid] = static_cast<pid_t>(std::stol(f[1]));
  }
  std::set<pid_t> ours = {::getpid()};
  // The map runs by pid, and a child can have a lower pid than its parent, so one pass is not
  // enough. With 100 as the root, 900 its child and 50 the child of 900, the first pass adds 900,
  // the second 50, and the third adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pp] : parent) {
      if (ours.count(pp) && ours.insert(pid).second) grew = true;
    }
  }
  std::vector<pid_t> out;
  for (pid_t pid : ours) {
    // The name is tested only now, so a WebKit process started through a helper of another name is
    // still found.
    if (pid != ::getpid() && process_name(pid).rfind("WebKit", 0) == 0) out.push_back(pid);
  }
  return out;
}

std::map<std::string, int> thread_names() {
  std::map<std::string, int> out;
  std::error_code ec;
  // Threads that share a name are counted together; one that ends before its name is read counts
  // under the empty name.
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) ++out[first_line(e.path().string() + "/comm")];
  return out;
}

}  // namespace qv::bench_e2e
