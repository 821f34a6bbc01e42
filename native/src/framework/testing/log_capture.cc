/*
 * Collects log lines from named targets by adding one shared sink to each target's logger and
 * setting its level, then undoing both on destruction. The constructor stores each logger's
 * previous level at the same index as the logger, so the destructor can pair them back. The read
 * methods take the sink's locked copy of the lines and then format, search or count that snapshot.
 */
#include "framework/testing/log_capture.h"

#include <algorithm>

namespace qv::fw::testing {

void CollectSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Copies the logger name and payload out of the message's views into owned strings; base_sink
  // calls this with its mutex held, the same one lines() locks.
  lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                    std::string(msg.payload.data(), msg.payload.size())});
}

LogCapture::LogCapture(std::vector<std::string> targets, spdlog::level::level_enum level) {
  for (const auto& name : targets) {
    auto lg = log::target(name);
    old_levels_.push_back(lg->level());
    lg->set_level(level);
    lg->sinks().push_back(sink_);
    loggers_.push_back(lg);
  }
}

LogCapture::~LogCapture() {
  for (std::size_t i = 0; i < loggers_.size(); ++i) {
    auto& sinks = loggers_[i]->sinks();
    // Erase-remove drops only this capture's sink, so sinks other code attached to the same logger
    // stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    // old_levels_[i] belongs to loggers_[i] because the constructor pushes both in the same loop
    // step.
    loggers_[i]->set_level(old_levels_[i]);
  }
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& l : sink_->lines()) {
    auto level = spdlog::level::to_string_view(l.level);
    // Example: a warn call with text "x" gives "warning|x", in the spelling spdlog's
    // to_string_view uses.
    out.push_back(std::string(level.data(), level.size()) + "|" + l.text);
  }
  return out;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : sink_->lines()) out.push_back(l.text);
  return out;
}

std::size_t LogCapture::count_line(std::string_view line) const {
  auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

std::size_t LogCapture::count(std::string_view prefix) const {
  std::size_t n = 0;
  // Each text whose first prefix.size() bytes equal prefix adds one; substr stops at the text's
  // end, so a text shorter than the prefix never matches.
  for (auto& text : texts()) n += std::string_view(text).substr(0, prefix.size()) == prefix;
  return n;
}

bool LogCapture::has(std::string_view text) const {
  auto all = texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace qv::fw::testing
