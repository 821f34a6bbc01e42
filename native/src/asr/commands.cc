#include "asr/commands.h"

namespace qv::asr {

namespace {
Error not_yet(const char* name) { return Error(std::string("not available yet: ") + name); }
}  // namespace

Result<Json> asr_status(fw::AppHandle&, AsrState&) { return not_yet("asr_status"); }

void asr_set_mode(AsrState& state, AsrMode mode) {
  std::lock_guard lock(state.mode.mu);
  state.mode.value = mode;
}

Result<std::string> asr_select_path(fw::AppHandle&, AsrState&, const std::string&) {
  return not_yet("asr_select_path");
}

Status asr_pipeline_start(const std::shared_ptr<fw::AppHandle>&, AsrState&, const std::string&) {
  return not_yet("asr_pipeline_start");
}

void asr_pipeline_stop(const std::shared_ptr<PipelineSlot>&) {}

Status asr_download_model(const std::shared_ptr<fw::AppHandle>&, const std::string&) {
  return not_yet("asr_download_model");
}

Json asr_capability_check(fw::AppHandle&) { return Json::object(); }

}  // namespace qv::asr
