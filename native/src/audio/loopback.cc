#include "audio/loopback.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "audio/pcm.h"
#include "audio/resampler.h"
#include "framework/log.h"
#include "platform/pulse_record.h"

namespace qv::audio {

namespace pulse = platform::pulse;

LoopbackCapture::~LoopbackCapture() { (void)stop(); }

Status LoopbackCapture::stop() {
  log::target(kLoopbackLogTarget)->info("[audio.win] stopping");
  flags_->stop.store(true);
  if (auto t = std::exchange(capture_thread_, std::nullopt); t && t->joinable()) t->join();
  if (auto t = std::exchange(resampler_thread_, std::nullopt); t && t->joinable()) t->join();
  return {};
}

namespace {

// A start-up step's error: the step's text, ": " and the cause's own text.
Error step_error(const char* step, const Error& cause) {
  return Error(std::string(step) + ": " + cause.text());
}

// Wakes the capture thread when its stream fails.
class Wake {
 public:
  void set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_one();
  }
  void wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return set_; });
    set_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The samples a loopback packet carries: the sink's own format when the
// conversion to float is ours (16, 24 and 32-bit integers, 32-bit float),
// otherwise 32-bit float converted by the server.
struct MixFormat {
  pa_sample_format_t format = PA_SAMPLE_FLOAT32LE;
  PacketType type = PacketType::Float;
  std::uint16_t bits = 32;
};

MixFormat mix_format_for(pa_sample_format_t sink_format) {
  switch (sink_format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return {PA_SAMPLE_S16LE, PacketType::Int, 16};
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
      return {PA_SAMPLE_S24LE, PacketType::Int, 24};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return {PA_SAMPLE_S32LE, PacketType::Int, 32};
    default:
      return {};
  }
}

// The capture thread's objects, released together (the stream before its connection).
struct LoopbackSession {
  std::shared_ptr<pulse::Connection> connection;
  std::unique_ptr<pulse::RecordStream> stream;
  std::string sink;
  pa_sample_spec spec{};
};

// The start-up steps; the first failing step ends it.
Result<LoopbackSession> open_loopback(const std::shared_ptr<spdlog::logger>& lg,
                                      const pulse::Deadline& dl,
                                      const std::shared_ptr<SampleRing>& capture,
                                      std::shared_ptr<Wake> wake) {
  constexpr const char* kNoDevice = "WASAPI: no default render device";
  LoopbackSession s;
  auto connection = pulse::Connection::open("quorvel-loopback", dl);
  if (!connection) return step_error(kNoDevice, connection.error());
  s.connection = std::move(connection.value());
  auto defaults = s.connection->defaults(dl);
  if (!defaults) return step_error(kNoDevice, defaults.error());
  if (!defaults->sink) return step_error(kNoDevice, Error("the sound server has no default sink"));
  s.sink = *defaults->sink;
  auto info = s.connection->sink_info(s.sink, dl);
  if (!info)
    return step_error(kNoDevice, Error("default sink " + s.sink + ": " + info.error().text()));

  const MixFormat mix = mix_format_for(info->spec.format);
  s.spec = {mix.format, info->spec.rate, info->spec.channels};
  lg->info("[audio.win] mix_format: rate={} channels={} bits={} type={}", s.spec.rate,
           s.spec.channels, mix.bits, packet_type_name(mix.type));

  pulse::RecordOptions options;
  options.stream_name = "loopback";
  options.source = info->monitor_source;
  options.spec = s.spec;
  options.map = info->channel_map;
  // The server keeps as much as it allows for us: after the server stalls
  // (or this process does) the backlog arrives late rather than not at all.
  auto feeder = std::make_shared<QueueFeeder>(capture, lg, "[audio.win] capture queue", s.spec.rate,
                                              s.spec.channels);
  auto on_data = [feeder, type = mix.type, bits = mix.bits](const void* data, std::size_t bytes) {
    if (auto samples = convert_packet(static_cast<const std::uint8_t*>(data), bytes, type, bits)) {
      feeder->push(std::move(*samples));
    }
  };
  auto on_failure = [lg, wake](const std::string& text) {
    lg->error("[audio.win] capture loop error: loopback stream failed: {}", text);
    wake->set();
  };
  auto stream = pulse::RecordStream::open(s.connection, options, on_data, on_failure, dl);
  if (!stream)
    return step_error("WASAPI: IAudioClient::Initialize (loopback) failed", stream.error());
  s.stream = std::move(stream.value());
  if (auto st = s.stream->start(dl); !st) {
    return step_error("WASAPI: IAudioClient::Start failed", st.error());
  }
  // Following a new default is not done: the capture stays on the sink it opened.
  s.connection->watch_default_sink(s.sink, [lg, sink = s.sink](const std::string& now) {
    lg->warn("[audio.win] default render device changed to {}; still capturing {}", now, sink);
  });
  return s;
}

}  // namespace

void loopback_capture_thread(std::shared_ptr<CaptureFlags> flags, ReportSender report,
                             std::shared_ptr<SampleRing> capture,
                             std::chrono::steady_clock::time_point deadline) {
  auto lg = log::target(kLoopbackLogTarget);
  auto wake = std::make_shared<Wake>();
  auto opened = open_loopback(lg, pulse::Deadline{deadline, &flags->stop}, capture, wake);
  if (!opened) {
    Error error = opened.take_error();
    capture->close();
    lg->error("[audio.win] capture loop error: {}", error.chain());
    (void)report->try_push(std::move(error));
    return;
  }
  LoopbackSession s = std::move(opened.value());
  (void)report->try_push(DeviceStarted{s.spec.rate, s.spec.channels});
  report.reset();

  // The stream's callback does the capturing; this thread watches for the
  // stop flag and for a stream that the server ended.
  while (!flags->stop.load()) {
    if (s.stream->failed()) {
      flags->ended.store(true);
      break;
    }
    wake->wait(std::chrono::milliseconds(200));
  }
  s.stream->pause();  // not waited for: the server may not answer
  lg->info("[audio.win] capture loop exited");
  s.stream.reset();
  s.connection.reset();
  capture->close();
}

void loopback_resampler_thread(ChunkCallback on_chunk, std::shared_ptr<SampleRing> capture,
                               std::shared_ptr<CaptureFlags> flags, std::uint32_t sample_rate,
                               std::uint16_t channels) {
  auto lg = log::target(kLoopbackLogTarget);
  auto resampler = SincResampler::create(loopback_sinc_settings(sample_rate));
  if (!resampler) {
    lg->error("[audio.win] resampler init failed: {}", resampler.error().text());
    flags->ended.store(true);
    return;
  }
  const std::size_t chunk = sample_rate / 10;
  PendingBlocks pending(channels, chunk, 2);
  std::vector<float> out;
  while (!flags->stop.load()) {
    auto list = capture->pop_for(std::chrono::milliseconds(200));
    if (!list) {
      if (capture->closed() && capture->empty()) break;  // the capture thread has ended
      continue;
    }
    pending.append(*list);
    while (auto block = pending.next()) {
      if (auto converted = resampler->process_into(*block, out); !converted) {
        lg->warn("[audio.win] resample failed: {}", converted.error().text());
        continue;
      }
      if (!out.empty()) on_chunk(out);
    }
  }
  lg->info("[audio.win] resample loop exited");
}

}  // namespace qv::audio
