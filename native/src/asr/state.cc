/*
 * Maps AsrMode to and from text: parse_mode accepts only the exact lower-case names and yields
 * nullopt otherwise, while both name functions fall through to Auto's name for any value the
 * switch does not return on.
 */
#include "asr/state.h"

namespace qv::asr {

std::optional<AsrMode> parse_mode(std::string_view text) {
  if (text == "auto") return AsrMode::Auto;
  if (text == "local") return AsrMode::Local;
  if (text == "cloud") return AsrMode::Cloud;
  return std::nullopt;
}

std::string_view mode_name(AsrMode mode) {
  switch (mode) {
    case AsrMode::Local:
      return "local";
    case AsrMode::Cloud:
      return "cloud";
    case AsrMode::Auto:
      break;
  }
  return "auto";
}

std::string_view mode_log_name(AsrMode mode) {
  switch (mode) {
    case AsrMode::Local:
      return "Local";
    case AsrMode::Cloud:
      return "Cloud";
    case AsrMode::Auto:
      break;
  }
  return "Auto";
}

}  // namespace qv::asr
