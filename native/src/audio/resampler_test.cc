/*
 * Checks the sinc converter against its own rules: the two preset settings, the output count of
 * the first and later blocks, the refusal of bad settings and block sizes, and the table's unity
 * gain. The main check rebuilds every output in double precision from the converter's own table
 * phases, so it tests the kernel folding and the vector products rather than the filter design. A
 * separate test holds `advance_index` bit for bit to the plain loop of additions, and tone tests
 * measure passband level and stopband suppression for conversion down and up.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <random>

#include "audio/testing/signal.h"

namespace qv::audio {
namespace {

using testing::sine;
using testing::tone_amplitude;

// Blocks are a tenth of a second (rate / 10), and the table has as many phases per sample as the
// filter has taps.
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

// The counts follow from the running index: the mic path starts at -128 with step 3 and end 4800 -
// 257 - 3 = 4540, so -128 + 3n >= 4540 gives n = 1556. The loopback path starts at -64 with end
// 4668, so 3n >= 4732 gives 1578.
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
    // Only the first block is short, so over 21 blocks the sum falls short of 21 × 1600 by exactly
    // the first block's shortfall.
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
  // At 5 Hz, rate / 10 truncates to 0 frames per block, which create refuses.
  EXPECT_FALSE(SincResampler::create(mic_sinc_settings(5)).ok());    // no whole block
  // At 2 kHz a block has 200 frames against 256 taps; step ceil(1 / 8) = 1 still fits the filter,
  // so create succeeds.
  EXPECT_TRUE(SincResampler::create(mic_sinc_settings(2000)).ok());  // shorter than the filter
  auto relative = mic_sinc_settings(48000);
  relative.max_relative_ratio = 0.5;
  EXPECT_FALSE(SincResampler::create(relative).ok());
}

// Each phase gets its own sum, and create scales the table so these sums average to one, not so
// that each phase sums to one.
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

// The converter's definition, computed per output in double precision: the
// linear interpolation between the two table phases around each position.
// Returns one output list per input block.
std::vector<std::vector<double>> reference(const SincResampler& r, const SincSettings& s,
                                           const std::vector<float>& in) {
  // The rounded tap count and the converter's own phases are used, so only the arithmetic that
  // applies them is compared.
  const auto len = static_cast<std::ptrdiff_t>(r.sinc_len());
  const auto factor = static_cast<std::ptrdiff_t>(s.oversampling);
  const auto chunk = static_cast<std::ptrdiff_t>(s.chunk);
  const double step = 1.0 / s.ratio;
  const double end =
      static_cast<double>(chunk - (len + 1) - static_cast<std::ptrdiff_t>(std::ceil(step)));
  auto at = [&](std::ptrdiff_t i) { return i < 0 ? 0.0 : static_cast<double>(in[i]); };
  std::vector<std::vector<double>> blocks;
  double idx = -static_cast<double>(len / 2);
  for (std::ptrdiff_t start = 0; start + chunk <= static_cast<std::ptrdiff_t>(in.size());
       start += chunk) {
    std::vector<double> out;
    while (idx < end) {
      idx += step;
      const double whole = std::floor(idx);
      const auto i0 = static_cast<std::ptrdiff_t>(whole);
      auto p0 = static_cast<std::ptrdiff_t>(std::floor((idx - whole) * factor));
      std::ptrdiff_t i1 = i0, p1 = p0 + 1;
      if (p1 >= factor) {
        p1 -= factor;
        i1 += 1;
      }
      const double scaled = idx * static_cast<double>(factor);
      const double frac = scaled - std::floor(scaled);
      double v0 = 0, v1 = 0;
      for (std::ptrdiff_t t = 0; t < len; ++t) {
        v0 += at(start + i0 + t) * r.phase(static_cast<std::size_t>(p0))[t];
        v1 += at(start + i1 + t) * r.phase(static_cast<std::size_t>(p1))[t];
      }
      out.push_back(v0 + frac * (v1 - v0));
    }
    // This matches `last_index_ = idx - chunk`: the next block's positions are relative to its own
    // first sample.
    idx -= static_cast<double>(chunk);
    blocks.push_back(std::move(out));
  }
  return blocks;
}

// Every device rate, 2 kHz included (blocks shorter than the filter), gives
// the definition's sample counts block by block and its values to float
// precision: whether the ratio gets one kernel per output phase (48 kHz: one,
// 44.1 kHz: 160) or interpolates per output (44.101 kHz), and with each set of
// vector instructions the processor has.
TEST(SincResampler, MatchesItsDefinitionAtEveryRate) {
  for (Simd simd : {Simd::Avx2, Simd::Sse2}) {
    for (const auto& path : kPaths) {
      for (std::uint32_t rate : {2000u, 8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u,
                                 48000u, 96000u, 192000u, 44101u}) {
        SCOPED_TRACE(std::string(path.name) + " " + std::to_string(rate) +
                     (simd == Simd::Avx2 ? " avx2" : " sse2"));
        const auto settings = path.settings(rate);
        auto r = SincResampler::create(settings, simd);
        ASSERT_TRUE(r.ok()) << r.error().text();
        if (r->simd() != simd) continue;  // the processor lacks AVX2 or FMA
        // Twelve blocks of a 997 Hz tone with a second tone at rate / 2.7 added. At the higher
        // rates that second tone lies above the 8 kHz output Nyquist.
        auto in = sine(997.0, rate, settings.chunk * 12, 0.7);
        auto noise = sine(rate / 2.7, rate, in.size(), 0.2);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] += noise[i];
        const auto want = reference(*r, settings, in);
        double worst = 0;
        for (std::size_t b = 0; b < want.size(); ++b) {
          auto got =
              r->process(std::span<const float>(in).subspan(b * settings.chunk, settings.chunk));
          ASSERT_TRUE(got.ok());
          // Counts must match exactly in every block, not just in total, since both sides step the
          // same running index.
          ASSERT_EQ(got->size(), want[b].size()) << "block " << b;
          for (std::size_t i = 0; i < got->size(); ++i)
            worst = std::max(worst, std::abs((*got)[i] - want[b][i]));
        }
        EXPECT_LT(worst, 1e-6);  // below -120 dB of full scale
      }
    }
  }
}

// The output count comes from a running double index; taking runs of steps at
// once must leave the index bit for bit where the plain loop of additions
// does, over many blocks (the index drifts by rounding) and from odd starts.
TEST(SincResampler, IndexAdvancesLikeTheLoopOfAdditions) {
  // A fixed seed makes the odd starting offsets repeat from run to run.
  std::mt19937_64 rng(11);
  for (std::uint32_t rate :
       {2000u, 8000u, 11025u, 22050u, 44100u, 44101u, 48000u, 96001u, 192000u}) {
    SCOPED_TRACE(rate);
    const double step = 1.0 / (16000.0 / rate);
    const auto chunk = static_cast<double>(rate / 10);
    // This is the mic path's end: 256 taps, so len + 1 = 257.
    const double end = chunk - 257.0 - std::ceil(step);
    // The start is offset below -128 by a random fraction, up to about one sample, so runs do not
    // begin on the grid.
    double plain = -128.0 - static_cast<double>(rng() % 1000) / 997.0;
    double fast = plain;
    for (int block = 0; block < 2000; ++block) {
      std::size_t count = 0;
      while (plain < end) {
        plain += step;
        ++count;
      }
      ASSERT_EQ(advance_index(fast, step, end), count) << "block " << block;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(plain))
          << "block " << block;
      // Both indices drop by a chunk per block, as process_into does, so rounding drift builds up
      // over 2000 blocks.
      plain -= chunk;
      fast -= chunk;
    }
  }
  std::uniform_real_distribution<double> start(-3000.0, 3000.0), step_of(0.3, 40.0);
  for (int i = 0; i < 3000; ++i) {
    const double step = step_of(rng);
    double plain = start(rng), fast = plain;
    // The end can fall below the start (both are random). Both loops must then add nothing and
    // return 0.
    const double end = start(rng) + 3000.0;
    std::size_t count = 0;
    while (plain < end) {
      plain += step;
      ++count;
    }
    ASSERT_EQ(advance_index(fast, step, end), count) << step << " " << end;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(plain));
  }
}

TEST(SincResampler, PassbandTonesKeepTheirLevel) {
  for (const auto& path : kPaths) {
    for (std::uint32_t rate : {48000u, 44100u}) {
      for (double freq : {440.0, 1000.0, 3000.0, 5000.0}) {
        auto out = convert_tone(path.settings(rate), freq, rate, 2);
        const double level_db = 20.0 * std::log10(tone_amplitude(out, freq, 16000.0));
        // 5 kHz is still below the cutoff of 0.95 × 8 kHz = 7.6 kHz, so all four tones should stay
        // within 0.1 dB.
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
        // The RMS times √2 gives a sine's peak level. The 1e-30 keeps log10 finite when the output
        // is all zeros.
        const double level_db = 20.0 * std::log10(testing::rms(out) * std::sqrt(2.0) + 1e-30);
        EXPECT_LT(level_db, -90.0) << path.name << " " << rate << " Hz input, " << freq << " Hz";
      }
    }
  }
}

TEST(SincResampler, ConvertsUpToo) {
  // At 8 kHz the ratio is 2 (step 0.5). The cutoff then stays at f_cutoff of the input's Nyquist,
  // with no scaling by the ratio.
  auto out = convert_tone(mic_sinc_settings(8000), 1000.0, 8000.0, 2);
  EXPECT_NEAR(20.0 * std::log10(tone_amplitude(out, 1000.0, 16000.0)), 0.0, 0.1);
}

}  // namespace
}  // namespace qv::audio
