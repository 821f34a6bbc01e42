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
// Runs the download on the calling (task) thread and answers through `done`;
// a call that joins a download already running returns at once and is
// answered when that one ends.
void asr_download_model(const std::shared_ptr<fw::AppHandle>& app, AsrState& state,
                        const std::string& language, DownloadRegistry::Done done);
// Removes what interrupted downloads left in the model store.
void asr_remove_download_leftovers(fw::AppHandle& app);
Json asr_capability_check(fw::AppHandle& app);

}  // namespace qv::asr
