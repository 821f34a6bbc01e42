// Where captured audio meets recognition and the front end: every converted
// block is first offered to the running recognition pipeline, then emitted as
// "audio-pcm".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "asr/state.h"
#include "framework/app_handle.h"
#include "framework/json.h"

namespace qv::app {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding, by GLib.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The payload of "audio-pcm": {"sample_rate":16000,"samples":n,"data_b64":"..."},
// the samples as little-endian 32-bit floats.
Json audio_pcm_payload(std::span<const float> samples);

// Offers a copy of a non-empty block to the pipeline in `pipeline` (if one
// runs) without waiting, then emits "audio-pcm". Never fails towards the
// caller; a null `pipeline` means no recognition state exists.
void forward_audio_chunk(fw::AppHandle& app, const std::shared_ptr<asr::PipelineSlot>& pipeline,
                         std::span<const float> samples);

}  // namespace qv::app
