// Cost of the recognition pipeline's two stages, per second of audio:
// voice-activity detection in 512-sample windows, and decoding a finished
// segment (with the generated test model: the figure is the library's
// feature extraction and decoding overhead, not a real model's cost).
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "asr/catalog.h"
#include "asr/recognizer.h"
#include "asr/testing/speech.h"

using namespace qv::asr;
using Clock = std::chrono::steady_clock;

int main() {
  std::vector<float> audio = testing::synthesize_speech(
      "Hello there. Tell me about yourself and your last project. What did you learn from it?", 1,
      2);
  if (audio.empty()) {
    std::fprintf(stderr, "asr_bench: espeak-ng or sox failed\n");
    return 1;
  }
  const double seconds = static_cast<double>(audio.size()) / kSampleRate;

  auto vad = make_voice_detector(QV_ASR_SILERO_MODEL);
  if (!vad.ok()) {
    std::fprintf(stderr, "asr_bench: %s\n", vad.error().text().c_str());
    return 1;
  }
  constexpr int kRounds = 5;
  double vad_total = 0;
  std::size_t segments = 0;
  std::vector<std::vector<float>> found;
  for (int round = 0; round < kRounds; ++round) {
    auto detector = make_voice_detector(QV_ASR_SILERO_MODEL);
    const auto t0 = Clock::now();
    for (std::size_t off = 0; off + kVadWindow <= audio.size(); off += kVadWindow) {
      detector.value()->accept(audio.data() + off, kVadWindow);
      while (!detector.value()->empty()) {
        auto seg = detector.value()->pop_front();
        if (!seg) break;
        ++segments;
        if (round == 0) found.push_back(std::move(*seg));
      }
    }
    vad_total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double vad_per_second = vad_total / kRounds / seconds;
  std::printf("asr_bench: audio %.2f s, %zu segment(s) per pass\n", seconds, segments / kRounds);
  std::printf("asr_bench: VAD %.2f ms per second of audio (real-time factor %.4f)\n",
              vad_per_second * 1000, vad_per_second);

  auto recognizer = build_recognizer("en", std::filesystem::path(QV_ASR_TEST_MODEL_DIR),
                                     recognizer_thread_count(8));
  if (!recognizer.ok()) {
    std::fprintf(stderr, "asr_bench: %s\n", recognizer.error().text().c_str());
    return 1;
  }
  double decode_total = 0, decoded_seconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& seg : found) {
      const auto t0 = Clock::now();
      auto text = recognizer.value()->decode(seg.data(), seg.size());
      decode_total += std::chrono::duration<double>(Clock::now() - t0).count();
      decoded_seconds += static_cast<double>(seg.size()) / kSampleRate;
      (void)text;
    }
  }
  if (decoded_seconds > 0) {
    std::printf("asr_bench: segment decode %.2f ms per second of audio (real-time factor %.4f)\n",
                decode_total / decoded_seconds * 1000, decode_total / decoded_seconds);
  }
  return 0;
}
