/*
 * Backs the loopback classes with a record stream on the default sink's monitor source.
 * default_render_endpoint opens a Connection and checks that the default sink exists, activate
 * requires a ready context, mix_format reads the sink's spec, initialize_loopback opens a corked
 * stream in a given format, and start and stop uncork and cork it. The read callback only sets the
 * WakeEvent; the capture thread then pulls data through CaptureClient, which peeks one fragment,
 * hands it out as a Packet and drops it on release_buffer. peeked_ and peeked_bytes_ carry that
 * fragment between calls and are touched only under the loop lock.
 */
#include "platform/pulse_loopback.h"

#include <algorithm>

#include "platform/pulse_connection.h"

namespace qv::platform::pulse {

namespace {

// The little-endian form of a server format, which the stream delivers.
pa_sample_format_t little_endian(pa_sample_format_t f) {
  // Formats that are already little-endian or have no byte order, such as U8 or A-law, pass
  // through unchanged.
  switch (f) {
    case PA_SAMPLE_S16BE:
      return PA_SAMPLE_S16LE;
    case PA_SAMPLE_S24BE:
      return PA_SAMPLE_S24LE;
    case PA_SAMPLE_S32BE:
      return PA_SAMPLE_S32LE;
    case PA_SAMPLE_FLOAT32BE:
      return PA_SAMPLE_FLOAT32LE;
    case PA_SAMPLE_S24_32BE:
      return PA_SAMPLE_S24_32LE;
    default:
      return f;
  }
}

}  // namespace

Result<SampleType> mix_sub_format(const MixFormat& format) {
  // Both byte orders give one answer because the format is folded first; S24_32 and the companded
  // formats reach default and fail.
  switch (little_endian(static_cast<pa_sample_format_t>(format.pulse_format))) {
    case PA_SAMPLE_FLOAT32LE:
      return SampleType::Float;
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S32LE:
      return SampleType::Int;
    default:
      return Error("unsupported sub-format " +
                   format_name(static_cast<pa_sample_format_t>(format.pulse_format)));
  }
}

void WakeEvent::set() {
  {
    std::lock_guard lock(mu_);
    signalled_ = true;
  }
  // Notifies after the mutex is released, so the woken waiter can take it at once.
  cv_.notify_one();
}

bool WakeEvent::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate covers a set that came before the wait and spurious wakeups; signalled_ is
  // cleared only on success, so one set releases one wait.
  if (!cv_.wait_for(lock, timeout, [&] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

Result<std::shared_ptr<RenderEndpoint>> default_render_endpoint() {
  auto connection = Connection::open("quorvel-loopback");
  if (!connection) return connection.take_error();
  auto name = connection.value()->default_sink_name();
  if (!name) return name.take_error();
  if (!name.value()) return Error("the sound server has no default sink");
  auto info = connection.value()->sink_info(**name);
  // A default name that no sink answers to fails here, with the name put in front of the server's
  // text.
  if (!info) return Error("default sink " + **name + ": " + info.error().text());
  return std::make_shared<RenderEndpoint>(std::move(connection.value()), std::move(**name));
}

LoopbackClient::LoopbackClient(std::shared_ptr<RenderEndpoint> endpoint)
    : endpoint_(std::move(endpoint)), c_(endpoint_->connection()) {}

Result<std::unique_ptr<LoopbackClient>> LoopbackClient::activate(
    std::shared_ptr<RenderEndpoint> endpoint) {
  if (endpoint == nullptr) return Error("no endpoint");
  {
    LoopLock lock(endpoint->connection()->loop());
    // Only a ready context is accepted; the lock is taken because the loop thread updates the
    // state.
    if (pa_context_get_state(endpoint->connection()->context()) != PA_CONTEXT_READY) {
      return Error(endpoint->connection()->last_error());
    }
  }
  return std::unique_ptr<LoopbackClient>(new LoopbackClient(std::move(endpoint)));
}

LoopbackClient::~LoopbackClient() {
  // Nothing to release before initialize_loopback has made a stream; otherwise callbacks are
  // cleared under the lock before the disconnect.
  if (stream_ == nullptr) return;
  LoopLock lock(c_->loop());
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

Result<MixFormat> LoopbackClient::mix_format() {
  auto info = c_->sink_info(endpoint_->sink());
  if (!info) return info.take_error();
  MixFormat f;
  f.samples_per_sec = info->spec.rate;
  f.channels = info->spec.channels;
  // S16LE stereo gives 16 bits and block_align 4; S24_32LE gives 32 bits, since pa_sample_size is
  // the container size.
  f.bits_per_sample = static_cast<std::uint16_t>(pa_sample_size(&info->spec) * 8);
  f.block_align = static_cast<std::uint16_t>(pa_frame_size(&info->spec));
  // Kept in the server's byte order; initialize_loopback folds it to little-endian when it builds
  // the spec.
  f.pulse_format = info->spec.format;
  return f;
}

Status LoopbackClient::initialize_loopback(std::chrono::microseconds buffer,
                                           const MixFormat& format) {
  if (stream_ != nullptr) return Error("already initialised");
  // Looked up again so the monitor source name is the sink's current one.
  auto info = c_->sink_info(endpoint_->sink());
  if (!info) return info.take_error();
  pa_sample_spec spec{little_endian(static_cast<pa_sample_format_t>(format.pulse_format)),
                      format.samples_per_sec, static_cast<std::uint8_t>(format.channels)};
  if (!pa_sample_spec_valid(&spec)) return Error("invalid mix format");
  LoopLock lock(c_->loop());
  stream_ = pa_stream_new(c_->context(), "loopback", &spec, nullptr);
  if (stream_ == nullptr) return Error(c_->last_error());
  pa_buffer_attr attr{};
  // buffer sets the server-side maximum: 100 ms at 48000 Hz stereo S16 is 4800 frames, 19200
  // bytes. A negative duration is clamped to 0, and 0 bytes becomes -1, which leaves the size to
  // the server.
  attr.maxlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::max<std::int64_t>(buffer.count(), 0)), &spec));
  if (attr.maxlength == 0) attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));  // 10 ms packets
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, info->monitor_source.c_str(), &attr, flags) < 0) {
    return Error(c_->last_error());
  }
  QV_TRY(c_->wait_stream_ready(stream_));
  // Taken from the caller's format; peek_locked divides by it to count frames.
  block_align_ = format.block_align;
  pa_stream_set_read_callback(stream_, &LoopbackClient::on_read, this);
  return {};
}

// Runs on the loop thread whenever data becomes readable; it reads nothing and only wakes the
// capture thread. Before set_event_handle event_ is empty and the call does nothing.
void LoopbackClient::on_read(pa_stream*, size_t, void* userdata) {
  auto* self = static_cast<LoopbackClient*>(userdata);
  if (self->event_) self->event_->set();
}

Status LoopbackClient::set_event_handle(std::shared_ptr<WakeEvent> event) {
  if (stream_ == nullptr) return Error("not initialised");
  if (event == nullptr) return Error("no event");
  // Assigned under the lock because on_read reads event_ on the loop thread.
  LoopLock lock(c_->loop());
  event_ = std::move(event);
  return {};
}

Result<CaptureClient*> LoopbackClient::capture_client() {
  if (stream_ == nullptr) return Error("not initialised");
  return &capture_;
}

Status LoopbackClient::start() {
  if (stream_ == nullptr) return Error("not initialised");
  LoopLock lock(c_->loop());
  return c_->cork(stream_, false);
}

Status LoopbackClient::stop() {
  if (stream_ == nullptr) return Error("not initialised");
  LoopLock lock(c_->loop());
  return c_->cork(stream_, true);
}

Result<std::uint32_t> LoopbackClient::peek_locked() {
  // Caller holds the lock. A fragment peeked and not yet released is counted again without
  // touching the stream, so next_packet_size and get_buffer see the same packet.
  while (peeked_ == nullptr) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return Error(c_->last_error());
    // Nothing readable: 0 frames, with peeked_ left null.
    if (bytes == 0) return 0u;
    if (data == nullptr) {  // a hole in the stream: nothing to read there
      pa_stream_drop(stream_);
      continue;
    }
    peeked_ = data;
    peeked_bytes_ = bytes;
  }
  // 1920 bytes with block_align_ 4 gives 480 frames.
  return static_cast<std::uint32_t>(peeked_bytes_ / block_align_);
}

Result<std::uint32_t> CaptureClient::next_packet_size() {
  LoopLock lock(client_->c_->loop());
  return client_->peek_locked();
}

Result<Packet> CaptureClient::get_buffer() {
  LoopLock lock(client_->c_->loop());
  auto frames = client_->peek_locked();
  if (!frames) return frames.take_error();
  return Packet{static_cast<const std::uint8_t*>(client_->peeked_), *frames};
}

Status CaptureClient::release_buffer(std::uint32_t frames) {
  LoopLock lock(client_->c_->loop());
  // With nothing peeked, only a release of 0 frames succeeds. Otherwise the whole fragment is
  // dropped whatever frames says.
  if (client_->peeked_ == nullptr) return frames == 0 ? Status{} : Error("no packet to release");
  client_->peeked_ = nullptr;
  client_->peeked_bytes_ = 0;
  if (pa_stream_drop(client_->stream_) < 0) return Error(client_->c_->last_error());
  return {};
}

}  // namespace qv::platform::pulse
