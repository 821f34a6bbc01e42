// Signal helpers for the audio tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::audio::testing {

// `frames` frames of a sine of `freq` Hz and peak `amplitude`, the same in
// every one of `channels` interleaved channels.
std::vector<float> sine(double freq, double rate, std::size_t frames, double amplitude = 1.0,
                        std::uint16_t channels = 1);

// The peak amplitude of the `freq` Hz component of `x` (least-squares fit of a
// sine and a cosine; exact for whole periods).
double tone_amplitude(std::span<const float> x, double freq, double rate);

double rms(std::span<const float> x);

// Standard padded Base64; empty on malformed input.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The samples of an "audio-pcm" payload: its `samples` count and its decoded
// data as floats.
struct PcmBlock {
  int sample_rate = 0;
  std::size_t samples = 0;
  std::size_t b64_chars = 0;
  std::vector<float> data;
};
PcmBlock parse_pcm_payload(const std::string& json);

}  // namespace qv::audio::testing
