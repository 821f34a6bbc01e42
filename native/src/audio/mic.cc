#include "audio/mic.h"

#include <chrono>
#include <cstring>

#include "audio/pcm.h"
#include "audio/resampler.h"
#include "framework/log.h"
#include "platform/pulse_record.h"

namespace qv::audio {

namespace pulse = platform::pulse;

MicCapture::~MicCapture() { (void)stop(); }

Status MicCapture::stop() {
  log::target(kMicLogTarget)->info("[audio.mic] stopping");
  flags_->stop.store(true);
  if (auto worker = std::exchange(worker_thread_, std::nullopt); worker && worker->joinable()) {
    worker->join();
  }
  return {};
}

namespace {

constexpr const char* kNoInputDevice =
    "no default input device — check System Settings → Sound → Input";

template <class T>
std::span<const T> samples_of(const void* data, std::size_t bytes) {
  return {static_cast<const T*>(data), bytes / sizeof(T)};
}

// The data callback for the format the server delivers: S16 or float32.
pulse::DataCallback data_callback(pa_sample_format_t delivered,
                                  std::shared_ptr<QueueFeeder> input) {
  if (delivered == PA_SAMPLE_S16NE) {
    return [input](const void* data, std::size_t bytes) {
      input->push(i16_to_f32(samples_of<std::int16_t>(data, bytes)));
    };
  }
  return [input](const void* data, std::size_t bytes) {
    SampleList list(bytes / sizeof(float));
    if (!list.empty()) std::memcpy(list.data(), data, list.size() * sizeof(float));
    zero_non_finite(list);
    input->push(std::move(list));
  };
}

// The part of the worker after its report: converts until stopped. Fails with
// "create resampler", "resample", or when the device's stream fails.
Status convert_loop(const ChunkCallback& on_chunk, const CaptureFlags& flags, SampleRing& input,
                    const pulse::RecordStream& stream, DeviceStarted device) {
  auto resampler = SincResampler::create(mic_sinc_settings(device.sample_rate));
  if (!resampler) return Error::wrap("create resampler", resampler.take_error());
  const std::size_t chunk = device.sample_rate / 10;
  PendingBlocks pending(device.channels, chunk, 4);
  std::vector<float> out;
  while (!flags.stop.load()) {
    if (stream.failed() && input.empty()) return Error("the input stream failed");
    auto list = input.pop_for(std::chrono::milliseconds(200));
    if (!list) continue;
    pending.append(*list);
    while (auto block = pending.next()) {
      auto converted = resampler->process_into(*block, out);
      if (!converted) return Error::wrap("resample", converted.take_error());
      on_chunk(out);
    }
  }
  return {};
}

}  // namespace

void mic_worker(ChunkCallback on_chunk, std::shared_ptr<CaptureFlags> flags, ReportSender report,
                std::chrono::steady_clock::time_point deadline) {
  auto lg = log::target(kMicLogTarget);
  const pulse::Deadline dl{deadline, &flags->stop};
  // A server that cannot be reached, or has no usable default source, means no input device.
  auto connection = pulse::Connection::open("quorvel-input", dl);
  std::optional<pulse::DeviceInfo> source;
  if (connection) {
    auto defaults = connection.value()->defaults(dl);
    if (defaults && defaults->source) {
      if (auto info = connection.value()->source_info(*defaults->source, dl)) source = *info;
    }
  }
  if (!source) {
    (void)report->try_push(Error(kNoInputDevice));
    return;
  }
  const pa_sample_spec native = source->spec;
  auto format = pulse::sample_format_of(native.format);
  const std::string format_text =
      format ? std::string(pulse::sample_format_name(*format)) : pulse::format_name(native.format);
  lg->info("[audio.mic] device=Some(\"{}\") rate={} channels={} fmt={}", source->name, native.rate,
           native.channels, format_text);
  if (!format) {
    (void)report->try_push(Error("unsupported input sample format: " + format_text));
    return;
  }
  // Signed 16-bit and float samples are taken as the device gives them; for
  // every other format the server converts to float.
  const pa_sample_format_t delivered =
      *format == pulse::SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;

  // The worker holds the ring itself for its whole life, so it never closes under it.
  auto input = std::make_shared<SampleRing>(kCaptureQueueCapacity);
  pulse::RecordOptions options;
  options.stream_name = "input";
  options.source = source->name;
  options.spec = {delivered, native.rate, native.channels};
  options.map = source->channel_map;
  auto feeder = std::make_shared<QueueFeeder>(input, lg, "[audio.mic] input queue", native.rate,
                                              native.channels);
  auto stream = pulse::RecordStream::open(
      *connection, options, data_callback(delivered, feeder),
      [lg](const std::string& text) { lg->warn("[audio.mic] stream error: {}", text); }, dl);
  if (!stream) {
    (void)report->try_push(Error("building the input stream failed: " + stream.error().text()));
    return;
  }
  if (auto played = stream.value()->start(dl); !played) {
    (void)report->try_push(Error::wrap("playing the input stream failed", played.take_error()));
    return;
  }
  const DeviceStarted started{native.rate, native.channels};
  (void)report->try_push(started);
  report.reset();

  auto status = convert_loop(on_chunk, *flags, *input, *stream.value(), started);
  if (!status) {
    lg->error("[audio.mic] worker error: {}", status.error().text());
    flags->ended.store(true);
  }
  stream.value()->pause();
  stream.value().reset();
  lg->info("[audio.mic] worker exited");
}

}  // namespace qv::audio
