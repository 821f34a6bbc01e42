// Microphone capture: one worker thread opens the default input device, and
// the device's stream callback queues converted samples for it; the worker
// mixes them to mono, cuts blocks of 100 ms, converts them to 16 kHz and hands
// each to the capture's chunk callback.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "audio/report.h"
#include "platform/pulse_connection.h"

namespace qv::audio {

inline constexpr const char* kMicLogTarget = "quorvel_desktop_lib::audio::mic";

class MicCapture final : public CaptureHandle {
 public:
  MicCapture(std::shared_ptr<CaptureFlags> flags, std::thread worker)
      : flags_(std::move(flags)), worker_thread_(std::move(worker)) {}
  ~MicCapture() override;

  // Sets the stop flag and joins the worker. Always succeeds.
  Status stop() override;
  bool ended() const override { return flags_->ended.load(); }

 private:
  std::shared_ptr<CaptureFlags> flags_;
  std::optional<std::thread> worker_thread_;
};

// The worker's body. Sends exactly one report on `report`, then runs until
// the stop flag is set or the device fails. Every wait for the sound server
// during the start-up ends at `deadline` or when the stop flag is set.
void mic_worker(ChunkCallback on_chunk, std::shared_ptr<CaptureFlags> flags, ReportSender report,
                std::chrono::steady_clock::time_point deadline);

}  // namespace qv::audio
