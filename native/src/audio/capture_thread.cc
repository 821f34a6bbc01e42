#include "audio/capture_thread.h"

#include <utility>

#include "audio/pcm.h"

namespace qv::audio {

namespace pulse = platform::pulse;

ThreadCapture::~ThreadCapture() { (void)stop(); }

Status ThreadCapture::stop() {
  source_->log_stopping();
  flags_->stop.store(true);
  if (auto t = std::exchange(thread_, std::nullopt); t && t->joinable()) t->join();
  return {};
}

pulse::FailureCallback ending_on_failure(std::shared_ptr<CaptureFlags> flags,
                                         std::shared_ptr<SampleRing> samples,
                                         pulse::FailureCallback log) {
  return [flags = std::move(flags), samples = std::move(samples),
          log = std::move(log)](const std::string& text) {
    flags->ended.store(true);
    samples->close();
    if (log) log(text);
  };
}

namespace {

// Converts what the stream delivers until the stop flag is set, or until the
// stream has failed and its queue is drained; an end of its own sets `ended`.
void convert(const CaptureSource& source, const ChunkCallback& on_chunk, CaptureFlags& flags,
             const OpenedStream& s) {
  auto converter = SincResampler::create(source.converter_settings(s.device.sample_rate));
  if (!converter) {
    source.log_converter_failed(converter.error());
    flags.ended.store(true);
    return;
  }
  PendingBlocks pending(s.device.channels, s.device.sample_rate / 10, 2);
  std::vector<float> out;
  while (!flags.stop.load()) {
    if (s.stream->failed() && s.samples->empty()) {
      source.log_stream_ended();
      flags.ended.store(true);
      return;
    }
    auto list = s.samples->pop_for(std::chrono::milliseconds(200));
    if (!list) continue;
    pending.append(*list);
    while (auto block = pending.next()) {
      if (auto converted = converter->process_into(*block, out); !converted) {
        source.log_block_failed(converted.error());
        continue;
      }
      // A block too short to yield a sample at 16 kHz carries nothing to hand on.
      if (!out.empty()) on_chunk(out);
    }
  }
}

// The capture's thread. Sends exactly one report.
void run(const CaptureSource* source, ChunkCallback on_chunk, std::shared_ptr<CaptureFlags> flags,
         ReportSender report, std::chrono::steady_clock::time_point deadline) {
  auto opened = source->open(pulse::Deadline{deadline, &flags->stop}, flags);
  if (!opened) {
    (void)report->try_push(opened.take_error());
    return;
  }
  OpenedStream s = std::move(opened.value());
  (void)report->try_push(s.device);
  report.reset();

  convert(*source, on_chunk, *flags, s);
  s.samples->close();  // the callback drops what still comes, without a word
  s.stream->pause();   // not waited for: the server may not answer
  s.stream.reset();
  s.connection.reset();
  source->log_exited();
}

}  // namespace

Result<std::unique_ptr<CaptureHandle>> start_capture(const CaptureSource& source,
                                                     ChunkCallback on_chunk) {
  using Clock = std::chrono::steady_clock;
  source.log_starting();
  const StartDeadlines deadlines = source.deadlines();
  auto flags = std::make_shared<CaptureFlags>();
  auto reports = std::make_shared<ReportQueue>(1);
  const auto started_at = Clock::now();
  std::thread thread(run, &source, std::move(on_chunk), flags, ReportSender(reports),
                     started_at + deadlines.server);
  QueueEnd<StartReport> receiver(reports);

  auto report = reports->pop_for(started_at + deadlines.report - Clock::now());
  if (!report) {
    const bool died = reports->closed();  // the thread ended without a report
    receiver.reset();
    flags->stop.store(true);
    thread.join();
    return source.no_report(died);
  }
  if (!report->ok()) {
    thread.join();
    return report->take_error();
  }
  source.log_started(report->value());
  return std::unique_ptr<CaptureHandle>(
      std::make_unique<ThreadCapture>(source, flags, std::move(thread)));
}

}  // namespace qv::audio
