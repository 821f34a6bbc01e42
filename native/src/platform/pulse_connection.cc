#include "platform/pulse_connection.h"

#include <type_traits>

namespace qv::platform::pulse {

namespace {

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void on_context_state(pa_context*, void* userdata) {
  signal_loop(static_cast<pa_threaded_mainloop*>(userdata));
}

void on_stream_state(pa_stream*, void* userdata) {
  signal_loop(static_cast<pa_threaded_mainloop*>(userdata));
}

struct ServerInfoRequest {
  pa_threaded_mainloop* loop;
  bool done = false;
  std::optional<std::string> sink;
  std::optional<std::string> source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* req = static_cast<ServerInfoRequest*>(userdata);
  if (info != nullptr) {
    if (info->default_sink_name != nullptr) req->sink = info->default_sink_name;
    if (info->default_source_name != nullptr) req->source = info->default_source_name;
    req->done = true;
  }
  signal_loop(req->loop);
}

struct DeviceInfoRequest {
  pa_threaded_mainloop* loop;
  std::optional<DeviceInfo> info;
  bool failed = false;
};

// One answer to a sink or source query: keeps the first device's details.
template <class Info>
void on_device_info(pa_context*, const Info* i, int eol, void* userdata) {
  auto* req = static_cast<DeviceInfoRequest*>(userdata);
  if (eol < 0) req->failed = true;
  if (i != nullptr && !req->info) {
    DeviceInfo d;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : "";
    d.spec = i->sample_spec;
    d.channel_map = i->channel_map;
    if constexpr (std::is_same_v<Info, pa_sink_info>)
      d.monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
    req->info = std::move(d);
  }
  signal_loop(req->loop);
}

struct SuccessRequest {
  pa_threaded_mainloop* loop;
  int success = 0;
};

void on_success(pa_stream*, int success, void* userdata) {
  auto* req = static_cast<SuccessRequest*>(userdata);
  req->success = success;
  signal_loop(req->loop);
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::open(const char* client_name) {
  std::shared_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return Error("cannot create the PulseAudio event loop");
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name);
  if (c->context_ == nullptr) return Error("cannot create a PulseAudio context");
  pa_context_set_state_callback(c->context_, on_context_state, c->loop_);
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(pa_strerror(pa_context_errno(c->context_)));
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0)
    return Error("cannot start the PulseAudio event loop");
  LoopLock lock(c->loop_);
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return Error(c->last_error());
    pa_threaded_mainloop_wait(c->loop_);
  }
  return c;
}

Connection::~Connection() {
  if (loop_ != nullptr && context_ != nullptr) {
    LoopLock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

bool Connection::wait_operation(pa_operation* op) {
  if (op == nullptr) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

Result<std::optional<std::string>> Connection::default_name(bool sink) {
  LoopLock lock(loop_);
  ServerInfoRequest req{loop_, false, std::nullopt, std::nullopt};
  if (!wait_operation(pa_context_get_server_info(context_, on_server_info, &req)) || !req.done) {
    return Error(last_error());
  }
  return sink ? req.sink : req.source;
}

Result<std::optional<std::string>> Connection::default_sink_name() { return default_name(true); }
Result<std::optional<std::string>> Connection::default_source_name() { return default_name(false); }

Result<DeviceInfo> Connection::sink_info(const std::string& name) {
  LoopLock lock(loop_);
  DeviceInfoRequest req{loop_, std::nullopt, false};
  bool done = wait_operation(
      pa_context_get_sink_info_by_name(context_, name.c_str(), on_device_info<pa_sink_info>, &req));
  if (!done || req.failed || !req.info) return Error(last_error());
  return std::move(*req.info);
}

Result<DeviceInfo> Connection::source_info(const std::string& name) {
  LoopLock lock(loop_);
  DeviceInfoRequest req{loop_, std::nullopt, false};
  bool done = wait_operation(pa_context_get_source_info_by_name(
      context_, name.c_str(), on_device_info<pa_source_info>, &req));
  if (!done || req.failed || !req.info) return Error(last_error());
  return std::move(*req.info);
}

Status Connection::wait_stream_ready(pa_stream* stream) {
  pa_stream_set_state_callback(stream, on_stream_state, loop_);
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(state)) return Error(last_error());
    pa_threaded_mainloop_wait(loop_);
  }
}

Status Connection::cork(pa_stream* stream, bool paused) {
  SuccessRequest req{loop_};
  if (!wait_operation(pa_stream_cork(stream, paused ? 1 : 0, on_success, &req)) || !req.success) {
    return Error(last_error());
  }
  return {};
}

std::string format_name(pa_sample_format_t format) {
  const char* name = pa_sample_format_to_string(format);
  return name != nullptr ? name : "invalid";
}

}  // namespace qv::platform::pulse
