#include "sound_core/fft.h"

#include <fftw3.h>

#include <map>
#include <new>
#include <stdexcept>

namespace qv::sound_core {
namespace {

// Plans are kept per (length, direction) and shared: FFTW's new-array execute functions let
// many threads run one plan at once on their own buffers, so only planning takes the lock.
// Planning a length costs far more than transforming it (94 µs against 8 µs at 4096), and a
// session sees few short lengths (frame and chunk sizes): at most kMaxCachedPlans are kept. A
// whole take, clip or line has a length of its own nearly every time and its plan holds tables
// of its size (about 1 MB at 3 s of 48 kHz), so lengths past kMaxCachedLength, like lengths
// past the count, are planned for their call and destroyed after.
// FFTW_ESTIMATE picks the same algorithm for the same length and alignment every time, so a
// kept plan gives exactly the figures a fresh one would.
constexpr size_t kMaxCachedPlans = 48;
constexpr size_t kMaxCachedLength = 16384;

struct PlanKey {
  size_t n;
  bool inverse;
  bool operator<(const PlanKey& o) const { return n != o.n ? n < o.n : inverse < o.inverse; }
};

std::map<PlanKey, fftw_plan>& plan_cache() {
  static auto* cache = new std::map<PlanKey, fftw_plan>;  // never destroyed: daemon threads may use plans during exit
  return *cache;
}

// A plan for `n` in the given direction, planned on `real` and `spectrum` (fftw_malloc'd, so
// of the alignment every later buffer has). `owned` is set when the caller must destroy it.
fftw_plan acquire_plan(size_t n, bool inverse, double* real, fftw_complex* spectrum, bool& owned) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  auto& cache = plan_cache();
  if (auto it = cache.find({n, inverse}); it != cache.end()) {
    owned = false;
    return it->second;
  }
  const int len = static_cast<int>(n);
  fftw_plan plan = inverse ? fftw_plan_dft_c2r_1d(len, spectrum, real, FFTW_ESTIMATE)
                           : fftw_plan_dft_r2c_1d(len, real, spectrum, FFTW_ESTIMATE);
  if (!plan) throw std::runtime_error("FFTW could not plan the transform");
  owned = cache.size() >= kMaxCachedPlans || n > kMaxCachedLength;
  if (!owned) cache.emplace(PlanKey{n, inverse}, plan);
  return plan;
}

}  // namespace

size_t fft_cached_plan_count() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return plan_cache().size();
}

std::mutex& fftw_planner_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: daemon threads may plan during exit
  return *m;
}

RealFft::RealFft(size_t n, bool with_inverse) : n_(n) {
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) throw std::invalid_argument("FFT length out of range");
  real_ = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  spectrum_ = reinterpret_cast<std::complex<double>*>(fftw_malloc(sizeof(fftw_complex) * bins()));
  if (!real_ || !spectrum_) {
    fftw_free(real_);
    fftw_free(spectrum_);
    throw std::bad_alloc();
  }
  auto* out = reinterpret_cast<fftw_complex*>(spectrum_);
  try {
    forward_plan_ = acquire_plan(n, false, real_, out, owns_forward_);
    if (with_inverse) inverse_plan_ = acquire_plan(n, true, real_, out, owns_inverse_);
  } catch (...) {
    release();
    throw;
  }
}

RealFft::~RealFft() { release(); }

void RealFft::release() noexcept {
  if ((owns_forward_ && forward_plan_) || (owns_inverse_ && inverse_plan_)) {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    if (owns_forward_ && forward_plan_) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    if (owns_inverse_ && inverse_plan_) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
  }
  forward_plan_ = inverse_plan_ = nullptr;
  fftw_free(real_);
  fftw_free(spectrum_);
  real_ = nullptr;
  spectrum_ = nullptr;
}

void RealFft::forward() {
  fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_plan_), real_, reinterpret_cast<fftw_complex*>(spectrum_));
}

void RealFft::inverse() {
  if (!inverse_plan_) throw std::logic_error("RealFft planned without its inverse");
  fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_plan_), reinterpret_cast<fftw_complex*>(spectrum_), real_);
  const double scale = 1.0 / static_cast<double>(n_);
  for (size_t i = 0; i < n_; ++i) real_[i] *= scale;
}

}  // namespace qv::sound_core
