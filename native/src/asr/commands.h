// Command bodies of the recognition subsystem.
#pragma once

#include <memory>
#include <string>

#include "asr/state.h"
#include "framework/app_handle.h"
#include "framework/json.h"

namespace qv::asr {

Result<Json> asr_status(fw::AppHandle& app, AsrState& state);
void asr_set_mode(AsrState& state, AsrMode mode);
// "local" or "cloud".
Result<std::string> asr_select_path(fw::AppHandle& app, AsrState& state,
                                    const std::string& language);

}  // namespace qv::asr
