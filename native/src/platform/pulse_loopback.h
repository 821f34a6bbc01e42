// Loopback capture of the render endpoint, shaped like the Windows audio
// session calls the capture thread makes (default endpoint, audio client, mix
// format, shared loopback initialisation, wake-up event, capture client,
// start, packet size, get and release buffer, stop) and backed by PulseAudio:
// the default sink is the render endpoint, its sample specification the mix
// format, and a record stream on its monitor source the loopback stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/result.h"

struct pa_stream;

namespace qv::platform::pulse {

class Connection;

// The sample type of a mix format.
enum class SampleType { Int, Float };

struct MixFormat {
  std::uint32_t samples_per_sec = 0;
  std::uint16_t channels = 0;
  std::uint16_t block_align = 0;      // bytes per frame
  std::uint16_t bits_per_sample = 0;  // container size of one sample
  int pulse_format = 0;               // the server's pa_sample_format_t
};

// The sample type of `format`; fails for formats that are neither integer PCM
// nor IEEE float (A-law, µ-law, 24 bits in 32, ...).
Result<SampleType> mix_sub_format(const MixFormat& format);

// An auto-reset event: `set` wakes one `wait`, or the next one.
class WakeEvent {
 public:
  void set();
  // True when the event was set within `timeout` (and resets it).
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// The default render endpoint.
class RenderEndpoint {
 public:
  RenderEndpoint(std::shared_ptr<Connection> connection, std::string sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}
  const std::string& sink() const { return sink_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sink_;
};

// Fails with the server's reason when it cannot be reached, or "no default sink".
Result<std::shared_ptr<RenderEndpoint>> default_render_endpoint();

struct Packet {
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
};

class LoopbackClient;

// Reads the loopback stream packet by packet.
class CaptureClient {
 public:
  explicit CaptureClient(LoopbackClient* client) : client_(client) {}
  // Frames in the next packet; 0 when none is waiting.
  Result<std::uint32_t> next_packet_size();
  // The next packet; valid until `release_buffer`.
  Result<Packet> get_buffer();
  Status release_buffer(std::uint32_t frames);

 private:
  LoopbackClient* client_;
};

class LoopbackClient {
 public:
  static Result<std::unique_ptr<LoopbackClient>> activate(std::shared_ptr<RenderEndpoint> endpoint);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  Result<MixFormat> mix_format();
  // Opens the paused loopback stream in `format` with `buffer` of server-side room.
  Status initialize_loopback(std::chrono::microseconds buffer, const MixFormat& format);
  Status set_event_handle(std::shared_ptr<WakeEvent> event);
  Result<CaptureClient*> capture_client();
  Status start();
  Status stop();

 private:
  friend class CaptureClient;
  explicit LoopbackClient(std::shared_ptr<RenderEndpoint> endpoint);
  static void on_read(pa_stream* s, std::size_t bytes, void* userdata);
  Result<std::uint32_t> peek_locked();

  std::shared_ptr<RenderEndpoint> endpoint_;
  std::shared_ptr<Connection> c_;
  pa_stream* stream_ = nullptr;
  std::uint16_t block_align_ = 0;
  std::shared_ptr<WakeEvent> event_;
  CaptureClient capture_{this};
  // The fragment taken from the stream and not yet released.
  const void* peeked_ = nullptr;
  std::size_t peeked_bytes_ = 0;
};

}  // namespace qv::platform::pulse
