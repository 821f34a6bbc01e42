// Which device a capture reads: the playback device in loopback, or the
// default input device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace qv::audio {

enum class AudioSource { System, Mic };

// "System" or "Mic", as log lines write them.
std::string_view source_name(AudioSource source);

// No text selects System. Otherwise the text with A-Z lowered (nothing else
// changed, nothing trimmed) must be "mic", "microphone", "sys", "system" or
// "screen"; anything else fails with "unknown audio source: {}".
Result<AudioSource> parse_audio_source(const std::optional<std::string>& text);

}  // namespace qv::audio
