// How long reading a call takes as its argument object grows: the bridge's
// reader, beside the ordered map's own parser (each key inserted by looking
// through the ones before it, as calls were read before), up to the bound on
// keys and past it, and a message at the bound on length.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/message.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string call_with_keys(std::size_t n) {
  std::string text = R"({"key":"k","cmd":"asr_status","args":{)";
  for (std::size_t i = 0; i < n; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}}";
}

// The best of a few runs, in milliseconds.
template <class F>
double best_ms(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("message_bench: reading a call's argument object (best of 5)\n");
  for (std::size_t n : {1'000, 5'000, 10'000}) {
    std::string text = call_with_keys(n);
    double ours = best_ms([&] {
      if (qv::fw::decode_message(text).fault) std::abort();
    });
    double ordered = best_ms([&] {
      if (qv::Json::parse(text).empty()) std::abort();
    });
    std::printf("  %6zu keys (%7zu bytes): %8.2f ms; ordered map's own parser %8.2f ms\n", n,
                text.size(), ours, ordered);
  }
  for (std::size_t n : {60'000, 2'000'000}) {
    std::string text = call_with_keys(n);
    double ms = best_ms([&] { (void)qv::fw::decode_message(text); });
    std::printf("  %7zu keys (%8zu bytes), refused: %8.2f ms\n", n, text.size(), ms);
  }
  std::string head = R"({"key":"k","cmd":"x","args":{"pad":")", tail = R"("}})";
  std::string longest =
      head + std::string(qv::fw::kMaxMessageBytes - head.size() - tail.size(), 'x') + tail;
  double ms = best_ms([&] {
    if (qv::fw::decode_message(longest).fault) std::abort();
  });
  std::printf("  one text at the length bound (%zu bytes): %.2f ms\n", longest.size(), ms);
  return 0;
}
