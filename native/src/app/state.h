#pragma once

#include <memory>
#include <string>

#include "app/command_lane.h"
#include "app/owners.h"
#include "asr/state.h"
#include "audio/capture.h"

namespace qv::app {

// The shared application state, built once at start-up.
struct AppState {
  std::shared_ptr<audio::CaptureSlot> audio = std::make_shared<audio::CaptureSlot>();
  std::shared_ptr<asr::AsrState> asr = std::make_shared<asr::AsrState>();
  // The starts and stops of the capture, and those of the recognition
  // pipeline, each in the order they were called.
  std::shared_ptr<CommandLane> capture_lane = std::make_shared<CommandLane>();
  std::shared_ptr<CommandLane> pipeline_lane = std::make_shared<CommandLane>();
  // The windows whose pages use the running capture, and those whose pages
  // use the running pipeline: the page whose start made it and every page
  // whose start found it running. Changed by jobs of the capture's lane and
  // of the pipeline's (a window's close, should its lane be full, at once).
  Locked<Owners> capture_owners;
  Locked<Owners> pipeline_owners;
};

}  // namespace qv::app
