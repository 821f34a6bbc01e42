#include "audio/loopback.h"

#include <string>

#include "audio/pcm.h"
#include "framework/log.h"

namespace qv::audio {

namespace pulse = platform::pulse;

namespace {

// A start-up step's error: the step's text, ": " and the cause's own text.
Error step_error(const char* step, const Error& cause) {
  return Error(std::string(step) + ": " + cause.text());
}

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

std::shared_ptr<spdlog::logger> log() { return log::target(kLoopbackLogTarget); }

// The start-up steps; the first failing step ends it.
Result<OpenedStream> open_loopback(const pulse::Deadline& dl,
                                   const std::shared_ptr<CaptureFlags>& flags) {
  constexpr const char* kNoDevice = "WASAPI: no default render device";
  auto lg = log();
  OpenedStream s;
  auto connection = pulse::Connection::open("quorvel-loopback", dl);
  if (!connection) return step_error(kNoDevice, connection.error());
  s.connection = std::move(connection.value());
  auto defaults = s.connection->defaults(dl);
  if (!defaults) return step_error(kNoDevice, defaults.error());
  const Error no_sink("the sound server has no default sink");
  if (!defaults->sink) return step_error(kNoDevice, no_sink);
  const std::string sink = *defaults->sink;
  auto info = s.connection->sink_info(sink, dl);
  if (!info)
    return step_error(kNoDevice, Error("default sink " + sink + ": " + info.error().text()));
  // The server's placeholder plays nowhere: there is nothing to capture.
  if (info->placeholder) return step_error(kNoDevice, no_sink);

  const MixFormat mix = mix_format_for(info->spec.format);
  const pa_sample_spec spec{mix.format, info->spec.rate, info->spec.channels};
  lg->info("[audio.win] mix_format: rate={} channels={} bits={} type={}", spec.rate, spec.channels,
           mix.bits, packet_type_name(mix.type));

  s.samples = std::make_shared<SampleRing>(kCaptureQueueCapacity);
  pulse::RecordOptions options;
  options.stream_name = "loopback";
  options.source = info->monitor_source;
  options.spec = spec;
  options.map = info->channel_map;
  // The server keeps as much as it allows for us: after the server stalls
  // (or this process does) the backlog arrives late rather than not at all.
  auto feeder = std::make_shared<QueueFeeder>(s.samples, lg, "[audio.win] capture queue", spec.rate,
                                              spec.channels);
  auto on_data = [feeder, type = mix.type, bits = mix.bits](const void* data, std::size_t bytes) {
    if (auto samples = convert_packet(static_cast<const std::uint8_t*>(data), bytes, type, bits)) {
      feeder->push(std::move(*samples));
    }
  };
  auto on_failure = [lg](const std::string& text) {
    lg->error("[audio.win] capture loop error: loopback stream failed: {}", text);
  };
  auto stream = pulse::RecordStream::open(s.connection, options, on_data,
                                          ending_on_failure(flags, s.samples, on_failure), dl);
  if (!stream)
    return step_error("WASAPI: IAudioClient::Initialize (loopback) failed", stream.error());
  s.stream = std::move(stream.value());
  if (auto st = s.stream->start(dl); !st) {
    return step_error("WASAPI: IAudioClient::Start failed", st.error());
  }
  // Following a new default is not done: the capture stays on the sink it opened.
  s.connection->watch_default_sink(sink, [lg, sink](const std::string& now) {
    lg->warn("[audio.win] default render device changed to {}; still capturing {}", now, sink);
  });
  s.device = {spec.rate, spec.channels};
  return s;
}

class LoopbackSource final : public CaptureSource {
 public:
  StartDeadlines deadlines() const override { return kLoopbackDeadlines; }

  Result<OpenedStream> open(const pulse::Deadline& dl,
                            const std::shared_ptr<CaptureFlags>& flags) const override {
    auto opened = open_loopback(dl, flags);
    if (!opened) log()->error("[audio.win] capture loop error: {}", opened.error().chain());
    return opened;
  }

  SincSettings converter_settings(std::uint32_t rate) const override {
    return loopback_sinc_settings(rate);
  }

  Error no_report(bool died) const override {
    if (died) {
      return Error(
          "capture thread died before init: receiving on an empty and disconnected channel");
    }
    return Error(std::string("WASAPI: loopback start failed: ") + pulse::kTimedOut);
  }

  void log_starting() const override { log()->info("[audio.win] starting WASAPI loopback"); }
  void log_started(const DeviceStarted& d) const override {
    log()->info("[audio.win] loopback init: src_rate={} channels={}", d.sample_rate, d.channels);
  }
  void log_stopping() const override { log()->info("[audio.win] stopping"); }
  void log_converter_failed(const Error& error) const override {
    log()->error("[audio.win] resampler init failed: {}", error.text());
  }
  void log_block_failed(const Error& error) const override {
    log()->warn("[audio.win] resample failed: {}", error.text());
  }
  // The stream's failure callback has said why.
  void log_stream_ended() const override {}
  void log_exited() const override {
    log()->info("[audio.win] capture loop exited");
    log()->info("[audio.win] resample loop exited");
  }
};

}  // namespace

const CaptureSource& loopback_source() {
  static const LoopbackSource source;
  return source;
}

}  // namespace qv::audio
