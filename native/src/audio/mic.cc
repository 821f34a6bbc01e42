#include "audio/mic.h"

#include <chrono>
#include <cstring>

#include "audio/pcm.h"
#include "audio/resampler.h"
#include "audio/sink.h"
#include "framework/log.h"
#include "platform/pulse_input.h"

namespace qv::audio {

namespace pulse = platform::pulse;

MicCapture::~MicCapture() { (void)stop(); }

Status MicCapture::stop() {
  log::target(kMicLogTarget)->info("[audio.mic] stopping");
  stop_flag_->store(true);
  if (auto worker = std::exchange(worker_thread_, std::nullopt); worker && worker->joinable()) {
    worker->join();
  }
  return {};
}

namespace {

template <class T>
std::span<const T> samples_of(const void* data, std::size_t bytes) {
  return {static_cast<const T*>(data), bytes / sizeof(T)};
}

// The data callback for a device format; empty for formats without one.
std::optional<pulse::DataCallback> data_callback(pulse::SampleFormat format,
                                                 std::shared_ptr<BoundedQueue<SampleList>> input) {
  switch (format) {
    case pulse::SampleFormat::I16:
      return [input](const void* data, std::size_t bytes) {
        (void)input->try_push(i16_to_f32(samples_of<std::int16_t>(data, bytes)));
      };
    case pulse::SampleFormat::U16:
      return [input](const void* data, std::size_t bytes) {
        (void)input->try_push(u16_to_f32(samples_of<std::uint16_t>(data, bytes)));
      };
    case pulse::SampleFormat::F32:
      return [input](const void* data, std::size_t bytes) {
        SampleList list(bytes / sizeof(float));
        if (!list.empty()) std::memcpy(list.data(), data, list.size() * sizeof(float));
        (void)input->try_push(std::move(list));
      };
    default:
      return std::nullopt;
  }
}

// The part of the worker after its report: converts until stopped. Fails with
// "create resampler" or "resample".
Status convert_loop(fw::AppHandle& app, const std::shared_ptr<asr::PipelineSlot>& pipeline,
                    const std::atomic<bool>& stop_flag, BoundedQueue<SampleList>& input,
                    DeviceStarted device) {
  auto resampler = SincResampler::create(mic_sinc_settings(device.sample_rate));
  if (!resampler) return Error::wrap("create resampler", resampler.take_error());
  const std::size_t chunk = device.sample_rate / 10;
  PendingBlocks pending(device.channels, chunk, 4);
  std::vector<float> out;
  while (!stop_flag.load()) {
    auto list = input.pop_for(std::chrono::milliseconds(200));
    if (!list) continue;
    pending.append(*list);
    while (auto block = pending.next()) {
      auto converted = resampler->process_into(*block, out);
      if (!converted) return Error::wrap("resample", converted.take_error());
      forward_audio_chunk(app, pipeline, out);
    }
  }
  return {};
}

}  // namespace

void mic_worker(std::shared_ptr<fw::AppHandle> app, std::shared_ptr<asr::PipelineSlot> pipeline,
                std::shared_ptr<std::atomic<bool>> stop_flag, ReportSender report) {
  auto lg = log::target(kMicLogTarget);
  auto device = pulse::default_input_device();
  if (!device) {
    (void)report->try_push(
        Error("no default input device — check System Settings → Sound → Input"));
    return;
  }
  auto config = device->default_input_config();
  if (!config) {
    (void)report->try_push(
        Error::wrap("reading the default input configuration failed", config.take_error()));
    return;
  }
  auto name = device->name();
  const std::string_view format_name = pulse::sample_format_name(config->format);
  lg->info("[audio.mic] device={} rate={} channels={} fmt={}",
           name ? "Some(\"" + name.value() + "\")" : std::string("None"), config->sample_rate,
           config->channels, format_name);

  // The worker holds the queue itself for its whole life, so it never closes under it.
  auto input = std::make_shared<BoundedQueue<SampleList>>(kCaptureQueueCapacity);
  auto on_data = data_callback(config->format, input);
  if (!on_data) {
    (void)report->try_push(Error("unsupported input sample format: " + std::string(format_name)));
    return;
  }
  auto stream = device->build_input_stream(
      *config, std::move(*on_data),
      [lg](const std::string& text) { lg->warn("[audio.mic] stream error: {}", text); });
  if (!stream) {
    (void)report->try_push(stream.take_error());
    return;
  }
  if (auto played = stream.value()->play(); !played) {
    (void)report->try_push(Error::wrap("playing the input stream failed", played.take_error()));
    return;
  }
  const DeviceStarted started{config->sample_rate, config->channels};
  (void)report->try_push(started);
  report.reset();

  auto status = convert_loop(*app, pipeline, *stop_flag, *input, started);
  if (!status) lg->error("[audio.mic] worker error: {}", status.error().text());
  stream.value().reset();
  lg->info("[audio.mic] worker exited");
}

}  // namespace qv::audio
