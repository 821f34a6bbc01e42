/*
 * Conversions from device sample formats to float, the mono mix-down, and the block splitter that
 * the capture thread uses. Integer inputs are scaled by a power of two, except `i16_to_f32`. Float
 * inputs pass through `zero_non_finite`. `PendingBlocks` holds the mono output of `mix_down` and
 * hands it out in blocks of a fixed size.
 */
#include "audio/pcm.h"

#include <cstring>

namespace qv::audio {

std::vector<float> i16_to_f32(std::span<const std::int16_t> in) {
  std::vector<float> out(in.size());
  // For example, 32767 maps to exactly 1.0, 0 to 0, and -32768 to -32768/32767, about -1.00003.
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32767.0f;
  return out;
}

std::vector<float> u16_to_f32(std::span<const std::uint16_t> in) {
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // For example, 0 gives -32768 × 2^-15 = -1, 32768 gives 0, and 65535 gives 32767/32768.
    out[i] = static_cast<float>(static_cast<std::int32_t>(in[i]) - 32768) * (1.0f / 32768.0f);
  }
  return out;
}

void zero_non_finite(std::span<float> samples) {
  for (float& v : samples) {
    std::uint32_t u;
    // Copying with `memcpy` reads the float's bit pattern without breaking aliasing rules.
    std::memcpy(&u, &v, 4);
    // All exponent bits set: infinity or NaN. A branch-free select vectorises.
    v = (u & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
  }
}

const char* packet_type_name(PacketType type) { return type == PacketType::Int ? "Int" : "Float"; }

std::optional<std::vector<float>> convert_packet(const std::uint8_t* bytes, std::size_t size,
                                                 PacketType type, std::uint16_t bits) {
  // Computed before the format check, but it is only used after that check has passed, so it is
  // never zero when used.
  const std::size_t width = bits / 8u;
  const bool known = (type == PacketType::Int && (bits == 16 || bits == 24 || bits == 32)) ||
                     (type == PacketType::Float && bits == 32);
  if (!known) return std::nullopt;
  // Trailing bytes short of a whole sample are not converted, e.g. 3 bytes of Int 16 give 1
  // sample.
  const std::size_t count = size / width;
  std::vector<float> out(count);
  const std::uint8_t* p = bytes;
  if (type == PacketType::Float) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
      // Assembling from individual bytes makes the little-endian reading independent of the host's
      // byte order and of the buffer's alignment.
      std::uint32_t u = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[3]} << 24;
      std::memcpy(&out[i], &u, 4);
    }
    zero_non_finite(out);
  } else if (bits == 16) {
    for (std::size_t i = 0; i < count; ++i, p += 2) {
      // For example, bytes 0x00 0x80 form 0x8000, or -32768, and -32768 × 2^-15 = -1.
      auto v = static_cast<std::int16_t>(std::uint16_t{p[0]} | std::uint16_t(p[1] << 8));
      out[i] = static_cast<float>(v) * 0x1p-15f;
    }
  } else if (bits == 24) {
    for (std::size_t i = 0; i < count; ++i, p += 3) {
      // Shift the three bytes to the top of a 32-bit word so the sign comes from the third.
      std::uint32_t u =
          std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 24;
      // Since C++20, right-shifting a negative value is arithmetic. For bytes 00 00 80, u =
      // 0x80000000, the shift gives -8388608, and that times 2^-23 is -1.
      out[i] = static_cast<float>(static_cast<std::int32_t>(u) >> 8) * 0x1p-23f;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
      std::uint32_t u = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[3]} << 24;
      // For example, 0x40000000 is 2^30, which × 2^-31 is 0.5, and 0x80000000 is -2^31, which
      // gives -1.
      out[i] = static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
    }
  }
  return out;
}

void mix_down(std::span<const float> in, std::uint16_t channels, std::vector<float>& out) {
  // A channel count of 0 is treated like mono, which also avoids dividing by zero below.
  if (channels <= 1) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  // Integer division drops an incomplete last frame, so 5 stereo samples give 2 frames.
  const std::size_t frames = in.size() / channels;
  const std::size_t start = out.size();
  out.resize(start + frames);
  float* mono = out.data() + start;
  const float* p = in.data();
  if (channels == 2) {
    // The common case in a loop the compiler vectorises (halving is exact, so
    // this equals the division below).
    for (std::size_t f = 0; f < frames; ++f) mono[f] = (p[2 * f] + p[2 * f + 1]) * 0.5f;
    return;
  }
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f, p += channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += p[c];
    mono[f] = sum / divisor;
  }
}

std::optional<std::vector<float>> PendingBlocks::next() {
  // A block size of 0 never yields a block, however much is pending.
  if (chunk_ == 0 || pending_.size() < chunk_) return std::nullopt;
  std::vector<float> block(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(chunk_));
  // Erasing from the front shifts the remaining samples down, so the leftover partial block always
  // starts at index 0.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(chunk_));
  return block;
}

}  // namespace qv::audio
