/*
 * Checks the audio source parser against its accepted names and its error texts, and checks that
 * each log name parses back to its own source. The tests are table-driven, and each failure
 * message names the input that caused it.
 */
#include "audio/source.h"

#include <gtest/gtest.h>

namespace qv::audio {
namespace {

// A missing text counts as System, so the table mixes std::nullopt with plain strings; value_or
// prints "(none)" for that case in failure messages.
TEST(AudioSource, ParsesTheNamesInAnyCase) {
  struct Case {
    std::optional<std::string> text;
    AudioSource want;
  } cases[] = {
      {std::nullopt, AudioSource::System}, {"mic", AudioSource::Mic},
      {"MIC", AudioSource::Mic},           {"Microphone", AudioSource::Mic},
      {"sys", AudioSource::System},        {"SYS", AudioSource::System},
      {"system", AudioSource::System},     {"Screen", AudioSource::System},
  };
  for (const auto& c : cases) {
    auto got = parse_audio_source(c.text);
    ASSERT_TRUE(got.ok()) << c.text.value_or("(none)");
    EXPECT_EQ(*got, c.want) << c.text.value_or("(none)");
  }
}

// The expected errors show that spaces are kept and only ASCII letters are lowered, so " mic"
// yields a double space after the colon and "" yields nothing after it.
TEST(AudioSource, RejectsOtherTextsLowerCasedButUntrimmed) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {" mic", "unknown audio source:  mic"},         {"Mic ", "unknown audio source: mic "},
      {"Speakers", "unknown audio source: speakers"}, {"", "unknown audio source: "},
      {"MİC", "unknown audio source: mİc"},  // only A-Z change
  };
  for (const auto& c : cases) {
    auto got = parse_audio_source(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

// The name a log line gives a source is one the parser takes back, and the
// two sources are told apart.
TEST(AudioSource, LogNamesParseBackToTheirSource) {
  // The round trip only works because source_name's outputs lower to "system" and "mic", which
  // both appear in the parser's accepted list.
  for (AudioSource source : {AudioSource::System, AudioSource::Mic}) {
    auto parsed = parse_audio_source(std::string(source_name(source)));
    ASSERT_TRUE(parsed.ok()) << source_name(source);
    EXPECT_EQ(*parsed, source) << source_name(source);
  }
  EXPECT_NE(source_name(AudioSource::System), source_name(AudioSource::Mic));
}

}  // namespace
}  // namespace qv::audio
