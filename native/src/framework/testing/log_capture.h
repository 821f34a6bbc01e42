// Collects what chosen log targets write, for tests that check log lines.
// Lines are kept by a sink whose reads take the same mutex spdlog holds while
// it writes, so a test may read while other threads are still logging.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.h"

namespace qv::fw::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class CollectSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(this->mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Attaches to the given targets for its lifetime, at `level`. Attach before
// starting the threads whose lines are wanted and detach (destroy) after they
// have ended: a logger's list of sinks is not guarded against its own writers.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets,
                      spdlog::level::level_enum level = spdlog::level::info);
  explicit LogCapture(const char* target, spdlog::level::level_enum level = spdlog::level::info)
      : LogCapture(std::vector<std::string>{target}, level) {}
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level|text" per line, in order, the level as spdlog names it ("info",
  // "warning", "error"...).
  std::vector<std::string> lines() const;
  // The texts alone, in order.
  std::vector<std::string> texts() const;
  // Lines equal to `line` ("level|text").
  std::size_t count_line(std::string_view line) const;
  // Texts that start with `prefix`.
  std::size_t count(std::string_view prefix) const;
  // Whether a text is exactly `text`.
  bool has(std::string_view text) const;

 private:
  std::shared_ptr<CollectSink> sink_ = std::make_shared<CollectSink>();
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
  std::vector<spdlog::level::level_enum> old_levels_;
};

}  // namespace qv::fw::testing
