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
// output is a single dot product; other ratios interpolate per output.
#pragma once

#include <cstddef>
#include <cstdint>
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

class SincResampler {
 public:
  static Result<SincResampler> create(const SincSettings& settings);

  // Converts exactly `chunk` input frames; fails for any other count.
  Result<std::vector<float>> process(std::span<const float> input);
  // The same into `out` (cleared first), which keeps its capacity.
  Status process_into(std::span<const float> input, std::vector<float>& out);

  std::size_t chunk() const { return chunk_; }
  std::size_t sinc_len() const { return len_; }

  // One table phase (for tests): `sinc_len` coefficients.
  std::span<const float> phase(std::size_t index) const {
    return {table_.data() + index * len_, len_};
  }

 private:
  SincResampler() = default;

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
  std::size_t kernel_len_ = 0;  // len_, or len_ + 8 when a kernel reaches one sample further
  std::vector<float> kernels_;  // den_ kernels of kernel_len_ taps
};

}  // namespace qv::audio
