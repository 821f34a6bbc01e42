#include "framework/log.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstring>
#include <mutex>

namespace qv::log {

namespace {
// Time, level and target, then the message:
// "[2026-01-01T10:00:00.123Z warning  target] text". Levels keep spdlog's own
// full names (trace, debug, info, warning, error, critical), padded to the
// longest so the targets line up.
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ %^%-8l%$ %n] %v";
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
  spdlog::set_formatter(
      std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  spdlog::set_level(spdlog::level::info);
  if (filter && !filter->empty()) spdlog::cfg::helpers::load_levels(*filter);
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
