// Microphone capture: the default source of the sound server, read in its own
// rate and channel map; signed 16-bit and float samples as the device gives
// them, every other format converted to float by the server.
#pragma once

#include "audio/capture_thread.h"

namespace qv::audio {

inline constexpr const char* kMicLogTarget = "quorvel_desktop_lib::audio::mic";

const CaptureSource& mic_source();

}  // namespace qv::audio
