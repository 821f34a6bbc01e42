// One client connection to the PulseAudio server with its own event thread
// (libpulse's threaded main loop). Callbacks of streams made on it run on that
// thread with the loop's lock held.
//
// Every round trip to the server waits against a Deadline: a point in time
// and, optionally, a flag that cancels the wait early. A server that stops
// answering (stopped, hung) therefore costs a caller at most its deadline, and
// nothing here ever waits on the server when a stream or connection is
// released.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/result.h"

namespace qv::platform::pulse {

// The text of a round trip that found its deadline passed.
inline constexpr const char* kTimedOut = "the sound server did not answer in time";
// The text of a round trip whose cancel flag was set.
inline constexpr const char* kCancelled = "cancelled";

struct Deadline {
  std::chrono::steady_clock::time_point at;
  const std::atomic<bool>* cancel = nullptr;

  static Deadline in(std::chrono::steady_clock::duration d,
                     const std::atomic<bool>* cancel = nullptr) {
    return {std::chrono::steady_clock::now() + d, cancel};
  }
  bool cancelled() const { return cancel != nullptr && cancel->load(); }
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

// Holds the loop's lock for its lifetime. Not for use on the loop's own thread.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What the server says about one sink or source.
struct DeviceInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
  std::string monitor_source;  // sinks only
  // The server's stand-in for "no device" (a sink, or a monitor of it): no
  // real device to capture.
  bool placeholder = false;
};

struct ServerDefaults {
  std::optional<std::string> sink;
  std::optional<std::string> source;
};

class Connection {
 public:
  // Connects without spawning a server; fails with the server's reason
  // ("Connection refused", ...), or kTimedOut / kCancelled.
  static Result<std::shared_ptr<Connection>> open(const char* client_name,
                                                  const Deadline& deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The text of the context's last error. Call with the lock held.
  std::string last_error() const;

  Result<ServerDefaults> defaults(const Deadline& deadline);
  Result<DeviceInfo> sink_info(const std::string& name, const Deadline& deadline);
  Result<DeviceInfo> source_info(const std::string& name, const Deadline& deadline);

  // Waits (lock held) until `done` holds. Fails with kTimedOut or kCancelled
  // when the deadline ends the wait, or with the context's error when the
  // connection fails meanwhile.
  Status wait(const std::function<bool()>& done, const Deadline& deadline);

  // Waits (lock held) until `op` finishes, then unrefs it; an unfinished
  // operation is cancelled, so its callback never runs afterwards.
  Status wait_operation(pa_operation* op, const Deadline& deadline);

  // Calls `changed` on the event thread with the new name whenever the
  // server's default sink changes from `current`. Sends the subscription
  // without waiting for the answer.
  void watch_default_sink(std::string current, std::function<void(const std::string&)> changed);

 private:
  Connection() = default;
  static void on_wake_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop);
  static void on_subscription(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* self);
  static void on_server_info(pa_context*, const pa_server_info* info, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* wake_ = nullptr;  // wakes waiters so they can look at their deadline
  // The default-sink watch; used on the event thread only.
  std::string watched_sink_;
  std::function<void(const std::string&)> on_sink_changed_;
};

// The PulseAudio name of a sample format ("s16le", "float32le", ...).
std::string format_name(pa_sample_format_t format);

}  // namespace qv::platform::pulse
