// Command bodies of the audio subsystem.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/capture.h"

namespace qv::audio {

// Starts a capture from `source` ("mic", "system", ...; none selects the
// system audio) into the slot; the capture hands every block to `on_chunk`.
// With a capture already running it changes nothing and succeeds; a capture
// that has ended on its own is replaced. Holds the slot's lock through the
// device's start-up, which every wait for the sound server bounds: about 5 s
// at most, and no thread is left behind when a start fails. `made`, when
// given, is set to whether this start put a new capture into the slot.
Status start_audio_capture(const std::shared_ptr<CaptureSlot>& slot,
                           const std::optional<std::string>& source, ChunkCallback on_chunk,
                           bool* made = nullptr);

// Takes the capture out of the slot and stops it.
Status stop_audio_capture(const std::shared_ptr<CaptureSlot>& slot);

}  // namespace qv::audio
