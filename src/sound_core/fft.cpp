#include "sound_core/fft.h"

#include <fftw3.h>

#include <new>
#include <stdexcept>

namespace qv::sound_core {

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
  const int len = static_cast<int>(n);
  {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    forward_plan_ = fftw_plan_dft_r2c_1d(len, real_, out, FFTW_ESTIMATE);
    if (with_inverse) inverse_plan_ = fftw_plan_dft_c2r_1d(len, out, real_, FFTW_ESTIMATE);
  }
  if (!forward_plan_ || (with_inverse && !inverse_plan_)) {
    release();
    throw std::runtime_error("FFTW could not plan the transform");
  }
}

RealFft::~RealFft() { release(); }

void RealFft::release() noexcept {
  {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    if (forward_plan_) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    if (inverse_plan_) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
  }
  forward_plan_ = inverse_plan_ = nullptr;
  fftw_free(real_);
  fftw_free(spectrum_);
  real_ = nullptr;
  spectrum_ = nullptr;
}

void RealFft::forward() { fftw_execute(static_cast<fftw_plan>(forward_plan_)); }

void RealFft::inverse() {
  if (!inverse_plan_) throw std::logic_error("RealFft planned without its inverse");
  fftw_execute(static_cast<fftw_plan>(inverse_plan_));
  const double scale = 1.0 / static_cast<double>(n_);
  for (size_t i = 0; i < n_; ++i) real_[i] *= scale;
}

}  // namespace qv::sound_core
