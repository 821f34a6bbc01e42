// The one shape of every capture: a single thread opens a PulseAudio record
// stream, sends its start-up report, then converts what the stream's callback
// queues (mixed to mono, cut into blocks of 100 ms at the device's rate,
// converted to 16 kHz) and hands each block to the chunk callback, until it is
// stopped or the stream ends. The microphone and the loopback differ only in
// what a CaptureSource says: which device, which converter filter, and their
// log lines and errors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "audio/report.h"
#include "audio/resampler.h"
#include "platform/pulse_record.h"

namespace qv::audio {

// A running record stream and the queue its data callback fills. The stream
// is released before its connection.
struct OpenedStream {
  std::shared_ptr<platform::pulse::Connection> connection;
  std::unique_ptr<platform::pulse::RecordStream> stream;
  std::shared_ptr<SampleRing> samples;
  DeviceStarted device;
};

// How long a start may take, from the moment its thread is spawned: the
// thread's waits for the sound server end after `server`, and the starting
// command stops waiting for the report after `report`. The earlier of the two
// decides what a server that does not answer costs the start.
struct StartDeadlines {
  std::chrono::milliseconds server;
  std::chrono::milliseconds report;
};

// The microphone's command gives up first, with its own time-out error.
inline constexpr StartDeadlines kMicDeadlines{kStartDeadline + std::chrono::seconds(1),
                                              kStartDeadline};
// The loopback's thread gives up first and reports the start-up step that hung.
inline constexpr StartDeadlines kLoopbackDeadlines{kStartDeadline,
                                                   kStartDeadline + std::chrono::seconds(1)};

// What one kind of capture does its own way. Every log line goes to the
// source's own target.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  virtual StartDeadlines deadlines() const = 0;
  // On the capture's thread: opens the device's stream and starts it. Every
  // wait for the sound server ends at `deadline`. Its error is the report.
  // The stream's failure callback is made with ending_on_failure(`flags`, ...).
  virtual Result<OpenedStream> open(const platform::pulse::Deadline& deadline,
                                    const std::shared_ptr<CaptureFlags>& flags) const = 0;
  virtual SincSettings converter_settings(std::uint32_t rate) const = 0;
  // The start's error when no report came in time; `died` when the thread
  // ended without one.
  virtual Error no_report(bool died) const = 0;

  virtual void log_starting() const = 0;
  virtual void log_started(const DeviceStarted& device) const = 0;
  virtual void log_stopping() const = 0;
  // The converter could not be made: the capture ends.
  virtual void log_converter_failed(const Error& error) const = 0;
  // One block could not be converted: it is lost and the capture goes on.
  virtual void log_block_failed(const Error& error) const = 0;
  // The stream has failed and all it delivered is converted: the capture ends.
  virtual void log_stream_ended() const = 0;
  // The thread is done, its stream released.
  virtual void log_exited() const = 0;
};

// The failure callback of a capture's stream, on the sound server's event
// thread: marks the capture ended and closes its queue, which wakes the
// capture's thread at once (it drains what is queued and ends), and then
// calls `log`. A start that comes as soon as the failure is known therefore
// replaces the capture instead of finding it still running.
platform::pulse::FailureCallback ending_on_failure(std::shared_ptr<CaptureFlags> flags,
                                                   std::shared_ptr<SampleRing> samples,
                                                   platform::pulse::FailureCallback log);

// A running capture: its thread and the flags it shares with it.
class ThreadCapture final : public CaptureHandle {
 public:
  ThreadCapture(const CaptureSource& source, std::shared_ptr<CaptureFlags> flags,
                std::thread thread)
      : source_(&source), flags_(std::move(flags)), thread_(std::move(thread)) {}
  ~ThreadCapture() override;

  // Sets the stop flag and joins the thread, which sees the flag within
  // about 200 ms. Always succeeds.
  Status stop() override;
  bool ended() const override { return flags_->ended.load(); }
  const CaptureSource& source() const { return *source_; }

 private:
  const CaptureSource* source_;
  std::shared_ptr<CaptureFlags> flags_;
  std::optional<std::thread> thread_;
};

// Spawns the capture's thread, waits for its report until the source's report
// deadline and answers with the running capture or the start's error. A
// thread that failed its start-up is joined (it ends right after its
// report); on a time-out the stop flag is set, which ends every wait of the
// thread, and it is joined too: no thread outlives a failed start.
Result<std::unique_ptr<CaptureHandle>> start_capture(const CaptureSource& source,
                                                     ChunkCallback on_chunk);

}  // namespace qv::audio
