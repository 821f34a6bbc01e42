// Command bodies of the audio subsystem.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "asr/state.h"
#include "audio/capture.h"
#include "framework/app_handle.h"

namespace qv::audio {

// Starts a capture from `source` ("mic", "system", ...; none selects the
// system audio) into the slot. With a capture already running it changes
// nothing and succeeds. Holds the slot's lock through the device's start-up:
// up to 5 s for the microphone, without a deadline for the loopback.
Status start_audio_capture(const std::shared_ptr<fw::AppHandle>& app,
                           const std::shared_ptr<CaptureSlot>& slot,
                           const std::shared_ptr<asr::PipelineSlot>& pipeline,
                           const std::optional<std::string>& source);

}  // namespace qv::audio
