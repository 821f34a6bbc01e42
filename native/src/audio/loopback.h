// System-audio loopback capture: the monitor of the sound server's default
// sink, read in the sink's own rate and channel map; 16, 24 and 32-bit
// integer and float samples as the sink gives them, every other format
// converted to float by the server. The capture stays on the sink it opened.
#pragma once

#include "audio/capture_thread.h"

namespace qv::audio {

inline constexpr const char* kLoopbackLogTarget = "quorvel_desktop_lib::audio::windows_system";

const CaptureSource& loopback_source();

}  // namespace qv::audio
