// System-audio loopback capture: a capture thread reads the packets that the
// default render endpoint plays and queues them as interleaved floats; a
// resampler thread mixes them to mono, cuts blocks of 100 ms, converts them to
// 16 kHz and hands each to forward_audio_chunk.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "asr/state.h"
#include "audio/capture.h"
#include "audio/report.h"
#include "framework/app_handle.h"

namespace qv::audio {

inline constexpr const char* kWinLogTarget = "quorvel_desktop_lib::audio::windows_system";

class SystemAudioCapture final : public CaptureHandle {
 public:
  SystemAudioCapture(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread capture,
                     std::thread resampler)
      : stop_flag_(std::move(stop_flag)),
        capture_thread_(std::move(capture)),
        resampler_thread_(std::move(resampler)) {}
  ~SystemAudioCapture() override;

  // Sets the stop flag, joins the capture thread, then the resampler thread.
  // Always succeeds.
  Status stop() override;

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> capture_thread_;
  std::optional<std::thread> resampler_thread_;
};

// The capture thread's body: sends exactly one report, then queues packets on
// `capture` until `stop_flag` is set.
void loopback_capture_thread(std::shared_ptr<std::atomic<bool>> stop_flag, ReportSender report,
                             QueueEnd<SampleList> capture);

// The resampler thread's body: converts what `capture` delivers until
// `stop_flag` is set.
void loopback_resampler_thread(std::shared_ptr<fw::AppHandle> app,
                               std::shared_ptr<asr::PipelineSlot> pipeline,
                               QueueEnd<SampleList> capture,
                               std::shared_ptr<std::atomic<bool>> stop_flag,
                               std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace qv::audio
