// Process-wide logging. Every log target is a named spdlog logger writing to
// one shared standard-error sink; the filter comes from SPDLOG_LEVEL (spdlog's
// own convention, e.g. "info" or "warn,quorvel_desktop_lib::asr=debug") and the
// colour style from SPDLOG_COLOR ("always", "never", anything else automatic).
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::log {

enum class ColorStyle { Auto, Always, Never };

// Only the exact lower-case texts count; anything else (or nothing) is Auto.
ColorStyle parse_color_style(const char* value);

// Installs the shared sink with the default level and layout. Call once, first.
// `filter` is a SPDLOG_LEVEL-style text; empty or absent means "info".
void init(std::optional<std::string> filter, ColorStyle style);

// The logger for one target (module path), created on first use.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// `text` as a log line may show it: valid UTF-8 (other bytes become U+FFFD),
// and when longer than `limit` bytes only its start, cut on a character
// boundary and followed by "… (N bytes)" with the whole length.
std::string excerpt(std::string_view text, std::size_t limit = 200);

}  // namespace qv::log
