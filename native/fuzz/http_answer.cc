// The download's HTTP answer handling, fed without a network: the input is a
// script that sets the limits, then begins the answer (status, announced
// length), splits the body into chunks of any size and interleaves header
// bytes, clock jumps with idle checks, the end of the transfer and transport
// failures. `HttpAnswer` is what the curl callbacks of `http_get` feed; the
// callbacks here are shaped like the download's own (refuse a non-2xx answer,
// count progress, keep the body).
//
// Script: 7 bytes of limits (idle and total in units of 100 ms, the body cap,
// each big-endian 16 bits, 0 for none; then a flag byte, bit 0: the chunk
// callback refuses), then operations, each a byte (taken modulo 7) and its
// operands: 0 begin(status u16, no length), 1 begin(status u16, length u64),
// 2 chunk(size u8, bytes), 3 touch, 4 advance(ms u32) + tick, 5 finish,
// 6 transport failure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "asr/download.h"
#include "asr/http_get.h"

using qv::asr::HttpAnswer;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "http_answer: %s\n", what);
  std::abort();
}

}  // namespace

namespace {

struct Script {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool more() const { return p < end; }
  std::uint64_t number(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (p < end ? *p++ : 0);
    return v;
  }
  std::string_view bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    std::string_view out(reinterpret_cast<const char*>(p), n);
    p += n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script in{data, data + size};
  qv::asr::HttpLimits limits;
  if (auto idle = in.number(2)) limits.idle = std::chrono::milliseconds(idle * 100);
  if (auto total = in.number(2)) limits.total = std::chrono::milliseconds(total * 100);
  limits.max_body = in.number(2);
  const bool refuse_writes = (in.number(1) & 1) != 0;

  int answers = 0;
  bool accepted = false;
  std::optional<std::uint64_t> announced;
  std::optional<qv::asr::ProgressRation> ration;
  std::string body;
  bool failed = false;  // once the answer has failed, nothing more may pass

  auto start = HttpAnswer::Clock::time_point() + std::chrono::hours(1);
  auto now = start;
  HttpAnswer answer(
      limits,
      [&](long status, std::optional<std::uint64_t> length) -> qv::Status {
        if (failed) fail("an answer was passed on after a failure");
        ++answers;
        announced = length;
        if (!qv::asr::http_success(status))
          return qv::Error("HTTP " + qv::asr::http_status_text(status));
        accepted = true;
        ration.emplace(length.value_or(0));
        return {};
      },
      [&](std::string_view bytes) -> qv::Status {
        if (failed) fail("a chunk was passed on after a failure");
        if (!accepted) fail("a chunk was passed on before the answer was accepted");
        if (bytes.empty()) fail("an empty chunk was passed on");
        body.append(bytes);
        (void)ration->on_chunk(bytes.size());
        if (refuse_writes) return qv::Error("write tarball");
        return {};
      },
      start);

  while (in.more()) {
    qv::Status s;
    switch (in.number(1) % 7) {
      case 0:
        s = answer.begin(static_cast<long>(in.number(2)), std::nullopt, now);
        break;
      case 1: {
        const long status = static_cast<long>(in.number(2));
        s = answer.begin(status, in.number(8), now);
        break;
      }
      case 2:
        s = answer.chunk(in.bytes(in.number(1)), now);
        if (s.ok() && answer.received() != body.size()) fail("received() disagrees with the body");
        break;
      case 3:
        answer.touch(now);
        break;
      case 4:
        now += std::chrono::milliseconds(in.number(4));
        s = answer.tick(now);
        break;
      case 5:
        s = answer.finish();
        if (s.ok()) {
          if (!accepted) fail("finished without an accepted answer");
          if (announced && *announced != body.size())
            fail("finished short of the announced length");
        }
        break;
      default:
        answer.transport_failed(qv::Error("Recv failure: Connection reset by peer"));
        s = qv::Error("transport");
        break;
    }
    if (answer.failure()) {
      failed = true;
      if (answer.begin(200, std::nullopt, now).ok() || answer.chunk("x", now).ok() ||
          answer.finish().ok() || answer.tick(now).ok())
        fail("a failed answer accepted more");
    } else if (!s.ok()) {
      fail("a call failed without recording a failure");
    }
    if (answers > 1) fail("the answer began twice");
    if (limits.max_body != 0 && body.size() > limits.max_body) fail("body beyond the size cap");
    if (announced && body.size() > *announced) fail("body beyond the announced length");
  }
  return 0;
}
