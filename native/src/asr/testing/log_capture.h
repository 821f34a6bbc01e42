// Collects what chosen log targets write, for tests that check log lines.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.h"

namespace qv::asr::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class CollectSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(this->mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Attaches to the given targets for its lifetime. Attach before starting the
// threads whose lines are wanted, detach (destroy) after they have ended.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets,
                      spdlog::level::level_enum level = spdlog::level::info);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const { return sink_->lines(); }
  std::vector<std::string> texts() const;
  // Lines whose text starts with `prefix`.
  std::size_t count(std::string_view prefix) const;
  bool has(std::string_view text) const;

 private:
  std::shared_ptr<CollectSink> sink_ = std::make_shared<CollectSink>();
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
  std::vector<spdlog::level::level_enum> old_levels_;
};

}  // namespace qv::asr::testing
