/*
 * Wraps one libpulse context and its threaded main loop, and turns the server's asynchronous
 * queries into blocking calls bounded by a Deadline. open creates the loop, the context and one
 * reusable timer event, starts the loop thread and waits for the context to become ready. Each
 * query takes the loop lock and starts a libpulse operation whose callback fills a request struct
 * on the caller's stack and signals the loop; wait_operation then sleeps in wait until the
 * operation or the deadline ends. The timer signals a sleeping waiter at least once a slice so it
 * rechecks its deadline and cancel flag.
 */
#include "platform/pulse_connection.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace qv::platform::pulse {

namespace {

using namespace std::chrono_literals;

// How often a waiter wakes to look at its deadline and cancel flag.
constexpr auto kWaitSlice = 20ms;

// Context state callback: it only signals the loop, so the wait in open wakes on each state change
// and rechecks for READY or a failed context.
void on_context_state(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Filled by on_defaults on the loop thread while defaults waits on it; it lives on the caller's
// stack, so its operation must finish or be cancelled before the caller returns.
struct ServerInfoRequest {
  pa_threaded_mainloop* loop;
  bool done = false;
  ServerDefaults defaults;
};

// done is set only when the server sent info, so a failed query leaves it false and defaults
// reports last_error; a missing name leaves that field empty. The loop is signalled in both cases
// so the waiter rechecks.
void on_defaults(pa_context*, const pa_server_info* info, void* userdata) {
  auto* req = static_cast<ServerInfoRequest*>(userdata);
  if (info != nullptr) {
    if (info->default_sink_name != nullptr) req->defaults.sink = info->default_sink_name;
    if (info->default_source_name != nullptr) req->defaults.source = info->default_source_name;
    req->done = true;
  }
  pa_threaded_mainloop_signal(req->loop, 0);
}

// info holds the first device reported; failed records an eol below zero, which libpulse uses for
// an error answer such as an unknown name.
struct DeviceInfoRequest {
  pa_threaded_mainloop* loop;
  std::optional<DeviceInfo> info;
  bool failed = false;
};

// When nothing else can play, PulseAudio's module-always-sink and WirePlumber
// both make a null sink of this name so that clients always find a default;
// its monitor then stands in as the default source. Neither marks it with a
// property of its own, so the name decides, and only for a null sink: a real
// device that someone named so still counts.
constexpr std::string_view kPlaceholderSink = "auto_null";

// PulseAudio names the module that made a device as its driver; PipeWire
// names the factory that made the node.
bool is_null_device(const char* driver, const pa_proplist* props) {
  // Either marker is enough; a missing property list counts as having no factory.
  if (driver != nullptr && std::string_view(driver) == "module-null-sink.c") return true;
  const char* factory = props != nullptr ? pa_proplist_gets(props, "factory.name") : nullptr;
  return factory != nullptr && std::string_view(factory) == "support.null-audio-sink";
}

// One answer to a sink or source query: keeps the first device's details.
template <class Info>
void on_device_info(pa_context*, const Info* i, int eol, void* userdata) {
  auto* req = static_cast<DeviceInfoRequest*>(userdata);
  if (eol < 0) req->failed = true;
  // Only the first non-null entry is kept; later entries and the closing call, whose i is null,
  // only signal the loop.
  if (i != nullptr && !req->info) {
    DeviceInfo d;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : "";
    d.spec = i->sample_spec;
    d.channel_map = i->channel_map;
    const char* placeholder_of = nullptr;  // the sink that must be the placeholder
    // For a sink the candidate is its own name; for a source it is the sink it monitors, so a
    // monitor of the placeholder sink is a placeholder too, and a source that monitors nothing has
    // a null candidate and never is one.
    if constexpr (std::is_same_v<Info, pa_sink_info>) {
      d.monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
      placeholder_of = i->name;
    } else {
      placeholder_of = i->monitor_of_sink_name;
    }
    // A sink named auto_null made by module-null-sink.c is a placeholder; one with that name made
    // by any other driver, without the null-audio factory, is not.
    d.placeholder = placeholder_of != nullptr && placeholder_of == kPlaceholderSink &&
                    is_null_device(i->driver, i->proplist);
    req->info = std::move(d);
  }
  pa_threaded_mainloop_signal(req->loop, 0);
}

}  // namespace

// Fired by the timer that wait arms; it only signals, so a thread blocked in wait wakes and
// rechecks its deadline.
void Connection::on_wake_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                               void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

Result<std::shared_ptr<Connection>> Connection::open(const char* client_name,
                                                     const Deadline& deadline) {
  // Plain new because the constructor is private. Every early return below drops c, and the
  // destructor frees whatever was already made, since it checks each pointer.
  std::shared_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return Error("cannot create the PulseAudio event loop");
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name);
  if (c->context_ == nullptr) return Error("cannot create a PulseAudio context");
  pa_context_set_state_callback(c->context_, on_context_state, c->loop_);
  // NOAUTOSPAWN makes an absent server a failure here instead of something this call starts.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(pa_strerror(pa_context_errno(c->context_)));
  }
  {
    LoopLock lock(c->loop_);
    // PA_USEC_INVALID makes the timer disarmed; wait arms it again for each slice.
    c->wake_ = pa_context_rttime_new(c->context_, PA_USEC_INVALID, on_wake_timer, c->loop_);
  }
  if (c->wake_ == nullptr) return Error("cannot create a PulseAudio timer");
  if (pa_threaded_mainloop_start(c->loop_) < 0)
    return Error("cannot start the PulseAudio event loop");
  // The lock stays held through wait, which gives it up only inside pa_threaded_mainloop_wait
  // while on_context_state can run.
  LoopLock lock(c->loop_);
  QV_TRY(c->wait([&] { return pa_context_get_state(c->context_) == PA_CONTEXT_READY; }, deadline));
  return c;
}

// Callbacks are detached and the timer freed under the lock, so nothing on the loop thread reaches
// this object during teardown. The loop is stopped only after the lock's scope ends, as libpulse
// needs it unlocked for that, and the context is unrefed before its loop is freed.
Connection::~Connection() {
  if (loop_ != nullptr && context_ != nullptr) {
    LoopLock lock(loop_);
    if (wake_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(wake_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    // Closes the socket; nothing waits for the server.
    pa_context_disconnect(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

// Checks run in order: the condition first, so one already met succeeds even past the deadline,
// then a failed context, then the cancel flag, then the time.
Status Connection::wait(const std::function<bool()>& done, const Deadline& deadline) {
  for (;;) {
    if (done()) return {};
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return Error(last_error());
    if (deadline.cancelled()) return Error(kCancelled);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline.at) return Error(kTimedOut);
    // Sleeps at most kWaitSlice or the time left: with 5 ms left the timer is armed 5001 µs ahead,
    // with 2 s left 20001 µs ahead. The extra microsecond makes up for duration_cast truncating,
    // so the wake does not land before deadline.at.
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline.at - now, kWaitSlice);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(slice).count() + 1;
    pa_context_rttime_restart(context_, wake_, pa_rtclock_now() + static_cast<pa_usec_t>(usec));
    // Releases the lock while asleep; the timer, a state change or any query callback wakes it,
    // and the checks repeat.
    pa_threaded_mainloop_wait(loop_);
  }
}

Status Connection::wait_operation(pa_operation* op, const Deadline& deadline) {
  // A null operation means libpulse did not start the request, so the context's error is the
  // reason.
  if (op == nullptr) return Error(last_error());
  auto finished =
      wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
  if (!finished) {
    pa_operation_cancel(op);  // its callback, which points at the caller's stack, never runs
    pa_operation_unref(op);
    return finished;
  }
  // A finished operation is DONE or CANCELLED, and a cancelled one, as when the context dies, is
  // reported with the context's error.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  if (!done) return Error(last_error());
  return {};
}

Result<ServerDefaults> Connection::defaults(const Deadline& deadline) {
  LoopLock lock(loop_);
  ServerInfoRequest req{loop_, false, {}};
  QV_TRY(wait_operation(pa_context_get_server_info(context_, on_defaults, &req), deadline));
  // The operation completed without delivering info, so the server answered with an error.
  if (!req.done) return Error(last_error());
  return req.defaults;
}

Result<DeviceInfo> Connection::sink_info(const std::string& name, const Deadline& deadline) {
  LoopLock lock(loop_);
  DeviceInfoRequest req{loop_, std::nullopt, false};
  QV_TRY(wait_operation(
      pa_context_get_sink_info_by_name(context_, name.c_str(), on_device_info<pa_sink_info>, &req),
      deadline));
  // An unknown name shows up as failed or as no info, and both give the context's error.
  if (req.failed || !req.info) return Error(last_error());
  return std::move(*req.info);
}

Result<DeviceInfo> Connection::source_info(const std::string& name, const Deadline& deadline) {
  LoopLock lock(loop_);
  DeviceInfoRequest req{loop_, std::nullopt, false};
  QV_TRY(wait_operation(pa_context_get_source_info_by_name(context_, name.c_str(),
                                                           on_device_info<pa_source_info>, &req),
                        deadline));
  // Same rule as sink_info: an error answer or no device both fail.
  if (req.failed || !req.info) return Error(last_error());
  return std::move(*req.info);
}

void Connection::watch_default_sink(std::string current,
                                    std::function<void(const std::string&)> changed) {
  LoopLock lock(loop_);
  // Both fields are set under the loop lock, so the loop thread never sees them half assigned;
  // after this only the loop thread touches them.
  watched_sink_ = std::move(current);
  on_sink_changed_ = std::move(changed);
  pa_context_set_subscribe_callback(context_, on_subscription, this);
  // The subscribe answer is not awaited: the operation is unrefed at once, and a null one is
  // simply skipped.
  if (auto* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

void Connection::on_subscription(pa_context* c, pa_subscription_event_type_t t, uint32_t,
                                 void* self) {
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  // Server events carry no detail, so each one starts a fresh server info query, not awaited,
  // whose answer goes to on_server_info.
  if (auto* op = pa_context_get_server_info(c, on_server_info, self)) pa_operation_unref(op);
}

void Connection::on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (info == nullptr || info->default_sink_name == nullptr) return;
  // Calls back only when the name differs: watching a, a report of a does nothing, while a report
  // of b stores b and calls changed with b. Server events for other changes therefore never reach
  // the caller.
  if (self->watched_sink_ == info->default_sink_name) return;
  self->watched_sink_ = info->default_sink_name;
  if (self->on_sink_changed_) self->on_sink_changed_(self->watched_sink_);
}

std::string format_name(pa_sample_format_t format) {
  const char* name = pa_sample_format_to_string(format);
  // Out-of-range values give null from libpulse and show as invalid.
  return name != nullptr ? name : "invalid";
}

}  // namespace qv::platform::pulse
