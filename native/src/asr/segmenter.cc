#include "asr/segmenter.h"

namespace qv::asr {

// A cut comes after the window in which speech started, never in it.
static_assert(kVadLeadIn + 2 * kVadWindow <= kMaxSegmentSamples);

void trim_idle(std::vector<float>& buffer, std::size_t& fed) {
  if (buffer.size() <= kIdleBufferLimit) return;
  const std::size_t removed = buffer.size() - kIdleBufferKeep;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(removed));
  fed = fed > removed ? fed - removed : 0;
}

Segmenter::Segmenter() { buffer_.reserve(kInitialBufferCapacity); }

void Segmenter::add(std::span<const float> block) {
  buffer_.insert(buffer_.end(), block.begin(), block.end());
}

std::span<const float> Segmenter::next_window() const {
  constexpr auto window = static_cast<std::size_t>(kVadWindow);
  if (buffer_.size() - fed_ < window) return {};
  return std::span<const float>(buffer_).subspan(fed_, window);
}

Segmenter::Step Segmenter::taken(bool detected) {
  fed_ += kVadWindow;
  Step step = Step::Quiet;
  if (!in_speech_ && detected) {
    in_speech_ = true;
    speech_fed_ = 0;
    step = Step::SpeechStarted;
  }
  if (!in_speech_) return step;
  // The detector itself only tightens its threshold after 30 s and keeps
  // buffering, so a long stretch of speech is cut here: the segment ends
  // before the next window would take it past 30 s, and the speech goes on
  // in a new segment.
  speech_fed_ += kVadWindow;
  if (kVadLeadIn + speech_fed_ + kVadWindow > kMaxSegmentSamples) {
    cut_ = true;
    return Step::Cut;
  }
  return step == Step::SpeechStarted ? step : Step::Speech;
}

void Segmenter::round_done() {
  if (!in_speech_) trim_idle(buffer_, fed_);
}

void Segmenter::segment_done() {
  if (cut_) {
    // Speech goes on: what has not reached the detector yet belongs to the
    // next segment.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(fed_));
    cut_ = false;
  } else {
    buffer_.clear();
  }
  fed_ = 0;
  in_speech_ = false;
}

}  // namespace qv::asr
