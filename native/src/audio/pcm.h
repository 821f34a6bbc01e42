// Sample conversions and the mono block buffer of the capture thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::audio {

// Microphone stream samples to float. Signed 16-bit divides by 32767, so -32768
// lands just below -1; unsigned 16-bit is centred on 32768 and scaled by 2^-15.
std::vector<float> i16_to_f32(std::span<const std::int16_t> in);
std::vector<float> u16_to_f32(std::span<const std::uint16_t> in);

// Replaces every NaN and infinity (which a float device may deliver) with 0,
// so that none reaches the converter and, smeared over its filter, the page,
// the detector or the backend.
void zero_non_finite(std::span<float> samples);

// The sample type of a loopback packet.
enum class PacketType { Int, Float };
const char* packet_type_name(PacketType type);

// Converts a loopback packet of little-endian samples `bits` wide to floats:
// Int 16, 24 and 32 scale by 2^-15, 2^-23 and 2^-31, Float 32 is copied (NaN
// and infinity as 0). Bytes
// after the last whole sample are ignored. Empty for any other pair.
std::optional<std::vector<float>> convert_packet(const std::uint8_t* bytes, std::size_t size,
                                                 PacketType type, std::uint16_t bits);

// Appends the mono mix of interleaved `in` to `out`: one channel as is, more
// as the mean of each whole frame (a trailing incomplete frame is dropped).
void mix_down(std::span<const float> in, std::uint16_t channels, std::vector<float>& out);

// Mono samples at the device's rate waiting to fill a block of `chunk`.
class PendingBlocks {
 public:
  PendingBlocks(std::uint16_t channels, std::size_t chunk, std::size_t reserve_blocks)
      : channels_(channels), chunk_(chunk) {
    pending_.reserve(reserve_blocks * chunk);
  }

  void append(std::span<const float> interleaved) { mix_down(interleaved, channels_, pending_); }

  // The next whole block, oldest samples first; empty when fewer remain.
  std::optional<std::vector<float>> next();

  std::size_t size() const { return pending_.size(); }

 private:
  std::uint16_t channels_;
  std::size_t chunk_;
  std::vector<float> pending_;
};

}  // namespace qv::audio
