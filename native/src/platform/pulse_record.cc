/*
 * Opens a PulseAudio record stream on a shared connection and turns the server's callbacks into
 * calls of the owner's data and failure callbacks. open checks the spec and map, creates the
 * stream corked, connects it with a fragment size taken from the options, and blocks until the
 * stream is ready or has failed. ready_ is set only after that wait, so only later changes to a
 * bad state go through fail, which runs the failure callback at most once. on_read drains
 * fragments on the event thread and stands in zeros for holes. The destructor detaches both
 * callbacks before disconnecting.
 */
#include "platform/pulse_record.h"

namespace qv::platform::pulse {

Result<std::unique_ptr<RecordStream>> RecordStream::open(std::shared_ptr<Connection> connection,
                                                         const RecordOptions& options,
                                                         DataCallback on_data,
                                                         FailureCallback on_failure,
                                                         const Deadline& deadline) {
  // Rejecting here means an invalid spec never reaches pa_frame_size or pa_stream_new.
  if (!pa_sample_spec_valid(&options.spec)) return Error("invalid sample specification");
  if (!pa_channel_map_valid(&options.map) ||
      !pa_channel_map_compatible(&options.map, &options.spec)) {
    return Error("invalid channel map");
  }
  std::unique_ptr<RecordStream> r(
      new RecordStream(std::move(connection), std::move(on_data), std::move(on_failure)));
  Connection& c = *r->c_;
  const std::size_t frame = pa_frame_size(&options.spec);
  // 1024 frames of zero bytes, so every silence chunk on_read hands over is a whole number of
  // frames; for 16-bit stereo (4-byte frames) this is 4096 bytes.
  r->zeros_.assign(frame * 1024, 0);

  // Declared after r, so on an early error return the lock is released before r's destructor takes
  // it again.
  LoopLock lock(c.loop());
  r->stream_ = pa_stream_new(c.context(), options.stream_name, &options.spec, &options.map);
  if (r->stream_ == nullptr) return Error(c.last_error());
  // The raw pointer stays valid for the callbacks because the destructor clears them before the
  // object goes away.
  pa_stream_set_state_callback(r->stream_, &RecordStream::on_state, r.get());
  pa_stream_set_read_callback(r->stream_, &RecordStream::on_read, r.get());
  pa_buffer_attr attr{};
  // -1 leaves each value to the server; with the other fields at -1, only fragsize is chosen here.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // The fragment duration in bytes of the spec: 50 ms at 48 kHz with 4-byte frames is 2400 frames,
  // 9600 bytes.
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(options.fragment.count()), &options.spec));
  // A stream stays on its device: when the device goes away the stream fails
  // instead of moving to another one.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(r->stream_, options.source.c_str(), &attr, flags) < 0) {
    return Error(c.last_error());
  }
  pa_stream* s = r->stream_;
  // The predicate also stops on a failed or terminated state, so a refusal ends the wait without
  // running out the deadline; on_state signals the loop so it is checked again.
  QV_TRY(c.wait(
      [s] {
        const pa_stream_state_t state = pa_stream_get_state(s);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      deadline));
  // Reached when the wait ended on a failed or terminated state.
  if (pa_stream_get_state(s) != PA_STREAM_READY) return Error(c.last_error());
  // Set under the lock after the wait, so state changes during open never call fail.
  r->ready_ = true;
  return r;
}

RecordStream::~RecordStream() {
  // Null when pa_stream_new failed, so there is nothing to disconnect.
  if (stream_ == nullptr) return;
  LoopLock lock(c_->loop());
  // Clearing both callbacks first means none can run with a pointer to this destroyed object.
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

namespace {
// Carries the loop to signal and the server's answer from on_success back to start; it lives on
// start's stack while start waits.
struct SuccessRequest {
  pa_threaded_mainloop* loop;
  int success = 0;
};

void on_success(pa_stream*, int success, void* userdata) {
  auto* req = static_cast<SuccessRequest*>(userdata);
  req->success = success;
  // Wakes the thread waiting on the loop so it sees the answer.
  pa_threaded_mainloop_signal(req->loop, 0);
}
}  // namespace

Status RecordStream::start(const Deadline& deadline) {
  LoopLock lock(c_->loop());
  SuccessRequest req{c_->loop()};
  // Cork value 0 uncorks the stream.
  QV_TRY(c_->wait_operation(pa_stream_cork(stream_, 0, on_success, &req), deadline));
  // A success of 0 means the server refused the request.
  if (!req.success) return Error(c_->last_error());
  return {};
}

void RecordStream::pause() {
  LoopLock lock(c_->loop());
  // The operation is unreferenced at once, so its outcome is never awaited; a null operation is
  // simply skipped.
  if (auto* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
}

void RecordStream::fail(const std::string& text) {
  // exchange lets only the first caller report, even when on_state and on_read both see the
  // failure.
  if (failed_.exchange(true)) return;
  if (on_failure_) on_failure_(text);
}

void RecordStream::on_state(pa_stream* s, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  // Signals on every state change so the wait in open re-checks its predicate.
  pa_threaded_mainloop_signal(self->c_->loop(), 0);
  // Before the stream is ready its opener waits for it and reports the failure itself.
  if (self->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
    self->fail(self->c_->last_error());
  }
}

void RecordStream::on_read(pa_stream* s, std::size_t, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  // Loops until peek returns zero bytes, so one callback drains everything buffered; the byte
  // count passed in is not used.
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      self->fail(self->c_->last_error());
      return;
    }
    if (bytes == 0) return;
    // A null pointer with a nonzero length is a hole.
    if (data != nullptr) {
      self->on_data_(data, bytes);
    } else {
      // A hole: as much silence as the hole is long.
      for (std::size_t left = bytes; left > 0;) {
        // A 10000-byte hole with 4096 bytes of zeros goes out as 4096, 4096 and 1808.
        const std::size_t n = std::min(left, self->zeros_.size());
        self->on_data_(self->zeros_.data(), n);
        left -= n;
      }
    }
    // Each peeked fragment, data or hole, must be dropped before the next peek.
    pa_stream_drop(s);
  }
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::ALaw:
      return "ALAW";
    case SampleFormat::ULaw:
      return "ULAW";
  }
  // Only reached for a value outside the enumerators, such as a cast integer.
  return "?";
}

// Both byte orders map to one name, and 24-bit samples in 32-bit containers count as I24; any
// other format gives nothing.
std::optional<SampleFormat> sample_format_of(pa_sample_format_t f) {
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

}  // namespace qv::platform::pulse
