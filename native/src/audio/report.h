// The start-up report that a capture's first thread sends to the starting
// command through a queue with room for one.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/queue_end.h"
#include "framework/result.h"

namespace qv::audio {

struct DeviceStarted {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

using StartReport = Result<DeviceStarted>;
using ReportQueue = BoundedQueue<StartReport>;
using ReportSender = QueueEnd<StartReport>;

// Interleaved float samples at the device's rate, one list per packet or buffer.
using SampleList = std::vector<float>;
inline constexpr std::size_t kCaptureQueueCapacity = 256;

}  // namespace qv::audio
