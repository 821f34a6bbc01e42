/*
 * Checks the Base64 helper against standard vectors, the exact JSON text and byte layout of the
 * payload, and how forward_audio_chunk treats a live, full, closed, missing or empty feed and a
 * failed emit. FakeApp records emitted events, and LogCapture collects the lines logged under one
 * target.
 */
#include "app/audio_sink.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/testing/signal.h"
#include "framework/json.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/log_capture.h"

namespace qv::app {
namespace {

using audio::AudioChunk;
using fw::testing::FakeApp;
namespace testing = audio::testing;

// The last vector's expected output uses both "+" and "/", and the empty input checks that no
// padding is added to nothing.
TEST(Sink, Base64StandardVectors) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(base64_encode(bytes), c.out) << c.in;
  }
}

TEST(Sink, PayloadOf1600Samples) {
  auto samples = testing::sine(440, 16000, 1600, 0.8);
  samples[0] = -1.5f;  // not clamped
  const std::string json = page_json(audio_pcm_payload(samples));
  EXPECT_EQ(json.rfind(R"({"sample_rate":16000,"samples":1600,"data_b64":")", 0), 0u);
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  auto block = testing::parse_pcm_payload(json);
  // 1600 floats are 6400 bytes; 6400 / 3 rounds up to 2134 groups, and 2134 * 4 gives 8536
  // characters.
  EXPECT_EQ(block.b64_chars, 8536u);
  auto bytes = testing::base64_decode(Json::parse(json)["data_b64"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 6400u);
  EXPECT_EQ(block.data, samples);
  // Little-endian IEEE-754: -1.5 is 0xBFC00000.
  EXPECT_EQ((*bytes)[0], 0x00);
  EXPECT_EQ((*bytes)[2], 0xC0);
  EXPECT_EQ((*bytes)[3], 0xBF);
}

TEST(Sink, PayloadOfEmptyAndOddBlocks) {
  EXPECT_EQ(page_json(audio_pcm_payload({})), R"({"sample_rate":16000,"samples":0,"data_b64":""})");
  for (std::size_t n : {1u, 2u, 3u, 1556u}) {
    std::vector<float> samples(n, 0.25f);
    auto block = testing::parse_pcm_payload(page_json(audio_pcm_payload(samples)));
    EXPECT_EQ(block.samples, n);
    // For n = 1 the 4 bytes take (4 + 2) / 3 = 2 groups, so 8 characters; the + 2 rounds the byte
    // count up to whole 3-byte groups.
    EXPECT_EQ(block.b64_chars, 4 * ((4 * n + 2) / 3));
    EXPECT_EQ(block.data, samples);
  }
}

// Also sets the language, though the sink reads only the feed.
std::shared_ptr<asr::PipelineSlot> pipeline_with_feed(std::size_t capacity) {
  auto slot = std::make_shared<asr::PipelineSlot>();
  slot->value.emplace();
  slot->value->feed = std::make_shared<BoundedQueue<AudioChunk>>(capacity);
  slot->value->language = "en";
  return slot;
}

TEST(Sink, FeedsThePipelineThenEmits) {
  FakeApp app;
  auto slot = pipeline_with_feed(asr::kFeedCapacity);
  const std::vector<float> block(1600, 0.5f);
  forward_audio_chunk(app, slot, block);
  auto fed = slot->value->feed->try_pop();
  ASSERT_TRUE(fed.has_value());
  EXPECT_EQ(*fed, block);
  auto events = app.events("audio-pcm");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, page_json(audio_pcm_payload(block)));
}

TEST(Sink, FullFeedDropsForRecognitionOnlyWithAWarning) {
  fw::testing::LogCapture log("quorvel_desktop_lib::asr::pipeline");
  FakeApp app;
  auto slot = pipeline_with_feed(1);
  // With capacity 1 the first block fills the feed, so the second is refused with Full and is lost
  // for recognition only; both blocks still reach the front end.
  forward_audio_chunk(app, slot, std::vector<float>(1600, 0.1f));
  forward_audio_chunk(app, slot, std::vector<float>(1600, 0.2f));
  EXPECT_EQ(slot->value->feed->size(), 1u);
  EXPECT_EQ(slot->value->feed->try_pop()->front(), 0.1f);
  EXPECT_EQ(log.count_line("warning|[asr.pipeline] feed channel full, dropping samples"), 1u);
  EXPECT_EQ(app.events("audio-pcm").size(), 2u);
}

TEST(Sink, ClosedFeedDropsSilently) {
  fw::testing::LogCapture log("quorvel_desktop_lib::asr::pipeline");
  FakeApp app;
  auto slot = pipeline_with_feed(4);
  // A push into a closed feed logs nothing, yet the block is still emitted.
  slot->value->feed->close();
  forward_audio_chunk(app, slot, std::vector<float>(1600, 0.1f));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(app.events("audio-pcm").size(), 1u);
}

TEST(Sink, EmptyBlockIsEmittedButNotFed) {
  FakeApp app;
  auto slot = pipeline_with_feed(4);
  // The empty check skips the feed but not the emit, so a zero-sample payload still goes out.
  forward_audio_chunk(app, slot, {});
  EXPECT_EQ(slot->value->feed->size(), 0u);
  auto events = app.events("audio-pcm");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"sample_rate":16000,"samples":0,"data_b64":""})");
}

TEST(Sink, WithoutPipelineOrStateOnlyEmits) {
  FakeApp app;
  // An empty slot has no value and a null pointer has no slot; both go straight to the emit.
  forward_audio_chunk(app, std::make_shared<asr::PipelineSlot>(), std::vector<float>(3, 0.f));
  forward_audio_chunk(app, nullptr, std::vector<float>(3, 0.f));
  EXPECT_EQ(app.events("audio-pcm").size(), 2u);
}

TEST(Sink, FailedEmitIsLogged) {
  fw::testing::LogCapture log("quorvel_desktop_lib::audio");
  FakeApp app;
  app.fail_emit = true;
  forward_audio_chunk(app, nullptr, std::vector<float>(16, 0.f));
  // "emit failed" is the error text FakeApp returns while fail_emit is set.
  EXPECT_EQ(log.count_line("warning|[audio] emit audio-pcm failed: emit failed"), 1u);
}

}  // namespace
}  // namespace qv::app
