#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio/testing/signal.h"

namespace qv::audio {
namespace {

using testing::sine;
using testing::tone_amplitude;

TEST(SincResampler, SettingsOfBothPaths) {
  auto mic = mic_sinc_settings(48000);
  EXPECT_DOUBLE_EQ(mic.ratio, 16000.0 / 48000.0);
  EXPECT_EQ(mic.max_relative_ratio, 2.0);
  EXPECT_EQ(mic.sinc_len, 256u);
  EXPECT_EQ(mic.oversampling, 256u);
  EXPECT_EQ(mic.f_cutoff, 0.95f);
  EXPECT_EQ(mic.chunk, 4800u);
  auto loop = loopback_sinc_settings(44100);
  EXPECT_EQ(loop.sinc_len, 128u);
  EXPECT_EQ(loop.oversampling, 128u);
  EXPECT_EQ(loop.chunk, 4410u);
}

TEST(SincResampler, FirstBlockShorterByTheStartUpDelay) {
  struct Case {
    SincSettings settings;
    std::size_t first;
  } cases[] = {{mic_sinc_settings(48000), 1556}, {loopback_sinc_settings(48000), 1578}};
  for (const auto& c : cases) {
    auto r = SincResampler::create(c.settings);
    ASSERT_TRUE(r.ok());
    std::vector<float> in(c.settings.chunk, 0.0f);
    auto first = r->process(in);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size(), c.first) << c.settings.sinc_len;
    std::size_t total = first->size();
    for (int i = 0; i < 20; ++i) {
      auto out = r->process(in);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->size(), 1600u);
      total += out->size();
    }
    EXPECT_EQ(total, 21 * 1600 - (1600 - c.first));
  }
}

TEST(SincResampler, RefusesOtherInputCountsAndBadSettings) {
  auto r = SincResampler::create(mic_sinc_settings(48000));
  ASSERT_TRUE(r.ok());
  auto out = r->process(std::vector<float>(4799));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "expected 4800 input frames, got 4799");

  auto zero_ratio = mic_sinc_settings(48000);
  zero_ratio.ratio = 0.0;
  EXPECT_FALSE(SincResampler::create(zero_ratio).ok());
  EXPECT_FALSE(SincResampler::create(mic_sinc_settings(5)).ok());  // no whole block
  auto relative = mic_sinc_settings(48000);
  relative.max_relative_ratio = 0.5;
  EXPECT_FALSE(SincResampler::create(relative).ok());
}

TEST(SincResampler, TableIsNormalisedToUnityGain) {
  auto r = SincResampler::create(loopback_sinc_settings(48000));
  ASSERT_TRUE(r.ok());
  double sum = 0;
  for (std::size_t p = 0; p < 128; ++p) {
    auto phase = r->phase(p);
    sum += std::accumulate(phase.begin(), phase.end(), 0.0);
  }
  EXPECT_NEAR(sum / 128.0, 1.0, 1e-5);
}

// Converts `seconds` of a sine and returns the output after the filter has settled.
std::vector<float> convert_tone(const SincSettings& s, double freq, double rate, int seconds) {
  auto r = SincResampler::create(s);
  EXPECT_TRUE(r.ok());
  const auto in = sine(freq, rate, static_cast<std::size_t>(rate) * seconds);
  std::vector<float> out;
  for (std::size_t at = 0; at + s.chunk <= in.size(); at += s.chunk) {
    auto block = r->process(std::span<const float>(in).subspan(at, s.chunk));
    EXPECT_TRUE(block.ok());
    out.insert(out.end(), block->begin(), block->end());
  }
  out.erase(out.begin(), out.begin() + 1600);  // the start-up transient
  return out;
}

struct Path {
  const char* name;
  SincSettings (*settings)(std::uint32_t);
};
const Path kPaths[] = {{"mic", mic_sinc_settings}, {"loopback", loopback_sinc_settings}};

TEST(SincResampler, PassbandTonesKeepTheirLevel) {
  for (const auto& path : kPaths) {
    for (std::uint32_t rate : {48000u, 44100u}) {
      for (double freq : {440.0, 1000.0, 3000.0, 5000.0}) {
        auto out = convert_tone(path.settings(rate), freq, rate, 2);
        const double level_db = 20.0 * std::log10(tone_amplitude(out, freq, 16000.0));
        EXPECT_NEAR(level_db, 0.0, 0.1)
            << path.name << " " << rate << " Hz input, " << freq << " Hz";
      }
    }
  }
}

TEST(SincResampler, OutOfBandTonesAreSuppressed) {
  for (const auto& path : kPaths) {
    for (std::uint32_t rate : {48000u, 44100u}) {
      for (double freq : {12000.0, 16000.0, 20000.0}) {
        auto out = convert_tone(path.settings(rate), freq, rate, 2);
        const double level_db = 20.0 * std::log10(testing::rms(out) * std::sqrt(2.0) + 1e-30);
        EXPECT_LT(level_db, -90.0) << path.name << " " << rate << " Hz input, " << freq << " Hz";
      }
    }
  }
}

TEST(SincResampler, ConvertsUpToo) {
  auto out = convert_tone(mic_sinc_settings(8000), 1000.0, 8000.0, 2);
  EXPECT_NEAR(20.0 * std::log10(tone_amplitude(out, 1000.0, 16000.0)), 0.0, 0.1);
}

}  // namespace
}  // namespace qv::audio
