// Cost of the recognition pipeline's two stages, per second of audio:
// voice-activity detection in 512-sample windows, and decoding a finished
// segment (with the generated test model: the figure is the library's
// feature extraction and decoding overhead, not a real model's cost).
// Then the worker's memory over ten minutes of speech without a pause.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "asr/catalog.h"
#include "asr/pipeline.h"
#include "asr/recognizer.h"
#include "asr/testing/speech.h"
#include "framework/testing/fake_app.h"

using namespace qv::asr;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of this process in KiB, from /proc.
long resident_kib() {
  // On systems without /proc the stream fails to open, and the function returns -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The line reads like "VmRSS:   12345 kB"; stol skips the leading spaces and stops at the
    // space, giving 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Feeds `minutes` of continuous speech through a worker and prints its
// longest segment, its buffer's peak and how resident memory moved between
// the first minute and the last.
int continuous_speech(const std::vector<float>& sentence, int minutes) {
  auto vad = make_voice_detector(QV_ASR_SILERO_MODEL);
  // A second detector and recogniser of its own, with two threads, kept apart from the timing runs
  // in main.
  auto recognizer = build_recognizer("en", std::filesystem::path(QV_ASR_TEST_MODEL_DIR), 2);
  if (!vad.ok() || !recognizer.ok()) return 1;
  auto app = std::make_shared<qv::fw::testing::FakeApp>();
  auto queue = std::make_shared<qv::BoundedQueue<qv::audio::AudioChunk>>(kFeedCapacity);
  auto stats = std::make_shared<WorkerStats>();
  // The worker gets a stop flag that is never set, so it ends only when the queue is closed and
  // drained.
  std::thread worker(pipeline_worker,
                     WorkerInputs{queue, std::make_shared<std::atomic<bool>>(false),
                                  recognizer.value(), std::move(vad.value()), "en", app, stats});
  const std::size_t total = static_cast<std::size_t>(minutes) * 60 * kSampleRate;
  long rss_after_first_minute = 0;
  std::size_t pos = 0;
  // Blocks hold 1600 samples; pos wraps around the sentence, so the speech repeats without a
  // pause.
  for (std::size_t sent = 0; sent < total; sent += 1600) {
    qv::audio::AudioChunk block(1600);
    for (auto& x : block) {
      x = sentence[pos];
      pos = (pos + 1) % sentence.size();
    }
    // The producer retries every 2 ms while the queue is full, so the feed runs at the worker's
    // pace rather than in real time.
    while (queue->try_push(block) == qv::PushResult::Full) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This fires only if 60 seconds of samples is a whole number of 1600-sample blocks.
    if (sent == 60u * kSampleRate) rss_after_first_minute = resident_kib();
  }
  while (queue->size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long rss_end = resident_kib();
  // Closing the queue lets the worker leave once it has finished, and join waits for that.
  queue->close();
  worker.join();
  std::printf(
      "asr_bench: %d min of continuous speech: %zu segments, longest %.2f s, worker buffer peak "
      "%.2f s, resident memory %+ld KiB from minute 1 to the end\n",
      minutes, stats->segments.load(), static_cast<double>(stats->max_segment.load()) / kSampleRate,
      static_cast<double>(stats->max_buffer.load()) / kSampleRate,
      rss_end - rss_after_first_minute);
  return 0;
}

}  // namespace

int main() {
  std::vector<float> audio = testing::synthesize_speech(
      "Hello there. Tell me about yourself and your last project. What did you learn from it?", 1,
      2);
  if (audio.empty()) {
    std::fprintf(stderr, "asr_bench: espeak-ng or sox failed\n");
    return 1;
  }
  const double seconds = static_cast<double>(audio.size()) / kSampleRate;

  // This detector only checks that the model loads; each round below makes a fresh one, so no
  // state carries from one pass to the next.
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
    // Only whole windows are fed; a trailing partial window is dropped.
    for (std::size_t off = 0; off + kVadWindow <= audio.size(); off += kVadWindow) {
      detector.value()->accept(audio.data() + off, kVadWindow);
      while (!detector.value()->empty()) {
        auto seg = detector.value()->pop_front();
        if (!seg) break;
        ++segments;
        // Only the first pass's segments are kept for the decode timing.
        if (round == 0) found.push_back(std::move(*seg));
      }
    }
    vad_total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  // Seconds of work per second of audio is the real-time factor: 0.5 s total over 5 rounds of 10 s
  // audio gives 0.01, printed as 10 ms.
  const double vad_per_second = vad_total / kRounds / seconds;
  // Integer division: the figure is the rounded-down mean per pass.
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
  // Skipped when detection found no segment, which would otherwise divide by zero.
  if (decoded_seconds > 0) {
    std::printf("asr_bench: segment decode %.2f ms per second of audio (real-time factor %.4f)\n",
                decode_total / decoded_seconds * 1000, decode_total / decoded_seconds);
  }

  std::vector<float> sentence = testing::synthesize_speech(
      "Tell me about yourself, your last project, the team you worked with, the problems you "
      "solved and the tools you chose, and why you would choose them again today",
      0, 0);
  if (sentence.empty()) return 1;
  // Ten minutes of this repeated sentence drive the memory measurement.
  return continuous_speech(sentence, 10);
}
