#pragma once
// Real FFT and its inverse of any length (primes included) over FFTW in double precision.
// FFTW's planner is not thread-safe, so every plan is made and destroyed under one
// process-wide mutex. Plans are kept per length and direction (a bounded cache) and run with
// the new-array execute functions on each object's own buffers, so callers on different
// threads transform in parallel with one plan. Plans use FFTW_ESTIMATE: no measuring, no
// wisdom, the same algorithm for a length every time.
#include <complex>
#include <cstddef>
#include <mutex>

namespace qv::sound_core {

// The one lock around FFTW's planner in this process; any other code that plans must take it.
std::mutex& fftw_planner_mutex();

// How many plans the process keeps (short lengths only; for tests).
size_t fft_cached_plan_count();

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

 private:
  void release() noexcept;

  size_t n_;
  double* real_ = nullptr;
  std::complex<double>* spectrum_ = nullptr;
  void* forward_plan_ = nullptr;
  void* inverse_plan_ = nullptr;
  bool owns_forward_ = false;  // a plan past the cache's bound is this object's own
  bool owns_inverse_ = false;
};

}  // namespace qv::sound_core
