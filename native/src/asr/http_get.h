// One HTTP GET with limits: the answer's status and announced length go to
// `on_answer`, the body to `on_chunk` as it arrives. The rules that judge an
// answer (length checks, size cap, idle and total limits) live in
// `HttpAnswer`, which the curl callbacks feed and which can be fed directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace qv::asr {

struct HttpLimits {
  // Connecting, the answer and the whole body together.
  std::chrono::milliseconds total{std::chrono::seconds(1800)};
  // Longest stretch without a byte arriving, before the answer and within the body.
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
  // Largest body accepted; 0 for no cap.
  std::uint64_t max_body = 0;
};

// Where a transfer failed.
enum class HttpStage {
  Request,  // no answer came: connection, TLS, redirects, limits before the answer
  Answer,   // `on_answer` refused the answer
  Read,     // the body could not be read whole: dropped, short, too long, idle, total limit
  Write,    // `on_chunk` refused a chunk
};

struct HttpFailure {
  HttpStage stage;
  Error error;           // the reason; callers put their own text over it
  bool stalled = false;  // the idle limit ended the transfer
};

// Called once, when the final answer (after redirects) begins. `length` is the
// announced Content-Length, when there is one.
using OnAnswer = std::function<Status(long status, std::optional<std::uint64_t> length)>;
// Called for each piece of the body, in order, after `on_answer` accepted.
using OnChunk = std::function<Status(std::string_view bytes)>;

// The judgement of one answer. Every call after the first failure returns
// that failure again and passes nothing on.
class HttpAnswer {
 public:
  using Clock = std::chrono::steady_clock;

  HttpAnswer(HttpLimits limits, OnAnswer on_answer, OnChunk on_chunk, Clock::time_point start);

  // The answer's head: status and announced length (nothing when unknown).
  Status begin(long status, std::optional<std::uint64_t> length, Clock::time_point now);
  // A piece of the body. An empty piece only counts as activity.
  Status chunk(std::string_view bytes, Clock::time_point now);
  // Bytes arrived that are not body (headers, redirect answers): activity.
  void touch(Clock::time_point now);
  // Checks the idle limit; called while waiting for data.
  Status tick(Clock::time_point now);
  // The transport reports the body complete: it must be as long as announced.
  Status finish();
  // The transport failed (`what` says how): a Request failure before the
  // answer began, a Read failure after.
  void transport_failed(Error what);

  bool answered() const { return answered_; }
  long status() const { return status_; }
  std::optional<std::uint64_t> length() const { return length_; }
  std::uint64_t received() const { return received_; }
  const std::optional<HttpFailure>& failure() const { return failure_; }

 private:
  Status fail(HttpStage stage, Error error);

  HttpLimits limits_;
  OnAnswer on_answer_;
  OnChunk on_chunk_;
  Clock::time_point start_;
  Clock::time_point last_activity_;
  bool answered_ = false;
  long status_ = 0;
  std::optional<std::uint64_t> length_;
  std::uint64_t received_ = 0;
  std::optional<HttpFailure> failure_;
};

// GET `url`, following up to 10 redirects, within `limits`. Nothing when the
// whole body was received and accepted.
std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits,
                                    OnAnswer on_answer, OnChunk on_chunk);

inline bool http_success(long status) { return status >= 200 && status <= 299; }

}  // namespace qv::asr
