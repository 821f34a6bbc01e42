/*
 * Checks Segmenter by scripting what the worker does and then reading its counters. Decisions runs
 * each table case on a fresh Segmenter. In it, Add appends zeros, Take needs a full window before
 * each taken call and compares the Step, and Round and Segment call round_done and segment_done.
 * The final buffered, fed and in_speech values and whether a window waits are then compared.
 * WindowsFollowTheStream feeds numbered samples and checks that the windows continue the stream
 * exactly across idle trims.
 */
#include "asr/segmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::asr {
namespace {

using Step = Segmenter::Step;
constexpr std::size_t W = kVadWindow;

// One thing the worker does: add samples, hand the detector `count` windows
// (each answered with `detected` and expected to mean `want`), end a round of
// windows, or take a finished segment.
struct Op {
  // Aggregate initialisation fills kind, count, detected and want in that order, which the helpers
  // below rely on; count is samples for Add and windows for Take.
  enum Kind { Add, Take, Round, Segment } kind;
  std::size_t count = 1;
  bool detected = false;
  Step want = Step::Quiet;
};
Op add(std::size_t samples) { return {Op::Add, samples}; }
Op take(std::size_t windows, bool detected, Step want) {
  return {Op::Take, windows, detected, want};
}
Op round() { return {Op::Round}; }
Op segment() { return {Op::Segment}; }

// The window where speech starts and 924 more take 925 x 512 = 473,600
// samples; with the detector's lead-in of 5,824 samples one more window would
// take the segment past 480,000 (30 s), so the next window is the cut.
static_assert(kVadLeadIn == 5824 && kMaxSegmentSamples == 480000);
constexpr std::size_t kSpeechWindowsBeforeCut = 924;

// In the trim case, with W = 512 as the comment above counts, 16,996 samples are added and 33
// windows taken (fed 16,896); round_done removes 16,996 − 8,192 = 8,804, leaving fed at 8,092,
// which is kIdleBufferKeep − 100.
TEST(Segmenter, Decisions) {
  struct Case {
    std::string name;
    std::vector<Op> ops;
    // After a cut, segment_done erases the 926 W samples taken (SpeechStarted, 924 Speech, Cut),
    // so the next window is again SpeechStarted with fed back at W; a second segment_done, with
    // the cut already cleared, empties the buffer.
    std::size_t buffered, fed;
    bool in_speech, window_waits;
  } cases[] = {
      {"less than a window waits", {add(W - 1)}, W - 1, 0, false, false},
      {"quiet windows",
       {add(2 * W + 3), take(2, false, Step::Quiet), round()},
       2 * W + 3,
       2 * W,
       false,
       false},
      {"speech starts once and goes on whatever the detector says",
       {add(4 * W), take(1, false, Step::Quiet), take(1, true, Step::SpeechStarted),
        take(1, true, Step::Speech), take(1, false, Step::Speech), round()},
       4 * W,
       4 * W,
       true,
       false},
      {"a quiet buffer is trimmed after the round",
       {add(kIdleBufferLimit + W + 100), take(kIdleBufferLimit / W + 1, false, Step::Quiet),
        round()},
       kIdleBufferKeep,
       kIdleBufferKeep - 100,
       false,
       false},
      {"a quiet buffer at the limit stays",
       {add(kIdleBufferLimit), take(kIdleBufferLimit / W, false, Step::Quiet), round()},
       kIdleBufferLimit,
       kIdleBufferLimit,
       false,
       false},
      {"a speaking buffer is not trimmed",
       {add(kIdleBufferLimit + W), take(1, true, Step::SpeechStarted),
        take(kIdleBufferLimit / W, false, Step::Speech), round()},
       kIdleBufferLimit + W,
       kIdleBufferLimit + W,
       true,
       false},
      {"a segment after a pause empties the buffer",
       {add(3 * W + 7), take(1, true, Step::SpeechStarted), take(2, false, Step::Speech), round(),
        segment()},
       0,
       0,
       false,
       false},
      {"the next segment starts afresh",
       {add(2 * W), take(1, true, Step::SpeechStarted), take(1, false, Step::Speech), segment(),
        add(W), take(1, false, Step::Quiet)},
       W,
       W,
       false,
       false},
      {"long speech is cut before 30 s",
       {add(kMaxSegmentSamples + 2 * W), take(1, true, Step::SpeechStarted),
        take(kSpeechWindowsBeforeCut, true, Step::Speech), take(1, true, Step::Cut), round()},
       kMaxSegmentSamples + 2 * W,
       (kSpeechWindowsBeforeCut + 2) * W,
       true,
       true},
      {"after a cut the samples not yet taken stay for the next segment",
       {add(kMaxSegmentSamples + 2 * W), take(1, true, Step::SpeechStarted),
        take(kSpeechWindowsBeforeCut, true, Step::Speech), take(1, true, Step::Cut), round(),
        segment(), take(1, true, Step::SpeechStarted)},
       kMaxSegmentSamples + 2 * W - (kSpeechWindowsBeforeCut + 2) * W,
       W,
       true,
       true},
      {"a second segment after a cut empties the buffer",
       {add(kMaxSegmentSamples + 2 * W), take(1, true, Step::SpeechStarted),
        take(kSpeechWindowsBeforeCut, true, Step::Speech), take(1, true, Step::Cut), segment(),
        segment()},
       0,
       0,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter s;
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case Op::Add: {
          // Sample values are zero and never inspected here; speech comes only from op.detected.
          s.add(std::vector<float>(op.count));
          break;
        }
        case Op::Take:
          for (std::size_t i = 0; i < op.count; ++i) {
            auto window = s.next_window();
            // ASSERT_EQ returns from the whole test, so a failing window also skips the remaining
            // cases.
            ASSERT_EQ(window.size(), W) << "window " << i;
            ASSERT_EQ(s.taken(op.detected), op.want) << "window " << i;
          }
          break;
        case Op::Round:
          s.round_done();
          break;
        case Op::Segment:
          s.segment_done();
          break;
      }
    }
    EXPECT_EQ(s.buffered(), c.buffered);
    EXPECT_EQ(s.fed(), c.fed);
    EXPECT_EQ(s.in_speech(), c.in_speech);
    EXPECT_EQ(s.next_window().empty(), !c.window_waits);
  }
}

// The detector gets every sample of the stream once, in order, across blocks
// and trims.
TEST(Segmenter, WindowsFollowTheStream) {
  Segmenter s;
  // 700 is not a whole number of windows, so windows straddle blocks and leftover samples carry
  // from one round to the next.
  std::vector<float> block(700);
  float next = 0;
  float expected = 0;
  // 70,000 samples in all, far past kIdleBufferLimit, so round_done trims many times while
  // taken(false) keeps the segmenter quiet.
  for (int round = 0; round < 100; ++round) {
    for (auto& x : block) x = next++;
    s.add(block);
    for (auto w = s.next_window(); !w.empty(); w = s.next_window()) {
      // expected counts absolute stream positions; it matches only if trim_idle moves fed back by
      // exactly what it erased.
      for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], expected + static_cast<float>(i));
      expected += W;
      s.taken(false);
    }
    s.round_done();
    EXPECT_LE(s.buffered(), kIdleBufferLimit);
  }
}

}  // namespace
}  // namespace qv::asr
