#pragma once
// Real FFT and its inverse of any length (primes included) over FFTW in double precision.
// FFTW's planner is not thread-safe, so every plan is made and destroyed under one
// process-wide mutex. Plans are kept and run with the new-array execute functions on each
// object's own buffers, so callers on different threads transform in parallel with one plan.
// Plans use FFTW_ESTIMATE: no measuring, no wisdom, the same algorithm for a length every time.
//
// Short lengths (frames, blocks) and long lengths with only the factors 2, 3, 5 and 7 are
// transformed by FFTW at their own length, with plans kept. Any other long length (a take or
// clip nearly always has one) is transformed by Bluestein's algorithm over a complex transform
// of a few kept lengths (2^k times 1, 9/8, 5/4, 3/2 or 7/4), so a new length plans nothing and
// costs what its size does, not what its factors do; its figures agree with FFTW's within
// about 1e-15 of the signal's size. Long buffers come from a small per-thread pool.
#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qv::sound_core {

// The one lock around FFTW's planner in this process; any other code that plans must take it.
std::mutex& fftw_planner_mutex();

// How many plans the process keeps for short lengths (for tests).
size_t fft_cached_plan_count();
// How many long plans (own lengths and Bluestein's) the process keeps, and their points in
// all; the points are bounded (for tests).
size_t fft_long_plan_count();
size_t fft_long_plan_points();

// The calling thread's pool of long buffers (the one long transforms use), so a call's large
// work arrays cost no page faults when it comes again; bounded per thread. `scratch_give` takes
// a block from any thread.
void* scratch_take(size_t bytes);
void scratch_give(void* p, size_t bytes) noexcept;

// A block of `count` T from the pool, not initialised, given back when done.
template <class T>
class Scratch {
 public:
  explicit Scratch(size_t count) : bytes_(sizeof(T) * (count ? count : 1)), ptr_(static_cast<T*>(scratch_take(bytes_))) {}
  ~Scratch() { scratch_give(ptr_, bytes_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return ptr_; }
  T& operator[](size_t i) const { return ptr_[i]; }

 private:
  size_t bytes_;
  T* ptr_;
};

// One transform length with its own buffers; not shared between threads.
class RealFft {
 public:
  // n >= 1. `with_inverse` also plans the complex-to-real transform.
  explicit RealFft(size_t n, bool with_inverse = false);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const { return n_; }
  size_t bins() const { return n_ / 2 + 1; }

  // n real values: the forward transform's input and the inverse's output.
  double* real() { return real_; }
  // n/2 + 1 bins: the forward transform's output and the inverse's input.
  std::complex<double>* spectrum() { return spectrum_; }

  // real() -> spectrum(), unnormalised.
  void forward();
  // spectrum() -> real(), divided by n so that inverse(forward(x)) == x. The transform
  // overwrites spectrum() (c2r destroys its input), so callers refill it before reuse.
  void inverse();

  struct Chirp;

 private:
  void release() noexcept;

  size_t n_;
  double* real_ = nullptr;
  std::complex<double>* spectrum_ = nullptr;
  void* forward_plan_ = nullptr;
  void* inverse_plan_ = nullptr;
  bool owns_forward_ = false;  // a plan past the cache's bound is this object's own
  bool owns_inverse_ = false;
  bool pooled_ = false;  // real_ and spectrum_ come from the thread's pool
  std::shared_ptr<void> kept_forward_, kept_inverse_;  // long plans, alive while used
  std::unique_ptr<Chirp> chirp_;  // Bluestein's data, for long lengths of other factors
};

}  // namespace qv::sound_core
