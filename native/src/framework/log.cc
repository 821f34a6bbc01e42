#include "framework/log.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstring>
#include <mutex>

#include "framework/utf8.h"

namespace qv::log {

namespace {
// Time, level and target, then the message:
// "[2026-01-01T10:00:00.123Z WARN  target] text". Levels read TRACE, DEBUG,
// INFO, WARN and ERROR (critical lines are errors too), padded to five so the
// targets line up.
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n] %v";

class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ",
                                                  "ERROR", "ERROR", "OFF  "};
    const auto i = static_cast<size_t>(msg.level);
    const std::string_view name = i < std::size(kNames) ? kNames[i] : "?    ";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<LevelName>('*').set_pattern(kPattern);
  return f;
}
std::mutex g_mu;
spdlog::sink_ptr g_sink;

spdlog::sink_ptr sink_locked() {
  if (!g_sink)
    g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
  return g_sink;
}
}  // namespace

ColorStyle parse_color_style(const char* value) {
  if (value == nullptr) return ColorStyle::Auto;
  if (std::strcmp(value, "always") == 0) return ColorStyle::Always;
  if (std::strcmp(value, "never") == 0) return ColorStyle::Never;
  return ColorStyle::Auto;
}

void init(std::optional<std::string> filter, ColorStyle style) {
  std::lock_guard lock(g_mu);
  auto mode = style == ColorStyle::Always  ? spdlog::color_mode::always
              : style == ColorStyle::Never ? spdlog::color_mode::never
                                           : spdlog::color_mode::automatic;
  g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  // The registry's formatter is the one every logger takes when it is set up.
  spdlog::set_formatter(make_formatter());
  spdlog::set_level(spdlog::level::info);
  if (filter && !filter->empty()) spdlog::cfg::helpers::load_levels(*filter);
}

std::string excerpt(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_sequence(text, i);
    const std::string_view piece = n ? text.substr(i, n) : std::string_view("\xEF\xBF\xBD");
    if (out.size() + piece.size() > limit) break;
    out.append(piece);
    i += n ? n : 1;
  }
  if (i < text.size()) out += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  std::string key(name);
  std::lock_guard lock(g_mu);
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, sink_locked());
  // Picks up the level that the filter gave this target, or the global one.
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace qv::log
