#include "sound_core/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <map>
#include <new>
#include <stdexcept>
#include <vector>

namespace qv::sound_core {
namespace {

using cplx = std::complex<double>;

// Short plans are kept per (length, direction) and shared: FFTW's new-array execute functions
// let many threads run one plan at once on their own buffers, so only planning takes the lock.
// Planning a length costs far more than transforming it (94 µs against 8 µs at 4096), and a
// session sees few short lengths (frame and chunk sizes): at most kMaxCachedPlans are kept.
// FFTW_ESTIMATE picks the same algorithm for the same length and alignment every time, so a
// kept plan gives exactly the figures a fresh one would.
constexpr size_t kMaxCachedPlans = 48;
constexpr size_t kMaxCachedLength = 16384;

// Long plans hold tables of their size (about 8 bytes a point), so they are kept least
// recently used first out, up to this many points in all (about 12 MB).
constexpr size_t kMaxLongPlanPoints = size_t{3} << 19;

struct PlanKey {
  size_t n;
  int kind;  // 0 r2c, 1 c2r, 2 complex forward in place
  bool operator<(const PlanKey& o) const { return n != o.n ? n < o.n : kind < o.kind; }
};
constexpr int kR2c = 0;
constexpr int kC2r = 1;
constexpr int kComplex = 2;

std::map<PlanKey, fftw_plan>& plan_cache() {
  static auto* cache = new std::map<PlanKey, fftw_plan>;  // never destroyed: daemon threads may use plans during exit
  return *cache;
}

// A long plan, destroyed under the planner lock when its last user lets go.
struct LongPlan {
  fftw_plan plan;
  size_t points;
  ~LongPlan() {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftw_destroy_plan(plan);
  }
};

struct LongPlans {
  std::list<std::pair<PlanKey, std::shared_ptr<LongPlan>>> order;  // most recent first
  size_t points = 0;
};

LongPlans& long_plans() {
  static auto* plans = new LongPlans;  // never destroyed, as above
  return *plans;
}

fftw_plan make_plan(size_t n, int kind, double* real, fftw_complex* spectrum) {
  if (n > static_cast<size_t>(INT32_MAX)) throw std::invalid_argument("FFT length out of range");
  const int len = static_cast<int>(n);
  fftw_plan plan = kind == kC2r   ? fftw_plan_dft_c2r_1d(len, spectrum, real, FFTW_ESTIMATE)
                   : kind == kR2c ? fftw_plan_dft_r2c_1d(len, real, spectrum, FFTW_ESTIMATE)
                                  : fftw_plan_dft_1d(len, spectrum, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
  if (!plan) throw std::runtime_error("FFTW could not plan the transform");
  return plan;
}

// A plan for a short `n`, planned on `real` and `spectrum` (fftw_malloc'd, so of the alignment
// every later buffer has). `owned` is set when the caller must destroy it.
fftw_plan acquire_plan(size_t n, int kind, double* real, fftw_complex* spectrum, bool& owned) {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  auto& cache = plan_cache();
  if (auto it = cache.find({n, kind}); it != cache.end()) {
    owned = false;
    return it->second;
  }
  fftw_plan plan = make_plan(n, kind, real, spectrum);
  owned = cache.size() >= kMaxCachedPlans;
  if (!owned) cache.emplace(PlanKey{n, kind}, plan);
  return plan;
}

// A kept long plan; planned (once) on the given buffers when not kept yet.
std::shared_ptr<LongPlan> acquire_long_plan(size_t n, int kind, double* real, fftw_complex* spectrum) {
  std::vector<std::shared_ptr<LongPlan>> evicted;  // destroyed after the lock is let go
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  LongPlans& kept = long_plans();
  const PlanKey key{n, kind};
  for (auto it = kept.order.begin(); it != kept.order.end(); ++it) {
    if (it->first.n == n && it->first.kind == kind) {
      kept.order.splice(kept.order.begin(), kept.order, it);
      return it->second;
    }
  }
  auto plan = std::shared_ptr<LongPlan>(new LongPlan{make_plan(n, kind, real, spectrum), n});
  kept.order.emplace_front(key, plan);
  kept.points += n;
  while (kept.points > kMaxLongPlanPoints && !kept.order.empty()) {  // the newest too: its user holds it
    kept.points -= kept.order.back().second->points;
    evicted.push_back(std::move(kept.order.back().second));
    kept.order.pop_back();
  }
  return plan;
}

// Only the factors FFTW has fast kernels for.
bool smooth(size_t n) {
  for (size_t p : {2, 3, 5, 7}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

// The complex length Bluestein's convolution runs at: the first of 2^k times 1, 9/8, 5/4,
// 3/2, 7/4 at or above `least`. Few lengths, so few plans, at most a quarter longer than needed.
size_t convolution_length(size_t least) {
  const size_t octave = std::bit_floor(std::max<size_t>(least, 8));
  for (size_t eighths : {8, 9, 10, 12, 14, 16}) {
    const size_t m = octave / 8 * eighths;
    if (m >= least) return m;
  }
  return octave * 2;
}

// Buffers of long transforms are reused on their thread: a take's buffers are a few MB, and
// fresh ones cost their page faults on every call. A thread keeps a few, up to kKeptBytes.
class BufferPool {
 public:
  ~BufferPool() {
    for (const Block& b : free_) fftw_free(b.ptr);
  }
  void* take(size_t bytes) {
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->bytes >= bytes && (best == free_.end() || it->bytes < best->bytes)) best = it;
    }
    if (best != free_.end()) {
      const Block b = *best;
      kept_bytes_ -= b.bytes;
      free_.erase(best);
      sizes_[b.ptr] = b.bytes;
      return b.ptr;
    }
    void* p = fftw_malloc(bytes);
    if (!p) throw std::bad_alloc();
    sizes_[p] = bytes;
    return p;
  }
  // `p` may come from another thread's pool.
  void give(void* p, size_t bytes) {
    if (!p) return;
    if (auto it = sizes_.find(p); it != sizes_.end()) {
      bytes = it->second;
      sizes_.erase(it);
    }
    free_.push_back({p, bytes});
    kept_bytes_ += bytes;
    while (free_.size() > kKept || kept_bytes_ > kKeptBytes) {
      auto smallest = std::min_element(free_.begin(), free_.end(),
                                       [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
      if (free_.size() <= kKept) {  // over the byte bound: the largest goes
        smallest = std::max_element(free_.begin(), free_.end(),
                                    [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
      }
      kept_bytes_ -= smallest->bytes;
      fftw_free(smallest->ptr);
      free_.erase(smallest);
    }
  }

 private:
  static constexpr size_t kKept = 6;                  // a Bluestein transform's five buffers and one more
  static constexpr size_t kKeptBytes = size_t{16} << 20;  // what a thread keeps between calls
  struct Block {
    void* ptr;
    size_t bytes;
  };
  std::vector<Block> free_;
  std::map<void*, size_t> sizes_;  // blocks out, with their true size
  size_t kept_bytes_ = 0;
};

BufferPool& pool() {
  thread_local BufferPool p;
  return p;
}

// e^(i pi q / L) for 0 <= q < 2L as the product of two short tables (q's high and low bits),
// each entry from long-double trigonometry: within a few units in the last place.
class Roots {
 public:
  explicit Roots(size_t L) : L_(L) {
    const size_t span = 2 * L;
    shift_ = static_cast<unsigned>(std::bit_width(static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(span))))));
    const size_t step = size_t{1} << shift_;
    lo_.resize(step);
    hi_.resize(span / step + 1);
    const long double unit = 3.141592653589793238462643383279502884L / static_cast<long double>(L);
    for (size_t r = 0; r < lo_.size(); ++r) lo_[r] = at(unit * static_cast<long double>(r));
    for (size_t h = 0; h < hi_.size(); ++h) hi_[h] = at(unit * static_cast<long double>(h * step));
  }
  cplx operator()(size_t q) const { return hi_[q >> shift_] * lo_[q & (lo_.size() - 1)]; }
  size_t period() const { return 2 * L_; }

 private:
  static cplx at(long double angle) {
    return {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
  }
  size_t L_;
  unsigned shift_;
  std::vector<cplx> lo_, hi_;
};

}  // namespace

void* scratch_take(size_t bytes) { return pool().take(bytes); }
void scratch_give(void* p, size_t bytes) noexcept { pool().give(p, bytes); }

// Bluestein's algorithm: with w_t = e^(-i pi t^2 / L), e^(-2 pi i j k / L) = w_j w_k conj(w_(k-j)),
// so a DFT of length L is a chirp, a convolution with conj(w) and a chirp; the convolution runs
// as complex FFTs of a kept length M >= J + K - 1 (J inputs, K outputs). An even n packs two
// samples in each complex point (L = n/2, then a split into the real spectrum); an odd n
// transforms its n samples into its n/2 + 1 bins directly (L = n).
struct RealFft::Chirp {
  size_t L, J, K, M;
  bool packed;
  Roots roots;
  std::shared_ptr<LongPlan> plan;
  Scratch<cplx> w;       // w_t, t < max(J, K)
  Scratch<cplx> kernel;  // conj(w) placed over M, then its spectrum (the inverse transform's 1/M folded in)
  Scratch<cplx> work;    // M points

  Chirp(size_t n, size_t j, size_t k, bool pack)
      : L(pack ? n / 2 : n),
        J(j),
        K(k),
        M(convolution_length(j + k - 1)),
        packed(pack),
        roots(L),
        w(std::max(j, k)),
        kernel(M),
        work(M) {
    plan = acquire_long_plan(M, kComplex, nullptr, reinterpret_cast<fftw_complex*>(work.get()));
    const size_t T = std::max(J, K);
    const size_t period = roots.period();
    size_t q = 0;    // t^2 mod 2L
    size_t inc = 1;  // 2t + 1 mod 2L
    for (size_t t = 0; t < T; ++t) {
      w[t] = std::conj(roots(q));
      q += inc;
      if (q >= period) q -= period;
      inc += 2;
      if (inc >= period) inc -= period;
    }
    // The kernel conj(w_|t|) at t mod M for -(J-1) <= t <= K-1.
    std::fill(kernel.get(), kernel.get() + M, cplx{});
    for (size_t t = 0; t < K; ++t) kernel[t] = std::conj(w[t]);
    for (size_t t = 1; t < J; ++t) kernel[M - t] = std::conj(w[t]);
    run(kernel.get());
    const double scale = 1.0 / static_cast<double>(M);
    for (size_t i = 0; i < M; ++i) kernel[i] *= scale;
  }

  void run(cplx* data) const {
    auto* d = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(plan->plan, d, d);
  }

  // work[0..count) holds the inputs times the chirp: leaves the convolution's first `out`
  // points in work, each still to be multiplied by its chirp. `inverse` uses conj(kernel).
  void convolve(size_t count, bool inverse) {
    std::fill(work.get() + count, work.get() + M, cplx{});
    run(work.get());
    // The inverse FFT is conj(FFT(conj(.))): one more forward transform.
    if (inverse) {
      for (size_t i = 0; i < M; ++i) work[i] = std::conj(work[i] * std::conj(kernel[i]));
    } else {
      for (size_t i = 0; i < M; ++i) work[i] = std::conj(work[i] * kernel[i]);
    }
    run(work.get());
  }

  void forward(const double* x, cplx* out) {
    if (packed) {
      for (size_t j = 0; j < J; ++j) work[j] = cplx(x[2 * j], x[2 * j + 1]) * w[j];
    } else {
      for (size_t j = 0; j < J; ++j) work[j] = x[j] * w[j];
    }
    convolve(J, false);
    // The DFT's point k is w_k conj(work[k]).
    for (size_t k = 0; k < K; ++k) work[k] = w[k] * std::conj(work[k]);
    if (!packed) {
      std::copy_n(work.get(), K, out);
      out[0] = cplx(out[0].real(), 0.0);
      return;
    }
    // Z is the DFT of even + i * odd samples: X_k = E_k + e^(-i pi k / L) O_k.
    const size_t N = L;
    for (size_t k = 0; k <= N; ++k) {
      const cplx zk = work[k % N];
      const cplx zm = std::conj(work[(N - k) % N]);
      const cplx even = 0.5 * (zk + zm);
      const cplx d = zk - zm;
      const cplx odd(0.5 * d.imag(), -0.5 * d.real());  // -i d / 2
      out[k] = even + std::conj(roots(k)) * odd;
    }
    out[0] = cplx(out[0].real(), 0.0);
    out[N] = cplx(out[N].real(), 0.0);
  }

  // Divided by n, like inverse(forward(x)) == x.
  void inverse(const cplx* in, double* x) {
    if (packed) {
      const size_t N = L;
      for (size_t k = 0; k < N; ++k) {
        cplx xk = in[k];
        cplx xm = std::conj(in[N - k]);
        if (k == 0) {
          xk = cplx(xk.real(), 0.0);
          xm = cplx(xm.real(), 0.0);
        }
        const cplx even = 0.5 * (xk + xm);
        const cplx odd = 0.5 * (xk - xm) * roots(k);
        work[k] = (even + cplx(-odd.imag(), odd.real())) * std::conj(w[k]);  // (E + i O) conj(w)
      }
      convolve(N, true);
      const double scale = 1.0 / static_cast<double>(N);
      for (size_t j = 0; j < N; ++j) {
        const cplx z = std::conj(w[j] * work[j]);
        x[2 * j] = z.real() * scale;
        x[2 * j + 1] = z.imag() * scale;
      }
      return;
    }
    // x_m = 1/n Re(sum over k < K of c_k X_k e^(2 pi i k m / n)), c_0 = 1, c_k = 2.
    work[0] = cplx(in[0].real(), 0.0);
    for (size_t k = 1; k < K; ++k) work[k] = 2.0 * in[k] * std::conj(w[k]);
    convolve(K, true);
    const double scale = 1.0 / static_cast<double>(L);
    for (size_t m = 0; m < J; ++m) x[m] = (w[m] * work[m]).real() * scale;
  }
};

size_t fft_cached_plan_count() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return plan_cache().size();
}

size_t fft_long_plan_count() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return long_plans().order.size();
}

size_t fft_long_plan_points() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  return long_plans().points;
}

std::mutex& fftw_planner_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: daemon threads may plan during exit
  return *m;
}

RealFft::RealFft(size_t n, bool with_inverse) : n_(n) {
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) throw std::invalid_argument("FFT length out of range");
  const bool is_short = n <= kMaxCachedLength;
  try {
    if (is_short) {
      real_ = static_cast<double*>(fftw_malloc(sizeof(double) * n));
      spectrum_ = reinterpret_cast<std::complex<double>*>(fftw_malloc(sizeof(fftw_complex) * bins()));
      if (!real_ || !spectrum_) throw std::bad_alloc();
    } else {
      pooled_ = true;
      real_ = static_cast<double*>(pool().take(sizeof(double) * n));
      spectrum_ = static_cast<std::complex<double>*>(pool().take(sizeof(fftw_complex) * bins()));
    }
    auto* out = reinterpret_cast<fftw_complex*>(spectrum_);
    if (is_short) {
      forward_plan_ = acquire_plan(n, kR2c, real_, out, owns_forward_);
      if (with_inverse) inverse_plan_ = acquire_plan(n, kC2r, real_, out, owns_inverse_);
    } else if (smooth(n)) {
      auto f = acquire_long_plan(n, kR2c, real_, out);
      forward_plan_ = f->plan;
      kept_forward_ = std::move(f);
      if (with_inverse) {
        auto i = acquire_long_plan(n, kC2r, real_, out);
        inverse_plan_ = i->plan;
        kept_inverse_ = std::move(i);
      }
    } else if (n % 2 == 0) {
      chirp_ = std::make_unique<Chirp>(n, n / 2, n / 2, true);
    } else {
      chirp_ = std::make_unique<Chirp>(n, n, bins(), false);
    }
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
  chirp_.reset();
  kept_forward_.reset();
  kept_inverse_.reset();
  if (pooled_) {
    pool().give(real_, sizeof(double) * n_);
    pool().give(spectrum_, sizeof(fftw_complex) * bins());
  } else {
    fftw_free(real_);
    fftw_free(spectrum_);
  }
  real_ = nullptr;
  spectrum_ = nullptr;
}

void RealFft::forward() {
  if (chirp_) {
    chirp_->forward(real_, spectrum_);
    return;
  }
  fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_plan_), real_, reinterpret_cast<fftw_complex*>(spectrum_));
}

void RealFft::inverse() {
  if (chirp_) {
    chirp_->inverse(spectrum_, real_);
    return;
  }
  if (!inverse_plan_) throw std::logic_error("RealFft planned without its inverse");
  fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_plan_), reinterpret_cast<fftw_complex*>(spectrum_), real_);
  const double scale = 1.0 / static_cast<double>(n_);
  for (size_t i = 0; i < n_; ++i) real_[i] *= scale;
}

}  // namespace qv::sound_core
