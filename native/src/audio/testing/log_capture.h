// Captures the messages that one log target writes while the object lives.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.h"

namespace qv::audio::testing {

// Attach it before the code under test logs and read lines() afterwards, because only messages
// written while the capture lives are kept.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target)
      : logger_(log::target(target)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    // The "%l|%v" pattern makes each line "level|message", e.g. "warning|queue full".
    sink_->set_pattern("%l|%v");
    // The sink joins the logger that the target returns, so any code logging through that target
    // also writes here.
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Erase-remove detaches only this capture's sink and leaves the logger's other sinks in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level|message" per line, in order.
  std::vector<std::string> lines() const {
    // Flushing first pushes any buffered messages into out_ before it is read.
    logger_->flush();
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Counts exact whole-line matches, so the argument must include the "level|" prefix.
  std::size_t count(std::string_view line) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line)));
  }

 private:
  std::string text() const {
    std::lock_guard lock(mu_);
    return out_.str();
  }

  std::shared_ptr<spdlog::logger> logger_;
  mutable std::mutex mu_;
  std::ostringstream out_;
  // Declared after out_, so out_ is already constructed when the sink is built around it.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace qv::audio::testing
