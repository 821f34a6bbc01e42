/*
 * Maps capture sources to the names log lines print and parses user text into a source, with a
 * missing text meaning System and unmatched text returning an error.
 */
#include "audio/source.h"

namespace qv::audio {

std::string_view source_name(AudioSource source) {
  return source == AudioSource::Mic ? "Mic" : "System";
}

Result<AudioSource> parse_audio_source(const std::optional<std::string>& text) {
  if (!text) return AudioSource::System;
  std::string lower = *text;
  for (char& c : lower) {
    // Only ASCII A-Z are lowered; other bytes, including those of non-ASCII letters, pass through,
    // so the error text can carry them unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "mic" || lower == "microphone") return AudioSource::Mic;
  if (lower == "sys" || lower == "system" || lower == "screen") return AudioSource::System;
  return Error("unknown audio source: " + lower);
}

}  // namespace qv::audio
