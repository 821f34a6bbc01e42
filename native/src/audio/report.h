// The start-up report that a capture's thread sends to the starting
// command through a queue with room for one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/queue_end.h"
#include "audio/spsc_ring.h"
#include "framework/log.h"
#include "framework/result.h"

namespace qv::audio {

struct DeviceStarted {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

using StartReport = Result<DeviceStarted>;
using ReportQueue = BoundedQueue<StartReport>;
using ReportSender = QueueEnd<StartReport>;

// Interleaved float samples at the device's rate, one list per buffer the
// sound server hands over.
using SampleList = std::vector<float>;
inline constexpr std::size_t kCaptureQueueCapacity = 256;
// Pushed by the sound server's event thread, popped by one capture thread.
using SampleRing = SpscRing<SampleList>;

// Feeds a capture queue from the sound server's event thread, never waiting.
// A full queue costs audio, which is logged: one warning when dropping
// begins, and one with the amount lost once the queue takes lists again.
class QueueFeeder {
 public:
  // `line` names the queue in the log, e.g. "[audio.win] capture queue".
  QueueFeeder(std::shared_ptr<SampleRing> ring, std::shared_ptr<spdlog::logger> log,
              std::string line, std::uint32_t rate, std::uint16_t channels)
      : ring_(std::move(ring)),
        log_(std::move(log)),
        line_(std::move(line)),
        samples_per_ms_(static_cast<double>(rate) * channels / 1000.0) {}

  void push(SampleList list) {
    const std::size_t n = list.size();
    if (ring_->try_push(std::move(list))) {
      if (dropped_ > 0) {
        log_->warn("{} has room again; dropped {:.0f} ms of audio", line_,
                   static_cast<double>(dropped_) / samples_per_ms_);
        dropped_ = 0;
      }
      return;
    }
    if (ring_->closed()) return;  // the capture is ending
    if (dropped_ == 0) log_->warn("{} full, dropping audio", line_);
    dropped_ += n;
  }

 private:
  std::shared_ptr<SampleRing> ring_;
  std::shared_ptr<spdlog::logger> log_;
  std::string line_;
  double samples_per_ms_;
  std::uint64_t dropped_ = 0;  // samples, since dropping began
};

// What a capture's thread shares with its handle: the stop flag, which only
// the handle sets, and the flag that the thread sets when the capture ends on
// its own.
struct CaptureFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};

// How long a capture's start-up may wait for the sound server in all.
inline constexpr auto kStartDeadline = std::chrono::seconds(5);

}  // namespace qv::audio
