// One client connection to the PulseAudio server with its own event thread
// (libpulse's threaded main loop), shared by the microphone input facility and
// the render-endpoint loopback. Callbacks of streams made on it run on that
// thread with the loop's lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

namespace qv::platform::pulse {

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
};

class Connection {
 public:
  // Connects without spawning a server; fails with the server's reason
  // ("Connection refused", ...).
  static Result<std::shared_ptr<Connection>> open(const char* client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The text of the context's last error. Call with the lock held.
  std::string last_error() const;

  // The server's default sink or source; empty when it has none.
  Result<std::optional<std::string>> default_sink_name();
  Result<std::optional<std::string>> default_source_name();
  Result<DeviceInfo> sink_info(const std::string& name);
  Result<DeviceInfo> source_info(const std::string& name);

  // Waits (lock held) until `op` finishes; unrefs it. False when it was
  // cancelled, e.g. because the connection failed.
  bool wait_operation(pa_operation* op);

  // Waits (lock held) until `stream` is ready; fails with the server's reason.
  Status wait_stream_ready(pa_stream* stream);

  // Corks or uncorks `stream` (lock held) and waits for the server's answer.
  Status cork(pa_stream* stream, bool paused);

 private:
  Connection() = default;
  Result<std::optional<std::string>> default_name(bool sink);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The PulseAudio name of a sample format ("s16le", "float32le", ...).
std::string format_name(pa_sample_format_t format);

}  // namespace qv::platform::pulse
