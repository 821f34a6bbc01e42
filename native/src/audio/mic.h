// Microphone capture: one worker thread opens the default input device, and
// the device's stream callback queues converted samples for it; the worker
// mixes them to mono, cuts blocks of 100 ms, converts them to 16 kHz and hands
// each to forward_audio_chunk.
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

inline constexpr const char* kMicLogTarget = "quorvel_desktop_lib::audio::mic";

class MicCapture final : public CaptureHandle {
 public:
  MicCapture(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread worker)
      : stop_flag_(std::move(stop_flag)), worker_thread_(std::move(worker)) {}
  ~MicCapture() override;

  // Sets the stop flag and joins the worker. Always succeeds.
  Status stop() override;

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> worker_thread_;
};

// The worker's body. Sends exactly one report on `report`, then runs until
// `stop_flag` is set.
void mic_worker(std::shared_ptr<fw::AppHandle> app, std::shared_ptr<asr::PipelineSlot> pipeline,
                std::shared_ptr<std::atomic<bool>> stop_flag, ReportSender report);

}  // namespace qv::audio
