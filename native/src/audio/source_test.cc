#include "audio/source.h"

#include <gtest/gtest.h>

namespace qv::audio {
namespace {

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

TEST(AudioSource, LogNames) {
  EXPECT_EQ(source_name(AudioSource::System), "System");
  EXPECT_EQ(source_name(AudioSource::Mic), "Mic");
}

}  // namespace
}  // namespace qv::audio
