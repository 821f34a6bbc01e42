#include "audio/resampler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "audio/chunk.h"

namespace qv::audio {

namespace {

// The filter's `n` points (n even): a sinc with `cutoff` / `factor` cycles
// per point, centred on point n / 2, under a periodic Blackman-Harris window
// of n points, squared. Both are even about the centre, so only the points up
// to it are computed and the rest mirrored. The window's cos 2θ and cos 3θ come
// from cos θ, which is odd about a quarter of the window; the sine's angles
// d·a are split as (256 q + r)·a and added from two short tables. The
// rounding differences this brings stay near 1e-16, far below a float's; and
// making a converter stays cheap next to the work it does.
std::vector<double> windowed_sinc(std::size_t n, double cutoff, double factor) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  constexpr double two_pi = 2.0 * std::numbers::pi;
  constexpr std::size_t kFine = 256;
  const std::size_t half = n / 2;
  const double nd = static_cast<double>(n);
  const double a = std::numbers::pi * cutoff / factor;
  std::vector<double> fine_sin(kFine), fine_cos(kFine);
  for (std::size_t r = 0; r < kFine; ++r) {
    fine_sin[r] = std::sin(a * static_cast<double>(r));
    fine_cos[r] = std::cos(a * static_cast<double>(r));
  }
  std::vector<double> coarse_sin(half / kFine + 1), coarse_cos(half / kFine + 1);
  for (std::size_t q = 0; q < coarse_sin.size(); ++q) {
    coarse_sin[q] = std::sin(a * static_cast<double>(q * kFine));
    coarse_cos[q] = std::cos(a * static_cast<double>(q * kFine));
  }
  // cos θ for x up to the centre: the second quarter mirrors the first with the sign flipped.
  std::vector<double> c(half + 1);
  for (std::size_t x = 0; x <= half / 2; ++x) c[x] = std::cos(two_pi * static_cast<double>(x) / nd);
  for (std::size_t x = half / 2 + 1; x <= half; ++x) c[x] = -c[half - x];

  std::vector<double> y(n);
  for (std::size_t x = 0; x <= half; ++x) {
    const double c1 = c[x];
    const double c2 = 2.0 * c1 * c1 - 1.0;
    const double c3 = c1 * (2.0 * c2 - 1.0);
    const double w = a0 - a1 * c1 + a2 * c2 - a3 * c3;
    const std::size_t d = half - x;
    const std::size_t q = d / kFine, r = d % kFine;
    const double sine = coarse_sin[q] * fine_cos[r] + coarse_cos[q] * fine_sin[r];
    y[x] = w * w * (d == 0 ? 1.0 : sine / (a * static_cast<double>(d)));
  }
  for (std::size_t x = half + 1; x < n; ++x) y[x] = y[n - x];
  return y;
}

// Two dot products over the same length (a multiple of 8): x0·k0 and x1·k1.
// Eight-lane vectors with two partial sums per product keep the multiply-adds
// independent, so the loop runs at the machine's vector width; on x86-64 a
// second copy for AVX2/FMA machines is picked at load time.
// The helpers are internal and inlined, so the vector-passing ABI note does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = float __attribute__((vector_size(32)));

inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float lane_sum(Lanes v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void dot2(const float* x0, const float* x1, const float* k0, const float* k1, std::size_t n,
          float& r0, float& r1) {
  Lanes a0{}, b0{}, a1{}, b1{};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 += load(x0 + i) * load(k0 + i);
    b0 += load(x0 + i + 8) * load(k0 + i + 8);
    a1 += load(x1 + i) * load(k1 + i);
    b1 += load(x1 + i + 8) * load(k1 + i + 8);
  }
  if (i < n) {
    a0 += load(x0 + i) * load(k0 + i);
    a1 += load(x1 + i) * load(k1 + i);
  }
  r0 = lane_sum(a0 + b0);
  r1 = lane_sum(a1 + b1);
}

// Outputs that share one kernel (the same output phase) lie a whole number
// of input samples apart. They are computed in groups: every kernel load
// serves up to eight outputs, and eight independent multiply-adds are always
// in flight (fewer outputs get several partial sums each), which hides the
// multiply-add latency. The body is written once for vectors of W floats and
// compiled for SSE2 (4) and AVX2/FMA (8); the processor's best is picked when
// the converter is made. (AVX-512 was measured slower than AVX2 here: the
// unaligned 64-byte input loads nearly all straddle two cache lines.)
template <int W>
using Vec [[gnu::vector_size(4 * W)]] = float;

template <int W>
[[gnu::always_inline]] inline Vec<W> load_vec(const float* p) {
  Vec<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
[[gnu::always_inline]] inline float sum_lanes(Vec<W> v) {
  float s = 0.0f;
  for (int i = 0; i < W; ++i) s += v[i];
  return s;
}

// The lane sums of eight vectors of eight: lane o of the result is the sum of
// a[o]. Three rounds of pairwise shuffles and adds instead of eight separate
// horizontal sums.
[[gnu::always_inline]] inline Vec<8> sum_lanes8(const Vec<8>* a) {
  Vec<8> pairs[4], quads[2];
  for (int o = 0; o < 4; ++o) {
    pairs[o] = __builtin_shufflevector(a[2 * o], a[2 * o + 1], 0, 8, 2, 10, 4, 12, 6, 14) +
               __builtin_shufflevector(a[2 * o], a[2 * o + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (int o = 0; o < 2; ++o) {
    quads[o] = __builtin_shufflevector(pairs[2 * o], pairs[2 * o + 1], 0, 1, 8, 9, 4, 5, 12, 13) +
               __builtin_shufflevector(pairs[2 * o], pairs[2 * o + 1], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  return __builtin_shufflevector(quads[0], quads[1], 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(quads[0], quads[1], 4, 5, 6, 7, 12, 13, 14, 15);
}

// out[o * stride] = (x + o * dx)·k over `n` samples (a multiple of W), for o < N
// (N is 1, 2, 4 or 8), with 8 / N partial sums per output.
template <int W, int N>
[[gnu::always_inline]] inline void apply_group(const float* x, std::ptrdiff_t dx, const float* k,
                                               std::size_t n, float* out, std::size_t stride) {
  constexpr int P = 8 / N;
  Vec<W> acc[N][P] = {};
  std::size_t i = 0;
  for (; i + W * P <= n; i += W * P) {
    for (int p = 0; p < P; ++p) {
      const Vec<W> kv = load_vec<W>(k + i + W * p);
      for (int o = 0; o < N; ++o) acc[o][p] += load_vec<W>(x + o * dx + i + W * p) * kv;
    }
  }
  for (; i < n; i += W) {
    const Vec<W> kv = load_vec<W>(k + i);
    for (int o = 0; o < N; ++o) acc[o][0] += load_vec<W>(x + o * dx + i) * kv;
  }
  Vec<W> sums[N];
  for (int o = 0; o < N; ++o) {
    sums[o] = acc[o][0];
    for (int p = 1; p < P; ++p) sums[o] += acc[o][p];
  }
  if constexpr (N == 8 && W == 8) {
    const Vec<8> total = sum_lanes8(sums);
    for (int o = 0; o < 8; ++o) out[o * stride] = total[o];
  } else {
    for (int o = 0; o < N; ++o) out[o * stride] = sum_lanes<W>(sums[o]);
  }
}

// The `count` outputs of one output phase: out[o * stride] = (x + o * dx)·k
// over `n` samples (a multiple of W), in groups of eight, then four, two, one.
// (Groups of ten measured slower than eight plus two.)
template <int W>
[[gnu::always_inline]] inline void apply_phase(const float* x, std::ptrdiff_t dx, std::size_t count,
                                               const float* k, std::size_t n, float* out,
                                               std::size_t stride) {
  const auto step = static_cast<std::ptrdiff_t>(stride);
  for (; count >= 8; count -= 8, x += 8 * dx, out += 8 * step) {
    apply_group<W, 8>(x, dx, k, n, out, stride);
  }
  if (count & 4) {
    apply_group<W, 4>(x, dx, k, n, out, stride);
    x += 4 * dx;
    out += 4 * step;
  }
  if (count & 2) {
    apply_group<W, 2>(x, dx, k, n, out, stride);
    x += 2 * dx;
    out += 2 * step;
  }
  if (count & 1) apply_group<W, 1>(x, dx, k, n, out, stride);
}

void apply_phase_sse2(const float* x, std::ptrdiff_t dx, std::size_t count, const float* k,
                      std::size_t n, float* out, std::size_t stride) {
  apply_phase<4>(x, dx, count, k, n, out, stride);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void apply_phase_avx2(const float* x, std::ptrdiff_t dx,
                                                          std::size_t count, const float* k,
                                                          std::size_t n, float* out,
                                                          std::size_t stride) {
  apply_phase<8>(x, dx, count, k, n, out, stride);
}

#endif
#pragma GCC diagnostic pop

// The widest of the kernel products that both `widest` allows and the
// processor runs.
SincResampler::ApplyPhase pick_apply_phase(Simd widest, Simd& picked) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (widest == Simd::Avx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    picked = Simd::Avx2;
    return apply_phase_avx2;
  }
#else
  (void)widest;
#endif
  picked = Simd::Sse2;
  return apply_phase_sse2;
}

// Kernels are whole multiples of this many taps (the widest vector).
constexpr std::size_t kKernelStep = 8;
// Samples of zeros after the block, so that a kernel one sample longer than
// the filter (rounded up to kKernelStep) never reads past the buffer.
constexpr std::size_t kPad = kKernelStep;
// The most output phases that get a kernel of their own.
constexpr std::int64_t kMaxKernels = 1024;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

SincSettings settings_for(std::uint32_t rate, std::size_t taps) {
  SincSettings s;
  s.ratio = static_cast<double>(kTargetRate) / static_cast<double>(rate);
  s.max_relative_ratio = 2.0;
  s.sinc_len = taps;
  s.f_cutoff = 0.95f;
  s.oversampling = taps;
  s.chunk = rate / 10;
  return s;
}

}  // namespace

namespace {

// The binade of x, its sign and exponent bits: the doubles of one binade lie
// on one grid (the subnormals, exponent 0, too).
std::uint64_t binade(double x) { return std::bit_cast<std::uint64_t>(x) >> 52; }

}  // namespace

// A sum of two doubles is rounded to the grid of doubles around the result,
// which is the same throughout a binade [2^e, 2^(e+1)). So once two steps in
// a row have started and ended in one binade and added the same amount
// (possible rounding ties then go the same way too), every further step in
// that binade adds that amount, and they are taken at once. The jump stops a
// step short of the binade's edge and of `end`; single steps take it from there.
std::size_t advance_index(double& index, double step, double end) {
  std::size_t n = 0;
  double last_added = 0.0;  // by the previous step, if it stayed in one binade
  while (index < end) {
    const double next = index + step;
    const bool within = binade(index) == binade(next);
    const double added = next - index;  // exact within a binade
    const bool steady = within && added == last_added;
    last_added = within ? added : 0.0;
    index = next;
    ++n;
    if (!steady) continue;
    const double edge = std::ldexp(1.0, std::ilogb(index));
    const double room = index > 0.0 ? 2.0 * edge - index : -edge - index;
    const double jump = std::floor(std::min(room, end - index) / added) - 1.0;
    if (jump >= 1.0) {
      index += jump * added;  // exact: a multiple of the grid inside the binade
      n += static_cast<std::size_t>(jump);
    }
  }
  return n;
}

SincSettings mic_sinc_settings(std::uint32_t rate) { return settings_for(rate, 256); }
SincSettings loopback_sinc_settings(std::uint32_t rate) { return settings_for(rate, 128); }

Result<SincResampler> SincResampler::create(const SincSettings& s, Simd widest) {
  if (!(s.ratio > 0.0) || !std::isfinite(s.ratio)) {
    return Error("invalid resample ratio " + std::to_string(s.ratio));
  }
  if (!(s.max_relative_ratio >= 1.0)) {
    return Error("invalid relative ratio " + std::to_string(s.max_relative_ratio));
  }
  if (s.sinc_len == 0 || s.oversampling == 0) return Error("empty sinc table");
  if (!(s.f_cutoff > 0.0f && s.f_cutoff <= 1.0f)) return Error("cutoff out of range");
  const std::size_t len = (s.sinc_len + 7) / 8 * 8;
  const auto step = static_cast<std::size_t>(std::ceil(1.0 / s.ratio));
  if (s.chunk == 0) return Error("empty input block");
  if (len < step + 1) {
    return Error("a " + std::to_string(len) + "-tap filter is too short for the ratio " +
                 std::to_string(s.ratio));
  }

  SincResampler r;
  r.len_ = len;
  r.factor_ = s.oversampling;
  r.chunk_ = s.chunk;
  r.ratio_ = s.ratio;
  r.max_relative_ratio_ = s.max_relative_ratio;
  r.last_index_ = -static_cast<double>(len / 2);
  r.apply_phase_ = pick_apply_phase(widest, r.simd_);
  r.buffer_.assign(s.chunk + 2 * len + kPad, 0.0f);

  // When converting down, the cutoff follows the output's Nyquist frequency.
  const double cutoff = s.ratio >= 1.0 ? s.f_cutoff : s.f_cutoff * static_cast<float>(s.ratio);
  const std::size_t total = len * r.factor_;
  const std::vector<double> y = windowed_sinc(total, cutoff, static_cast<double>(r.factor_));
  double sum = 0.0;
  for (double v : y) sum += v;
  sum /= static_cast<double>(r.factor_);  // unity gain at DC for every phase on average
  // Phase p (0 .. factor-1) holds every factor-th point, latest offset first,
  // so that phase p sits p / factor of a sample after phase 0.
  r.table_.assign(total, 0.0f);
  for (std::size_t tap = 0; tap < len; ++tap) {
    for (std::size_t n = 0; n < r.factor_; ++n) {
      r.table_[(r.factor_ - n - 1) * len + tap] = static_cast<float>(y[r.factor_ * tap + n] / sum);
    }
  }
  r.build_kernels();
  return r;
}

void SincResampler::build_kernels() {
  const double step = 1.0 / ratio_;
  for (std::int64_t den = 1; den <= kMaxKernels; ++den) {
    const double num = std::round(step * static_cast<double>(den));
    if (std::abs(step * static_cast<double>(den) - num) < 1e-9 * static_cast<double>(den)) {
      num_ = static_cast<std::int64_t>(num);
      den_ = den;
      break;
    }
  }
  if (den_ == 0) return;
  last_pos_ = -static_cast<std::int64_t>(len_ / 2) * den_;
  const auto factor = static_cast<std::int64_t>(factor_);
  // Output phase m sits m / den_ of a sample after an input sample: between
  // table phases p0 and p0 + 1 at the fraction `fr`. The last table phase's
  // neighbour is phase 0 one sample later, which makes the kernel one tap longer.
  std::size_t taps = len_;
  for (std::int64_t m = 0; m < den_; ++m) {
    if ((m * factor) % den_ != 0 && (m * factor) / den_ + 1 >= factor) taps = len_ + 1;
  }
  kernel_len_ = (taps + kKernelStep - 1) / kKernelStep * kKernelStep;
  kernels_.assign(static_cast<std::size_t>(den_) * kernel_len_, 0.0f);
  std::vector<double> k(kernel_len_);
  for (std::int64_t m = 0; m < den_; ++m) {
    const std::int64_t p0 = (m * factor) / den_;
    const double fr = static_cast<double>((m * factor) % den_) / static_cast<double>(den_);
    std::int64_t p1 = p0 + 1;
    std::size_t shift = 0;
    if (p1 >= factor) {
      p1 -= factor;
      shift = 1;
    }
    std::fill(k.begin(), k.end(), 0.0);
    const float* t0 = table_.data() + p0 * static_cast<std::int64_t>(len_);
    const float* t1 = table_.data() + p1 * static_cast<std::int64_t>(len_);
    for (std::size_t t = 0; t < len_; ++t) {
      k[t] += (1.0 - fr) * t0[t];
      if (fr != 0.0) k[t + shift] += fr * t1[t];
    }
    float* out = kernels_.data() + static_cast<std::size_t>(m) * kernel_len_;
    for (std::size_t t = 0; t < kernel_len_; ++t) out[t] = static_cast<float>(k[t]);
  }
}

Result<std::vector<float>> SincResampler::process(std::span<const float> input) {
  std::vector<float> out;
  QV_TRY(process_into(input, out));
  return out;
}

Status SincResampler::process_into(std::span<const float> input, std::vector<float>& out) {
  if (input.size() != chunk_) {
    return Error("expected " + std::to_string(chunk_) + " input frames, got " +
                 std::to_string(input.size()));
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(static_cast<double>(chunk_) * ratio_ * max_relative_ratio_) +
              10);

  const std::size_t history = 2 * len_;
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_ + history), buffer_.begin());
  std::copy(input.begin(), input.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(history));

  const double step = 1.0 / ratio_;
  const auto factor = static_cast<std::ptrdiff_t>(factor_);
  const double end = static_cast<double>(static_cast<std::ptrdiff_t>(chunk_) -
                                         static_cast<std::ptrdiff_t>(len_ + 1) -
                                         static_cast<std::ptrdiff_t>(std::ceil(step)));
  const float* buf = buffer_.data() + history;  // input time 0 of this block
  const float* table = table_.data();
  double idx = last_index_;
  if (den_ > 0) {
    // The same outputs as below, each from its output phase's kernel. The
    // count per block follows the same running index; the positions are
    // exact: output j sits at (first + j * num_) / den_. Outputs j, j + den_,
    // j + 2 den_, ... share a kernel and lie num_ samples apart, so each
    // output phase is computed in one call.
    const std::size_t n = advance_index(idx, step, end);
    out.resize(n);
    const std::int64_t first = last_pos_ + num_;
    const auto den = static_cast<std::size_t>(den_);
    for (std::size_t r = 0; r < std::min(den, n); ++r) {
      const std::int64_t pos = first + static_cast<std::int64_t>(r) * num_;
      const std::int64_t i0 = floor_div(pos, den_);
      const auto m = static_cast<std::size_t>(pos - i0 * den_);
      apply_phase_(buf + i0, static_cast<std::ptrdiff_t>(num_), (n - r + den - 1) / den,
                   kernels_.data() + m * kernel_len_, kernel_len_, out.data() + r, den);
    }
    last_pos_ += static_cast<std::int64_t>(n) * num_ - static_cast<std::int64_t>(chunk_) * den_;
    last_index_ = idx - static_cast<double>(chunk_);
    return {};
  }
  while (idx < end) {
    idx += step;
    const double whole = std::floor(idx);
    std::ptrdiff_t i0 = static_cast<std::ptrdiff_t>(whole);
    std::ptrdiff_t p0 = static_cast<std::ptrdiff_t>(std::floor((idx - whole) * factor_));
    std::ptrdiff_t i1 = i0;
    std::ptrdiff_t p1 = p0 + 1;
    if (p1 >= factor) {
      p1 -= factor;
      i1 += 1;
    }
    const double scaled = idx * static_cast<double>(factor_);
    const auto frac = static_cast<float>(scaled - std::floor(scaled));
    float v0 = 0.0f;
    float v1 = 0.0f;
    dot2(buf + i0, buf + i1, table + p0 * static_cast<std::ptrdiff_t>(len_),
         table + p1 * static_cast<std::ptrdiff_t>(len_), len_, v0, v1);
    out.push_back(v0 + frac * (v1 - v0));
  }
  last_index_ = idx - static_cast<double>(chunk_);
  return {};
}

}  // namespace qv::audio
