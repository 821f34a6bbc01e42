#include "audio/commands.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/loopback.h"
#include "audio/mic.h"
#include "audio/report.h"
#include "audio/source.h"
#include "framework/log.h"
#include "platform/pulse_connection.h"

namespace qv::audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAudioLogTarget = "quorvel_desktop_lib::audio";
// The command's own wait for a capture thread's report. The threads bound
// their waits for the server by kStartDeadline; the loopback thread reports
// its own time-out with the step that hung, so the command gives it a little
// longer, while the microphone's command deadline comes first.
constexpr auto kMicDeadline = std::chrono::seconds(5);
constexpr auto kSystemDeadline = kStartDeadline + std::chrono::seconds(1);

Result<std::unique_ptr<CaptureHandle>> start_mic(ChunkCallback on_chunk) {
  auto lg = log::target(kMicLogTarget);
  lg->info("[audio.mic] starting input stream on device <default>");
  auto flags = std::make_shared<CaptureFlags>();
  auto reports = std::make_shared<ReportQueue>(1);
  const auto started_at = Clock::now();
  std::thread worker(mic_worker, std::move(on_chunk), flags, ReportSender(reports),
                     started_at + kStartDeadline + std::chrono::seconds(1));
  QueueEnd<StartReport> receiver(reports);

  auto report = reports->pop_for(started_at + kMicDeadline - Clock::now());
  if (!report) {
    // The worker's waits all end when its stop flag is set, so it is joined
    // at once and no thread outlives a failed start.
    receiver.reset();
    flags->stop.store(true);
    worker.join();
    return Error("mic init timed out — check microphone permission");
  }
  if (!report->ok()) {
    worker.join();  // it ends right after its report
    return report->take_error();
  }
  const DeviceStarted started = report->value();
  lg->info("[audio.mic] started ok rate={} channels={}", started.sample_rate, started.channels);
  return std::unique_ptr<CaptureHandle>(std::make_unique<MicCapture>(flags, std::move(worker)));
}

Result<std::unique_ptr<CaptureHandle>> start_system(ChunkCallback on_chunk) {
  auto lg = log::target(kLoopbackLogTarget);
  lg->info("[audio.win] starting WASAPI loopback");
  auto flags = std::make_shared<CaptureFlags>();
  auto reports = std::make_shared<ReportQueue>(1);
  auto samples = std::make_shared<SampleRing>(kCaptureQueueCapacity);
  const auto started_at = Clock::now();
  std::thread capture(loopback_capture_thread, flags, ReportSender(reports), samples,
                      started_at + kStartDeadline);
  QueueEnd<StartReport> receiver(reports);

  auto report = reports->pop_for(started_at + kSystemDeadline - Clock::now());
  if (!report) {
    const bool died = reports->closed();  // the thread ended without a report
    receiver.reset();
    flags->stop.store(true);
    capture.join();
    if (died) {
      return Error(
          "capture thread died before init: receiving on an empty and disconnected channel");
    }
    return Error(std::string("WASAPI: loopback start failed: ") + platform::pulse::kTimedOut);
  }
  if (!report->ok()) {
    capture.join();  // it ends right after its report
    return report->take_error();
  }
  const DeviceStarted started = report->value();
  lg->info("[audio.win] loopback init: src_rate={} channels={}", started.sample_rate,
           started.channels);
  std::thread resampler(loopback_resampler_thread, std::move(on_chunk), samples, flags,
                        started.sample_rate, started.channels);
  return std::unique_ptr<CaptureHandle>(
      std::make_unique<LoopbackCapture>(flags, std::move(capture), std::move(resampler)));
}

}  // namespace

Status start_audio_capture(const std::shared_ptr<CaptureSlot>& slot,
                           const std::optional<std::string>& source, ChunkCallback on_chunk) {
  auto parsed = parse_audio_source(source);
  if (!parsed) return parsed.take_error();

  std::lock_guard lock(slot->mu);
  auto lg = log::target(kAudioLogTarget);
  if (slot->value) {
    if (!slot->value->ended()) {
      lg->info("[audio] start called but stream already running");
      return {};
    }
    // Its threads have ended, so this stop only joins them.
    lg->info("[audio] previous capture ended on its own; starting afresh");
    auto dead = std::move(slot->value);
    (void)dead->stop();
  }
  lg->info("[audio] starting source={}", source_name(*parsed));
  auto handle = *parsed == AudioSource::Mic ? start_mic(std::move(on_chunk))
                                            : start_system(std::move(on_chunk));
  if (!handle) return handle.take_error();
  slot->value = std::move(handle.value());
  return {};
}

Status stop_audio_capture(const std::shared_ptr<CaptureSlot>& slot) {
  std::lock_guard lock(slot->mu);
  auto handle = std::move(slot->value);
  if (!handle) return {};
  auto stopped = handle->stop();
  handle.reset();  // stops a second time, with nothing left to join
  return stopped;
}

}  // namespace qv::audio
