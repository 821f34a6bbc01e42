/*
 * Downloads a URL with libcurl, checks the answer against size and time limits and streams its
 * body to a caller's callback. HttpAnswer holds the state that the libcurl callbacks feed: begin
 * records the status and announced length once, chunk counts and forwards body bytes, tick applies
 * the idle and total limits, and finish checks the byte count after the transfer. The first
 * failure is kept with its stage; every later call returns that same error, and http_get returns
 * it, or nothing on success. Transfer ties the curl handle to the HttpAnswer so each callback can
 * reach both.
 */
#include "asr/http_get.h"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

namespace qv::asr {

namespace {

// Truncates toward zero: 1500 ms gives 1.
long whole_seconds(std::chrono::milliseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

HttpAnswer::HttpAnswer(HttpLimits limits, OnAnswer on_answer, OnChunk on_chunk,
                       Clock::time_point start)
    : limits_(limits),
      on_answer_(std::move(on_answer)),
      on_chunk_(std::move(on_chunk)),
      start_(start),
      last_activity_(start) {}

// Only the first failure is stored, so the reported stage is where things first went wrong and
// later errors are dropped.
Status HttpAnswer::fail(HttpStage stage, Error error) {
  if (!failure_) failure_ = HttpFailure{stage, std::move(error)};
  return failure_->error;
}

Status HttpAnswer::begin(long status, std::optional<std::uint64_t> length, Clock::time_point now) {
  if (failure_) return failure_->error;
  if (answered_) return fail(HttpStage::Read, Error("a second answer began"));
  answered_ = true;
  status_ = status;
  length_ = length;
  last_activity_ = now;
  // The caller's callback sees the status before the size check, so it runs even for an answer
  // that the announced length then rejects.
  if (Status s = on_answer_(status, length); !s.ok()) return fail(HttpStage::Answer, s.error());
  // A max_body of zero means no limit. An announced 5000 bytes with max_body 4096 fails here.
  if (length && limits_.max_body != 0 && *length > limits_.max_body) {
    return fail(HttpStage::Read, Error(fmt::format("the answer announces {} bytes, more than {}",
                                                   *length, limits_.max_body)));
  }
  return {};
}

Status HttpAnswer::chunk(std::string_view bytes, Clock::time_point now) {
  if (failure_) return failure_->error;
  if (!answered_) return fail(HttpStage::Read, Error("body before the answer"));
  last_activity_ = now;
  if (bytes.empty()) return {};
  // With 900 bytes received and an announced 1000, a 200-byte chunk gives 1100 and fails before it
  // is counted or passed on.
  const std::uint64_t after = received_ + bytes.size();
  if (length_ && after > *length_) {
    return fail(HttpStage::Read,
                Error(fmt::format("body longer than the announced {} bytes", *length_)));
  }
  if (limits_.max_body != 0 && after > limits_.max_body) {
    return fail(HttpStage::Read, Error(fmt::format("body larger than {} bytes", limits_.max_body)));
  }
  // The count is raised before on_chunk, so a failing write still counts these bytes.
  received_ = after;
  if (Status s = on_chunk_(bytes); !s.ok()) return fail(HttpStage::Write, s.error());
  return {};
}

void HttpAnswer::touch(Clock::time_point now) {
  // Header lines only prove activity; no limit is checked here.
  if (!failure_) last_activity_ = now;
}

Status HttpAnswer::tick(Clock::time_point now) {
  if (failure_) return failure_->error;
  // Before any answer, a timeout is blamed on the request; after it, on reading the body.
  const HttpStage stage = answered_ ? HttpStage::Read : HttpStage::Request;
  // Idle is tested before total, so a transfer that both stalled and ran over is marked stalled.
  if (now - last_activity_ >= limits_.idle) {
    Status s = fail(stage, Error(fmt::format("no data for {} ms", limits_.idle.count())));
    failure_->stalled = true;
    return s;
  }
  if (now - start_ >= limits_.total) {
    return fail(stage, Error(fmt::format("not done within {} ms", limits_.total.count())));
  }
  return {};
}

Status HttpAnswer::finish() {
  if (failure_) return failure_->error;
  if (!answered_) return fail(HttpStage::Request, Error("no answer"));
  // Without an announced length, any byte count is accepted.
  if (length_ && received_ != *length_) {
    return fail(HttpStage::Read, Error(fmt::format("body ended after {} of the announced {} bytes",
                                                   received_, *length_)));
  }
  return {};
}

void HttpAnswer::transport_failed(Error what) {
  // The result is discarded; callers read it through failure().
  static_cast<void>(fail(answered_ ? HttpStage::Read : HttpStage::Request, std::move(what)));
}

namespace {

void curl_global() {
  static std::once_flag once;
  // call_once makes the process-wide init run once even when several threads start downloads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  HttpAnswer* answer = nullptr;
};

// The head of the final answer is known once its first body byte arrives
// (libcurl passes on no body of an answer it follows a redirect from), or,
// for an answer without a body, once the transfer has ended.
Status begin_from_curl(Transfer& t) {
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  return t.answer->begin(code, announced, HttpAnswer::Clock::now());
}

size_t on_header(char* /*data*/, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->answer->touch(HttpAnswer::Clock::now());
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning CURL_WRITEFUNC_ERROR makes libcurl abort; the HttpAnswer already holds the real
  // reason.
  if (!t->answer->answered() && !begin_from_curl(*t).ok()) return CURL_WRITEFUNC_ERROR;
  if (!t->answer->chunk(std::string_view(data, n), HttpAnswer::Clock::now()).ok()) {
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer.
  return t->answer->tick(HttpAnswer::Clock::now()).ok() ? 0 : 1;
}

}  // namespace

std::optional<HttpFailure> http_get(const std::string& url, const HttpLimits& limits,
                                    OnAnswer on_answer, OnChunk on_chunk) {
  curl_global();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return HttpFailure{HttpStage::Request, Error("curl_easy_init failed")};
  HttpAnswer answer(limits, std::move(on_answer), std::move(on_chunk), HttpAnswer::Clock::now());
  Transfer t{curl, &answer};
  // libcurl writes its own error text here; it stays empty when none was given.
  char curl_error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // The progress callback applies the idle limit; this is a backstop, in
  // whole seconds and well behind it, should the callback not come.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // An idle limit of 1500 ms gives 2 * 1 + 2 = 4 seconds below 1 byte per second.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 2 * whole_seconds(limits.idle) + 2);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  // A failure recorded by a callback outranks rc, which then only reports the abort it caused.
  if (!answer.failure()) {
    if (rc != CURLE_OK) {
      answer.transport_failed(Error(curl_error[0] != '\0' ? std::string(curl_error)
                                                          : std::string(curl_easy_strerror(rc))));
    } else {
      // An answer with no body never reached on_write, so its head is read here.
      if (!answer.answered()) (void)begin_from_curl(t);
      (void)answer.finish();
    }
  }
  curl_easy_cleanup(curl);
  return answer.failure();
}

}  // namespace qv::asr
