#include "audio/commands.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/mic.h"
#include "audio/report.h"
#include "audio/source.h"
#include "audio/windows_system.h"
#include "framework/log.h"

namespace qv::audio {

namespace {

constexpr const char* kAudioLogTarget = "quorvel_desktop_lib::audio";
constexpr auto kMicDeadline = std::chrono::seconds(5);

Result<std::unique_ptr<CaptureHandle>> start_mic(
    const std::shared_ptr<fw::AppHandle>& app, const std::shared_ptr<asr::PipelineSlot>& pipeline) {
  auto lg = log::target(kMicLogTarget);
  lg->info("[audio.mic] starting input stream on device <default>");
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto reports = std::make_shared<ReportQueue>(1);
  std::thread worker(mic_worker, app, pipeline, stop_flag, ReportSender(reports));
  QueueEnd<StartReport> receiver(reports);

  const auto deadline = std::chrono::steady_clock::now() + kMicDeadline;
  auto report = reports->pop_for(deadline - std::chrono::steady_clock::now());
  if (!report) {
    // The worker is left to itself. Its report, should it still come, finds
    // the queue closed, and the flag ends it at its first pass, so a device
    // that opens late is not captured by a worker that nothing could stop.
    receiver.reset();
    stop_flag->store(true);
    worker.detach();
    return Error("mic init timed out — check microphone permission");
  }
  if (!report->ok()) {
    worker.detach();
    return report->take_error();
  }
  const DeviceStarted started = report->value();
  lg->info("[audio.mic] started ok rate={} channels={}", started.sample_rate, started.channels);
  return std::unique_ptr<CaptureHandle>(std::make_unique<MicCapture>(stop_flag, std::move(worker)));
}

Result<std::unique_ptr<CaptureHandle>> start_system(
    const std::shared_ptr<fw::AppHandle>& app, const std::shared_ptr<asr::PipelineSlot>& pipeline) {
  auto lg = log::target(kWinLogTarget);
  lg->info("[audio.win] starting WASAPI loopback");
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto reports = std::make_shared<ReportQueue>(1);
  auto samples = std::make_shared<BoundedQueue<SampleList>>(kCaptureQueueCapacity);
  std::thread capture(loopback_capture_thread, stop_flag, ReportSender(reports),
                      QueueEnd<SampleList>(samples));
  QueueEnd<StartReport> receiver(reports);
  QueueEnd<SampleList> capture_receiver(samples);

  std::optional<StartReport> report;
  while (!report) {
    report = reports->pop_for(std::chrono::seconds(1));
    if (!report && reports->closed()) {
      report = reports->try_pop();  // a report pushed just before the close
      if (!report) {
        capture.detach();
        return Error(
            "capture thread died before init: receiving on an empty and disconnected channel");
      }
    }
  }
  if (!report->ok()) {
    capture.detach();
    return report->take_error();
  }
  const DeviceStarted started = report->value();
  lg->info("[audio.win] loopback init: src_rate={} channels={}", started.sample_rate,
           started.channels);
  std::thread resampler(loopback_resampler_thread, app, pipeline, std::move(capture_receiver),
                        stop_flag, started.sample_rate, started.channels);
  return std::unique_ptr<CaptureHandle>(
      std::make_unique<SystemAudioCapture>(stop_flag, std::move(capture), std::move(resampler)));
}

}  // namespace

Status start_audio_capture(const std::shared_ptr<fw::AppHandle>& app,
                           const std::shared_ptr<CaptureSlot>& slot,
                           const std::shared_ptr<asr::PipelineSlot>& pipeline,
                           const std::optional<std::string>& source) {
  auto parsed = parse_audio_source(source);
  if (!parsed) return parsed.take_error();

  std::lock_guard lock(slot->mu);
  auto lg = log::target(kAudioLogTarget);
  if (slot->value) {
    lg->info("[audio] start called but stream already running");
    return {};
  }
  lg->info("[audio] starting source={}", source_name(*parsed));
  auto handle =
      *parsed == AudioSource::Mic ? start_mic(app, pipeline) : start_system(app, pipeline);
  if (!handle) return handle.take_error();
  slot->value = std::move(handle.value());
  return {};
}

}  // namespace qv::audio
