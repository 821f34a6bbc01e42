/*
 * Implements the input facility on a shared Connection. default_input_device takes the server's
 * default source and checks that it exists; InputDevice maps that source's sample spec to an
 * InputConfig, and build_input_stream maps a config back to a spec and opens a corked record
 * stream on the source. PulseInputStream owns the pa_stream, gets its state and read callbacks on
 * the connection's loop thread and hands each fragment to the caller's data callback; play uncorks
 * it. Each InputDevice query is a new round trip, so it reflects the source as it is at that
 * moment.
 */
#include "platform/pulse_input.h"

#include <optional>

#include "platform/pulse_connection.h"

namespace qv::platform::pulse {

namespace {

// Both byte orders map to one SampleFormat because SampleFormat carries none; packed 24-bit and
// 24-in-32 both become I24. Any other format gives nullopt, which default_input_config reports by
// its server name.
std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
      return SampleFormat::ALaw;
    case PA_SAMPLE_ULAW:
      return SampleFormat::ULaw;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    default:
      return std::nullopt;
  }
}

// The server-side format that delivers `f` in the machine's byte order.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  // I8, I24, I64, U16, U32, U64 and F64 have no case here, so build_input_stream rejects them with
  // the facility's name for the format.
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::ALaw:
      return PA_SAMPLE_ALAW;
    case SampleFormat::ULaw:
      return PA_SAMPLE_ULAW;
    default:
      return std::nullopt;
  }
}

// Callbacks receive this as userdata, so the object must stay where it is; it is built behind a
// unique_ptr. The shared Connection keeps the loop alive as long as the stream.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> c, DataCallback on_data, ErrorCallback on_error)
      : c_(std::move(c)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    // Nothing to release when pa_stream_new failed in connect.
    if (stream_ == nullptr) return;
    LoopLock lock(c_->loop());
    // Callbacks are cleared under the lock before the disconnect, so none runs against the
    // destroyed object; the disconnect is not waited on.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Status connect(const std::string& source, const pa_sample_spec& spec) {
    LoopLock lock(c_->loop());
    stream_ = pa_stream_new(c_->context(), "input", &spec, nullptr);
    if (stream_ == nullptr) return Error(c_->last_error());
    // The facility's default period: 10 ms of audio per callback.
    pa_buffer_attr attr{};
    // -1 leaves maxlength and the playback-only fields to the server. For fragsize, 48000 Hz
    // stereo S16 is 4 bytes a frame, so 10 ms is 480 frames, 1920 bytes.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
    // A stream stays on its device: when the device goes away the stream fails
    // instead of moving to another one.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return Error(c_->last_error());
    }
    QV_TRY(c_->wait_stream_ready(stream_));
    // The callbacks are installed only after the ready wait has returned, so on_state and on_read
    // never run for a stream still being set up.
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    return {};
  }

  Status play() override {
    LoopLock lock(c_->loop());
    return c_->cork(stream_, false);
  }

 private:
  // Signals first so any waiter on the loop rechecks the stream, then reports a failure, such as
  // the device vanishing under DONT_MOVE, through on_error_.
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_threaded_mainloop_signal(self->c_->loop(), 0);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && self->on_error_) {
      self->on_error_(self->c_->last_error());
    }
  }

  // Drains every fragment readable now, not only the byte count passed in: peek yields one
  // fragment, drop moves to the next, and it stops when peek reports zero bytes.
  static void on_read(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (self->on_error_) self->on_error_(self->c_->last_error());
        return;
      }
      if (bytes == 0) return;
      if (data != nullptr) self->on_data_(data, bytes);  // a hole has no data
      // Runs for holes too, since a hole must be dropped to reach the data after it.
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Connection> c_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
    case SampleFormat::ALaw:
      return "ALAW";
    case SampleFormat::ULaw:
      return "ULAW";
  }
  // Every enumerator has a case, so this is reached only for a value outside the enum.
  return "?";
}

std::unique_ptr<InputDevice> default_input_device() {
  auto connection = Connection::open("quorvel-input");
  // Every failure here, the server unreachable, no default or a stale default, gives null rather
  // than an error.
  if (!connection) return nullptr;
  auto name = connection.value()->default_source_name();
  // The first test catches a failed query, the second a server that names no default source.
  if (!name || !name.value()) return nullptr;
  // A default that names no existing source counts as none.
  if (!connection.value()->source_info(**name)) return nullptr;
  return std::make_unique<InputDevice>(std::move(connection.value()), std::move(**name));
}

Result<std::string> InputDevice::name() const {
  QV_TRY(connection_->source_info(source_));
  return source_;
}

Result<InputConfig> InputDevice::default_input_config() const {
  auto info = connection_->source_info(source_);
  if (!info) return info.take_error();
  auto format = from_pulse(info->spec.format);
  if (!format) return Error("unknown sample format " + format_name(info->spec.format));
  return InputConfig{info->spec.rate, info->spec.channels, *format};
}

Result<std::unique_ptr<InputStream>> InputDevice::build_input_stream(const InputConfig& config,
                                                                     DataCallback on_data,
                                                                     ErrorCallback on_error) const {
  auto format = to_pulse(config.format);
  if (!format) {
    return Error("the sound server cannot deliver " +
                 std::string(sample_format_name(config.format)) + " samples");
  }
  // Channels narrow to uint8_t, so 256 becomes 0; pa_sample_spec_valid then rejects zero channels,
  // a zero rate and other values out of range.
  pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) return Error("invalid stream configuration");
  auto stream =
      std::make_unique<PulseInputStream>(connection_, std::move(on_data), std::move(on_error));
  auto connected = stream->connect(source_, spec);
  // The failed stream is dropped on return, and its destructor releases whatever pa_stream connect
  // made.
  if (!connected) return Error("building the input stream failed: " + connected.error().text());
  return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace qv::platform::pulse
