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
Status asr_pipeline_start(const std::shared_ptr<fw::AppHandle>& app, AsrState& state,
                          const std::string& language);
void asr_pipeline_stop(const std::shared_ptr<PipelineSlot>& slot);
// Runs to completion on the calling (task) thread.
Status asr_download_model(const std::shared_ptr<fw::AppHandle>& app, const std::string& language);
Json asr_capability_check(fw::AppHandle& app);

}  // namespace qv::asr
