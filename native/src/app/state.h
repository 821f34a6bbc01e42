#pragma once

#include <memory>

#include "asr/state.h"
#include "audio/capture.h"

namespace qv::app {

// The shared application state, built once at start-up.
struct AppState {
  std::shared_ptr<audio::CaptureSlot> audio = std::make_shared<audio::CaptureSlot>();
  std::shared_ptr<asr::AsrState> asr = std::make_shared<asr::AsrState>();
};

}  // namespace qv::app
