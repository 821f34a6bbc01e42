/*
 * Adds one shared collecting sink to each named logger and sets its level for the capture's
 * lifetime. The destructor removes the sink and restores each saved level by index, since
 * `loggers_` and `old_levels_` are filled in step. Each query works on a copy of the lines
 * collected so far.
 */
#include "asr/testing/log_capture.h"

#include <algorithm>

namespace qv::asr::testing {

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
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    loggers_[i]->set_level(old_levels_[i]);
  }
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : lines()) out.push_back(l.text);
  return out;
}

std::size_t LogCapture::count(std::string_view prefix) const {
  std::size_t n = 0;
  // substr clips to the text's length, so a text shorter than `prefix` just compares unequal. An
  // empty prefix counts every line.
  for (auto& l : lines()) n += std::string_view(l.text).substr(0, prefix.size()) == prefix;
  return n;
}

bool LogCapture::has(std::string_view text) const {
  for (auto& l : lines()) {
    if (l.text == text) return true;
  }
  return false;
}

}  // namespace qv::asr::testing
