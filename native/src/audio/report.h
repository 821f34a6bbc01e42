// The start-up report that a capture's first thread sends to the starting
// command through a queue with room for one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/queue_end.h"
#include "audio/spsc_ring.h"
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

// What a capture's threads share with its handle: the stop flag, which only
// the handle sets, and the flag that a thread sets when the capture ends on
// its own.
struct CaptureFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};

// How long a capture's start-up may wait for the sound server in all.
inline constexpr auto kStartDeadline = std::chrono::seconds(5);

}  // namespace qv::audio
