// A PulseAudio record stream: the one way both capture paths read audio (the
// microphone from a source, the loopback from a sink's monitor source).
//
// Data arrives through a callback on the connection's event thread, one call
// per fragment the server hands over; a hole in the stream (a stretch the
// server has no data for) arrives as zero bytes of the hole's length, so the
// timeline has no gaps. A stream that the server ends (its device removed,
// the server gone) reports it once through the failure callback and from then
// on reads as failed.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "platform/pulse_connection.h"

namespace qv::platform::pulse {

// Receives `bytes` bytes of interleaved frames (never a partial frame).
using DataCallback = std::function<void(const void* data, std::size_t bytes)>;
// Receives the server's reason when the stream fails.
using FailureCallback = std::function<void(const std::string& text)>;

// Audio per callback, and so how often the capture wakes: the server sends
// what it has gathered about every 50 ms, and a block of 100 ms leaves on
// average 25 ms after its last sample (10 ms fragments woke the capture five
// times as often to save 20 ms of that).
inline constexpr std::chrono::microseconds kFragment{50'000};

// The server keeps as much as it allows for a stream, so a stall (of the
// server or of this process) delays audio and never loses it.
struct RecordOptions {
  const char* stream_name = "record";
  std::string source;     // the source (or monitor source) to read
  pa_sample_spec spec{};  // what the server delivers (it converts if needed)
  pa_channel_map map{};   // the device's own map: works for any channel count
  std::chrono::microseconds fragment{kFragment};  // audio per callback
};

class RecordStream {
 public:
  // Connects a paused stream and waits for the server to make it ready.
  static Result<std::unique_ptr<RecordStream>> open(std::shared_ptr<Connection> connection,
                                                    const RecordOptions& options,
                                                    DataCallback on_data,
                                                    FailureCallback on_failure,
                                                    const Deadline& deadline);
  // Disconnects without waiting for the server; no callback runs afterwards.
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Unpauses the stream and waits for the server's answer.
  Status start(const Deadline& deadline);
  // Pauses the stream without waiting for the server's answer.
  void pause();

  bool failed() const { return failed_.load(); }

 private:
  RecordStream(std::shared_ptr<Connection> c, DataCallback on_data, FailureCallback on_failure)
      : c_(std::move(c)), on_data_(std::move(on_data)), on_failure_(std::move(on_failure)) {}
  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, std::size_t bytes, void* self);
  void fail(const std::string& text);

  std::shared_ptr<Connection> c_;
  DataCallback on_data_;
  FailureCallback on_failure_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;               // event thread (lock held)
  std::vector<std::uint8_t> zeros_;  // silence for holes, a whole number of frames
  std::atomic<bool> failed_{false};
};

// The sample formats of a PulseAudio device, named as the microphone's log
// line writes them.
enum class SampleFormat { I16, I24, I32, U8, F32, ALaw, ULaw };

// "I16", "F32", "U8", ...
std::string_view sample_format_name(SampleFormat format);
// The facility's name for a server format; empty for formats it has none for.
std::optional<SampleFormat> sample_format_of(pa_sample_format_t format);

}  // namespace qv::platform::pulse
