// System-audio loopback capture: a capture thread opens a record stream on the
// default sink's monitor, whose callback queues
// each packet as interleaved floats; a resampler thread mixes them to mono,
// cuts blocks of 100 ms, converts them to 16 kHz and hands each to the
// capture's chunk callback.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "audio/report.h"

namespace qv::audio {

inline constexpr const char* kLoopbackLogTarget = "quorvel_desktop_lib::audio::windows_system";

class LoopbackCapture final : public CaptureHandle {
 public:
  LoopbackCapture(std::shared_ptr<CaptureFlags> flags, std::thread capture, std::thread resampler)
      : flags_(std::move(flags)),
        capture_thread_(std::move(capture)),
        resampler_thread_(std::move(resampler)) {}
  ~LoopbackCapture() override;

  // Sets the stop flag, joins the capture thread, then the resampler thread.
  // Always succeeds.
  Status stop() override;
  bool ended() const override { return flags_->ended.load(); }

 private:
  std::shared_ptr<CaptureFlags> flags_;
  std::optional<std::thread> capture_thread_;
  std::optional<std::thread> resampler_thread_;
};

// The capture thread's body: sends exactly one report, then keeps the stream
// until the stop flag is set or the stream fails; the stream's callback fills
// `capture`, which the thread closes when it ends. Every wait for the sound
// server during the start-up ends at `deadline` or when the stop flag is set.
void loopback_capture_thread(std::shared_ptr<CaptureFlags> flags, ReportSender report,
                             std::shared_ptr<SampleRing> capture,
                             std::chrono::steady_clock::time_point deadline);

// The resampler thread's body: converts what `capture` delivers until the
// stop flag is set or the ring is closed and drained.
void loopback_resampler_thread(ChunkCallback on_chunk, std::shared_ptr<SampleRing> capture,
                               std::shared_ptr<CaptureFlags> flags, std::uint32_t sample_rate,
                               std::uint16_t channels);

}  // namespace qv::audio
