// A band-limited sinc sample-rate converter with a fixed input block.
//
// A windowed sinc (squared Blackman-Harris window) is tabulated at
// `oversampling` points per input sample; each output sample is the linear
// interpolation between the two table phases nearest to its position, each
// phase applied to `sinc_len` input samples. The converter keeps 2 x
// `sinc_len` samples of history, so its output starts `sinc_len` / 2 input
// samples late: the first block is shorter by that delay, and blocks shorter
// than the filter are fine (the first outputs then come a few blocks later).
//
// The ratio is fixed, so output positions repeat with a period of `den`
// outputs whenever the input step is a fraction num / den (48 kHz to 16 kHz:
// 3 / 1; 44.1 kHz: 441 / 160). For those ratios the interpolation of the two
// phases is folded into one kernel per output phase, computed once, and each
// output is a single dot product; other ratios interpolate per output. The
// dot products run on AVX2 with FMA where the processor has them, on SSE2
// otherwise; the results differ between the two only in rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "framework/result.h"

namespace qv::audio {

struct SincSettings {
  double ratio = 1.0;               // output rate / input rate
  double max_relative_ratio = 1.0;  // room for ratio changes (sizes the output only)
  std::size_t sinc_len = 256;       // taps, rounded up to a multiple of 8
  float f_cutoff = 0.95f;           // of the Nyquist frequency of the lower rate
  std::size_t oversampling = 256;   // table phases per input sample
  std::size_t chunk = 0;            // input frames per call
};

// 16 kHz from `rate` in blocks of rate / 10 frames, as the microphone uses it.
SincSettings mic_sinc_settings(std::uint32_t rate);
// The same with the shorter filter of the loopback path.
SincSettings loopback_sinc_settings(std::uint32_t rate);

// Adds `step` (> 0) to `index` while index < end, with the same result as
// that loop of double additions, and returns how many it added; the
// converter's output count per block. Runs of steps that round alike are
// taken at once.
std::size_t advance_index(double& index, double step, double end);

// Vector instructions for the kernel products, widest first.
enum class Simd { Avx2, Sse2 };

class SincResampler {
 public:
  // `widest` caps the vector instructions used (tests compare them); the
  // processor may allow fewer.
  static Result<SincResampler> create(const SincSettings& settings, Simd widest = Simd::Avx2);

  // Converts exactly `chunk` input frames; fails for any other count.
  Result<std::vector<float>> process(std::span<const float> input);
  // The same into `out` (cleared first), which keeps its capacity.
  Status process_into(std::span<const float> input, std::vector<float>& out);

  std::size_t chunk() const { return chunk_; }
  std::size_t sinc_len() const { return len_; }
  // The vector instructions of the kernel products.
  Simd simd() const { return simd_; }

  // One table phase (for tests): `sinc_len` coefficients.
  std::span<const float> phase(std::size_t index) const {
    return {table_.data() + index * len_, len_};
  }

 private:
  SincResampler() = default;

  // Allocates on cache lines, so that kernel loads never straddle two.
  template <class T>
  struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) {
      return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
    bool operator==(const CacheLineAllocator&) const = default;
  };

 public:
  // `count` outputs of one kernel: out[o * stride] = (x + o * dx)·kernel over
  // `taps` samples.
  using ApplyPhase = void (*)(const float* x, std::ptrdiff_t dx, std::size_t count,
                              const float* kernel, std::size_t taps, float* out,
                              std::size_t stride);

 private:
  void build_kernels();

  std::size_t len_ = 0;
  std::size_t factor_ = 0;
  std::size_t chunk_ = 0;
  double ratio_ = 1.0;
  double max_relative_ratio_ = 1.0;
  double last_index_ = 0.0;
  std::vector<float> table_;   // factor_ phases of len_ taps, each contiguous
  std::vector<float> buffer_;  // 2 x len_ samples of history, one chunk, kPad of slack

  // The exact position of the last output, in 1/den_ of an input sample
  // (den_ == 0: the step has no short fraction and outputs interpolate).
  std::int64_t num_ = 0;
  std::int64_t den_ = 0;
  std::int64_t last_pos_ = 0;
  // len_, or len_ + 1 when a kernel reaches one sample further, rounded up to 8
  std::size_t kernel_len_ = 0;
  std::vector<float, CacheLineAllocator<float>> kernels_;  // den_ kernels of kernel_len_ taps
  Simd simd_ = Simd::Sse2;
  ApplyPhase apply_phase_ = nullptr;
};

}  // namespace qv::audio
