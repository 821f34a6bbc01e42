/*
 * Unit tests for the conversions, the mix-down and the block buffer. They cover exact edge values
 * and unsupported format pairs. They also check the block sizes produced when `PendingBlocks` and
 * `SincResampler` run in sequence, as in the capture thread. The pipeline helper feeds 10 ms
 * stereo buffers and splits them into 100 ms blocks. Each block is resampled, and the size of each
 * output is recorded.
 */
#include "audio/pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "audio/resampler.h"
#include "audio/testing/signal.h"

namespace qv::audio {
namespace {

TEST(Pcm, MicrophoneSixteenBitEdges) {
  const std::int16_t s[] = {32767, 0, -32768};
  auto f = i16_to_f32(s);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.0f);
  // This shows the asymmetry of dividing by 32767: the most negative value lands just past -1,
  // which the next check makes explicit.
  EXPECT_EQ(f[2], -32768.0f / 32767.0f);
  EXPECT_LT(f[2], -1.0f);

  const std::uint16_t u[] = {0, 32768, 65535};
  auto g = u16_to_f32(u);
  EXPECT_EQ(g[0], -1.0f);
  EXPECT_EQ(g[1], 0.0f);
  // The unsigned maximum is 32767 × 2^-15, one step short of 1, while the minimum reaches -1
  // exactly.
  EXPECT_EQ(g[2], 0.999969482421875f);
}

// Each case lists little-endian bytes and the exact floats expected. The leftover-byte case shows
// that a trailing partial sample is ignored rather than rejected.
TEST(Pcm, LoopbackPacketConversion) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    PacketType type;
    std::uint16_t bits;
    std::vector<float> want;
  } cases[] = {
      {"int16 edges",
       {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00},
       PacketType::Int,
       16,
       {-1.0f, 0.999969482421875f, 0.0f}},
      {"int16 leftover byte", {0x00, 0x40, 0x12}, PacketType::Int, 16, {0.5f}},
      {"int24 min and one",
       {0x00, 0x00, 0x80, 0x01, 0x00, 0x00},
       PacketType::Int,
       24,
       {-1.0f, 0x1p-23f}},
      {"int24 positive max", {0xFF, 0xFF, 0x7F}, PacketType::Int, 24, {8388607.0f * 0x1p-23f}},
      {"int32 half",
       {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80},
       PacketType::Int,
       32,
       {0.5f, -1.0f}},
      {"float32 as is",
       {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0xBF},
       PacketType::Float,
       32,
       {1.5f, -1.0f}},
  };
  for (const auto& c : cases) {
    auto got = convert_packet(c.bytes.data(), c.bytes.size(), c.type, c.bits);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Pcm, NonFiniteFloatsBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Covers quiet, negated and signalling NaN and both infinities, while the largest finite value
  // and the smallest denormal must pass through unchanged.
  std::vector<float> in = {nan,  inf,   -inf, -nan, std::numeric_limits<float>::signaling_NaN(),
                           0.5f, -2.0f, big,  -big, tiny};
  const std::vector<float> want = {0, 0, 0, 0, 0, 0.5f, -2.0f, big, -big, tiny};
  // The loopback's float packets and the microphone's float buffers alike.
  std::vector<std::uint8_t> bytes(in.size() * 4);
  std::memcpy(bytes.data(), in.data(), bytes.size());
  // The same input goes through both paths: as bytes through `convert_packet`, and in place
  // through `zero_non_finite`.
  auto packet = convert_packet(bytes.data(), bytes.size(), PacketType::Float, 32);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(*packet, want);
  zero_non_finite(in);
  EXPECT_EQ(in, want);
}

TEST(Pcm, LoopbackFormatsWithoutConversion) {
  const std::uint8_t bytes[8] = {};
  // Int 8, Float 64 and Float 16 are not among the accepted pairs, so each returns no value even
  // though the buffer holds whole samples.
  EXPECT_FALSE(convert_packet(bytes, 8, PacketType::Int, 8).has_value());
  EXPECT_FALSE(convert_packet(bytes, 8, PacketType::Float, 64).has_value());
  EXPECT_FALSE(convert_packet(bytes, 8, PacketType::Float, 16).has_value());
  EXPECT_STREQ(packet_type_name(PacketType::Int), "Int");
  EXPECT_STREQ(packet_type_name(PacketType::Float), "Float");
}

TEST(Pcm, MixDown) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> want;
  } cases[] = {
      {"mono unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"opposite stereo cancels", {0.5f, -0.5f}, 2, {0.0f}},
      {"odd stereo list loses its last sample", {1.0f, 3.0f, 0.25f, 0.75f, 9.0f}, 2, {2.0f, 0.5f}},
      {"three channels", {0.3f, 0.6f, 0.9f, 1.0f, 1.0f}, 3, {(0.3f + 0.6f + 0.9f) / 3.0f}},
  };
  for (const auto& c : cases) {
    // Starting with a sentinel value checks that `mix_down` appends to `out` and does not
    // overwrite it.
    std::vector<float> out = {7.0f};  // appends after what is there
    mix_down(c.in, c.channels, out);
    std::vector<float> want = {7.0f};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.name;
  }
}

// Feeds `seconds` of stereo 10 ms buffers at `rate` through the block buffer
// and the converter and returns the sizes of the blocks handed on.
std::vector<std::size_t> block_sizes(std::uint32_t rate, const SincSettings& settings,
                                     int seconds) {
  auto resampler = SincResampler::create(settings);
  EXPECT_TRUE(resampler.ok());
  // The block size is rate/10, 100 ms of mono; a buffer is rate/100 frames, 10 ms, so every tenth
  // append completes a block.
  PendingBlocks pending(2, rate / 10, 4);
  std::vector<std::size_t> sizes;
  const auto buffer = testing::sine(440, rate, rate / 100, 0.5, 2);
  // One hundred 10 ms buffers per second, e.g. 300 appends over 3 seconds.
  for (int i = 0; i < seconds * 100; ++i) {
    pending.append(buffer);
    while (auto block = pending.next()) {
      EXPECT_EQ(block->size(), rate / 10);
      auto out = resampler->process(*block);
      EXPECT_TRUE(out.ok());
      sizes.push_back(out->size());
    }
  }
  return sizes;
}

TEST(Pcm, BlocksAfterTheFirstHold1600Samples) {
  struct Case {
    std::uint32_t rate;
    bool mic;
  } cases[] = {{48000, true}, {44100, true}, {48000, false}, {44100, false}};
  for (const auto& c : cases) {
    auto settings = c.mic ? mic_sinc_settings(c.rate) : loopback_sinc_settings(c.rate);
    auto sizes = block_sizes(c.rate, settings, 3);
    // Three seconds make 30 blocks of 100 ms, e.g. 4800 input samples each at 48 kHz, and each
    // should resample to 1600 at 16 kHz.
    ASSERT_EQ(sizes.size(), 30u) << c.rate;
    // The test expects the first converted block to be somewhat short of 1600 samples. Every later
    // block must hold exactly 1600, for both converter settings and both common rates.
    EXPECT_LT(sizes[0], 1600u) << c.rate;
    EXPECT_GT(sizes[0], 1500u) << c.rate;
    for (std::size_t i = 1; i < sizes.size(); ++i)
      EXPECT_EQ(sizes[i], 1600u) << c.rate << " block " << i;
  }
}

TEST(Pcm, RateNotAMultipleOfTenVariesByOne) {
  // At 22051 Hz a block is 2205 samples, just under 100 ms, so 2205 × 16000 / 22051 ≈ 1599.9
  // samples. The output count may therefore differ by one from block to block.
  auto sizes = block_sizes(22051, mic_sinc_settings(22051), 3);
  ASSERT_GT(sizes.size(), 20u);
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], 1599u);
    EXPECT_LE(sizes[i], 1601u);
  }
}

TEST(Pcm, PartialBlockStaysPending) {
  PendingBlocks pending(2, 4800, 4);
  // 7200 stereo frames mix to 7200 mono samples; one 4800-sample block comes out and 2400 stay
  // pending.
  pending.append(std::vector<float>(2 * 7200, 0.25f));  // 150 ms of stereo
  auto block = pending.next();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size(), 4800u);
  EXPECT_FALSE(pending.next().has_value());
  EXPECT_EQ(pending.size(), 2400u);
}

}  // namespace
}  // namespace qv::audio
