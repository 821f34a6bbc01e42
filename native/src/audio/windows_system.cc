/*
 * Runs system-audio loopback capture on two threads joined by a queue of sample lists. The capture
 * thread opens the default render endpoint in loopback mode and reports once whether it started.
 * It then copies each available packet, converts it and pushes it to the queue. The resampler
 * thread pops those lists, cuts them into blocks of sample_rate / 10 frames, resamples each block
 * and passes non-empty output to forward_audio_chunk. Both loops wait at most 200 ms at a time and
 * then re-check a shared stop flag, so stop() can set the flag and join the capture thread, then
 * the resampler thread.
 */
#include "audio/windows_system.h"

#include <chrono>
#include <cstring>
#include <string>

#include "audio/pcm.h"
#include "audio/resampler.h"
#include "audio/sink.h"
#include "framework/log.h"
#include "platform/pulse_loopback.h"

namespace qv::audio {

namespace pulse = platform::pulse;

// Joins any thread still running when no caller stopped the capture; after an explicit stop() both
// optionals are empty and this second call joins nothing.
SystemAudioCapture::~SystemAudioCapture() { (void)stop(); }

Status SystemAudioCapture::stop() {
  log::target(kWinLogTarget)->info("[audio.win] stopping");
  // The flag has to be set before either join, because both thread loops end only when they see
  // it; joining first would wait for ever.
  stop_flag_->store(true);
  // std::exchange empties the member, so each thread is joined at most once however many times
  // stop() runs.
  if (auto t = std::exchange(capture_thread_, std::nullopt); t && t->joinable()) t->join();
  if (auto t = std::exchange(resampler_thread_, std::nullopt); t && t->joinable()) t->join();
  return {};
}

namespace {

// A start-up step's error: the step's text, ": " and the cause's own text.
Error step_error(const char* step, const Error& cause) {
  // For example, step "WASAPI: SetEventHandle failed" with a cause whose text is "x" gives
  // "WASAPI: SetEventHandle failed: x"; only the cause's own text is kept, not its chain.
  return Error(std::string(step) + ": " + cause.text());
}

// The render-endpoint objects of the capture thread, released together.
struct LoopbackSession {
  std::shared_ptr<pulse::RenderEndpoint> endpoint;
  std::unique_ptr<pulse::LoopbackClient> client;
  pulse::CaptureClient* capture = nullptr;
  std::shared_ptr<pulse::WakeEvent> event;
  pulse::MixFormat format;
  PacketType type = PacketType::Float;
};

// Steps 2 to 8 of the start-up; the first failing step ends it.
Result<LoopbackSession> open_loopback(const std::shared_ptr<spdlog::logger>& lg) {
  // The steps run in sequence and each uses what the earlier ones produced: the client is made
  // from the endpoint, initialisation takes the mix format, and start comes last.
  LoopbackSession s;
  auto endpoint = pulse::default_render_endpoint();
  if (!endpoint) return step_error("WASAPI: no default render device", endpoint.error());
  s.endpoint = std::move(endpoint.value());

  auto client = pulse::LoopbackClient::activate(s.endpoint);
  if (!client) return step_error("WASAPI: Activate IAudioClient failed", client.error());
  s.client = std::move(client.value());

  auto format = s.client->mix_format();
  if (!format) return step_error("WASAPI: GetMixFormat failed", format.error());
  s.format = *format;

  auto type = pulse::mix_sub_format(s.format);
  if (!type) return step_error("WASAPI: GetMixFormat SubFormat failed", type.error());
  // Only SampleType::Int maps to Int; every other sub-format is treated as float.
  s.type = *type == pulse::SampleType::Int ? PacketType::Int : PacketType::Float;

  lg->info("[audio.win] mix_format: rate={} channels={} bits={} type={}", s.format.samples_per_sec,
           s.format.channels, s.format.bits_per_sample, packet_type_name(s.type));

  // 1,000,000 units of 100 ns: 100 ms of buffer.
  if (auto st = s.client->initialize_loopback(std::chrono::microseconds(100'000), s.format); !st) {
    return step_error("WASAPI: IAudioClient::Initialize (loopback) failed", st.error());
  }
  // The session keeps this event, and the capture loop waits on it for data.
  s.event = std::make_shared<pulse::WakeEvent>();
  if (auto st = s.client->set_event_handle(s.event); !st) {
    return step_error("WASAPI: SetEventHandle failed", st.error());
  }
  auto capture = s.client->capture_client();
  if (!capture) return step_error("WASAPI: GetService IAudioCaptureClient failed", capture.error());
  s.capture = *capture;
  if (auto st = s.client->start(); !st)
    return step_error("WASAPI: IAudioClient::Start failed", st.error());
  return s;
}

}  // namespace

void loopback_capture_thread(std::shared_ptr<std::atomic<bool>> stop_flag, ReportSender report,
                             QueueEnd<SampleList> capture) {
  auto lg = log::target(kWinLogTarget);
  // The PulseAudio client needs no per-thread initialisation in place of COM's.
  auto opened = open_loopback(lg);
  // Releases this thread's end of the sample queue before logging and reporting, so nothing more
  // reaches the resampler from here.
  if (!opened) {
    Error error = opened.take_error();
    capture.reset();
    lg->error("[audio.win] capture loop error: {}", error.chain());
    (void)report->try_push(std::move(error));
    return;
  }
  LoopbackSession s = std::move(opened.value());
  (void)report->try_push(DeviceStarted{s.format.samples_per_sec, s.format.channels});
  report.reset();

  // Bytes per frame. With block_align 8 and 48000 frames per second, the first allocation is
  // 384,000 bytes.
  const std::size_t block_align = s.format.block_align;
  // Room for one second of audio; grows when a packet needs more.
  std::vector<std::uint8_t> packet(block_align * s.format.samples_per_sec);
  // The loop ends only through the stop flag. After it, the client is stopped, and the session's
  // objects are released on return.
  while (!stop_flag->load()) {
    // A timed-out wait goes back to the flag check, so a stop request is seen within about 200 ms
    // even when no audio plays.
    if (!s.event->wait(std::chrono::milliseconds(200))) continue;
    // One wake can find several packets ready; this inner loop drains them until the reported size
    // is zero or a step fails.
    for (;;) {
      auto size = s.capture->next_packet_size();
      if (!size) {
        lg->warn("[audio.win] GetNextPacketSize failed: {}", size.error().text());
        break;
      }
      if (*size == 0) break;
      // Grows the buffer from the announced frame count before fetching. The frame count actually
      // returned is checked again below, since it sizes the copy.
      if (packet.size() < *size * block_align) packet.resize(*size * block_align, 0);
      auto buffer = s.capture->get_buffer();
      if (!buffer) {
        lg->warn("[audio.win] GetBuffer failed: {}", buffer.error().text());
        break;
      }
      const std::uint32_t frames = buffer->frames;
      const std::size_t bytes = frames * block_align;
      if (packet.size() < bytes) packet.resize(bytes, 0);
      // The packet's bytes are copied out so the buffer can be released at once; conversion then
      // works from the copy.
      if (bytes > 0) std::memcpy(packet.data(), buffer->data, bytes);
      if (auto released = s.capture->release_buffer(frames); !released) {
        lg->warn("[audio.win] ReleaseBuffer failed: {}", released.error().text());
        break;
      }
      // A released packet with no frames ends the drain without queuing anything.
      if (frames == 0) break;
      auto samples = convert_packet(packet.data(), bytes, s.type, s.format.bits_per_sample);
      if (!samples) {
        lg->warn("[audio.win] unsupported sample format: ({}, {})", packet_type_name(s.type),
                 s.format.bits_per_sample);
        // An unconvertible format leaves the inner loop only; the outer loop keeps waiting, and
        // later packets are tried again.
        break;
      }
      (void)capture->try_push(std::move(*samples));
    }
  }
  (void)s.client->stop();
  lg->info("[audio.win] capture loop exited");
}

void loopback_resampler_thread(std::shared_ptr<fw::AppHandle> app,
                               std::shared_ptr<asr::PipelineSlot> pipeline,
                               QueueEnd<SampleList> capture,
                               std::shared_ptr<std::atomic<bool>> stop_flag,
                               std::uint32_t sample_rate, std::uint16_t channels) {
  auto lg = log::target(kWinLogTarget);
  // Without a resampler the thread returns at once and nothing more is popped from the queue.
  auto resampler = SincResampler::create(loopback_sinc_settings(sample_rate));
  if (!resampler) {
    lg->error("[audio.win] resampler init failed: {}", resampler.error().text());
    return;
  }
  // One tenth of a second of frames per block, for example 4800 at 48000 Hz.
  const std::size_t chunk = sample_rate / 10;
  PendingBlocks pending(channels, chunk, 2);
  std::vector<float> out;
  while (!stop_flag->load()) {
    auto list = capture->pop_for(std::chrono::milliseconds(200));
    // An empty pop (time-out) just re-checks the stop flag.
    if (!list) continue;
    pending.append(*list);
    // Takes every complete block the appended samples make available; a remainder stays pending
    // for the next list.
    while (auto block = pending.next()) {
      if (auto converted = resampler->process_into(*block, out); !converted) {
        lg->warn("[audio.win] resample failed: {}", converted.error().text());
        // A failed block is skipped and the next one is tried.
        continue;
      }
      if (!out.empty()) forward_audio_chunk(*app, pipeline, out);
    }
  }
  lg->info("[audio.win] resample loop exited");
}

}  // namespace qv::audio
