// How the recognition worker cuts the stream of 16 kHz samples into the
// stretches the voice-activity detector hands back as segments. It keeps the
// samples and decides; the worker gives the detector the windows it names and
// reports what the detector says, so the rules are tested without a thread or
// the speech library.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "asr/recognizer.h"

namespace qv::asr {

inline constexpr std::size_t kIdleBufferLimit = 16384;  // samples kept while nobody speaks...
inline constexpr std::size_t kIdleBufferKeep = 8192;    // ...trimmed down to this many
inline constexpr std::size_t kInitialBufferCapacity = 32768;

// While nobody speaks, keeps the buffer from growing without end: above
// kIdleBufferLimit samples only the last kIdleBufferKeep stay; `fed` moves
// back by what was removed, not below 0.
void trim_idle(std::vector<float>& buffer, std::size_t& fed);

class Segmenter {
 public:
  // What the window the detector just took means.
  enum class Step {
    Quiet,          // nobody speaks
    SpeechStarted,  // the detector reports speech from this window on
    Speech,         // speech goes on
    Cut,            // the segment must end here: flush the detector, take no more windows
  };

  Segmenter();

  void add(std::span<const float> block);

  // The next whole window of kVadWindow samples the detector has not taken,
  // or an empty span when fewer samples wait.
  std::span<const float> next_window() const;

  // The detector took the window `next_window` named, and `detected` is
  // whether it reports speech now (asked only while nobody speaks).
  Step taken(bool detected);

  // After a round of windows: while nobody speaks the buffer is trimmed.
  void round_done();

  // The detector handed out a finished segment. After a cut the samples it
  // has not taken yet stay for the next segment; otherwise the buffer empties.
  void segment_done();

  std::size_t buffered() const { return buffer_.size(); }
  // Samples the detector has taken since the buffer last emptied.
  std::size_t fed() const { return fed_; }
  bool in_speech() const { return in_speech_; }

 private:
  std::vector<float> buffer_;
  std::size_t fed_ = 0;
  bool in_speech_ = false;
  std::size_t speech_fed_ = 0;  // samples taken since the detector reported speech
  bool cut_ = false;            // the segment was ended here, not by a pause
};

}  // namespace qv::asr
