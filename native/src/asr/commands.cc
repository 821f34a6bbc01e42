/*
 * Implements the recognition commands over a shared AsrState: a status report, a mode setter, and
 * the choice between local and cloud recognition for one request. The mode lives in state.mode
 * behind its mutex, and read_mode and asr_set_mode touch it only under that lock. Status and path
 * choice re-measure the machine and re-test the model files on every call, so their answers follow
 * what is on disk at that moment.
 */
#include "asr/commands.h"

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/download.h"
#include "asr/recognizer.h"
#include "framework/log.h"
#include "framework/utf8.h"

namespace qv::asr {

namespace {

// One logger for the module, looked up once on first use. The tests capture this target by name.
std::shared_ptr<spdlog::logger> logger() {
  static auto lg = log::target("quorvel_desktop_lib::asr");
  return lg;
}

// Copies the mode out under the lock, so callers never hold the lock while they touch the disk.
AsrMode read_mode(AsrState& state) {
  std::lock_guard lock(state.mode.mu);
  return state.mode.value;
}

}  // namespace

// Builds one entry per catalogue model, and tests the voice model once for all entries. Bytes are
// counted even for an incomplete model, so the pages can show a partial folder; they are 0 when
// the folder's path cannot be resolved.
Result<Json> asr_status(fw::AppHandle& app, AsrState& state) {
  const CapabilityReport report = check_capability(app);

  Json models = Json::array();
  const bool vad_downloaded = voice_model_present(app);
  std::vector<std::pair<std::string_view, bool>> present;
  for (const auto& spec : kCatalogue) {
    const bool downloaded = model_present(app, spec.code);
    auto dir = model_dir(app, spec.code);
    // This runs on the UI thread, and other programs may fill the folder: the
    // walk stops after as many entries as a model archive may hold, which
    // counts every file a download puts there.
    const std::uint64_t bytes = dir.ok() ? dir_size(dir.value(), kMaxArchiveEntries) : 0;
    Json entry = Json::object();
    entry["language"] = spec.code;
    entry["downloaded"] = downloaded;
    entry["bytes"] = bytes;
    // The voice-activity model is fetched with every model; without it the
    // model is there but cannot run, and the pages say so.
    entry["vad_downloaded"] = vad_downloaded;
    models.push_back(std::move(entry));
    present.emplace_back(spec.code, downloaded);
  }

  auto lg = logger();
  // The quoted reason list and the model pairs, such as [("en", false)], are built only when info
  // lines would be written.
  if (lg->should_log(spdlog::level::info)) {
    std::string reasons = "[";
    for (std::size_t i = 0; i < report.reasons.size(); ++i) {
      if (i > 0) reasons += ", ";
      reasons += debug_quoted(report.reasons[i]);
    }
    reasons += "]";
    std::string listed = "[";
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += fmt::format("({}, {})", debug_quoted(present[i].first), present[i].second);
    }
    listed += "]";
    lg->info("[asr] status capable={} cores={} ram={}GB free_disk={}GB reasons={} models={}",
             report.capable, report.logical_cores, report.total_ram_gb, report.free_disk_gb,
             reasons, listed);
  }

  Json status = Json::object();
  status["mode"] = mode_name(read_mode(state));
  status["capable"] = report.capable;
  status["models"] = std::move(models);
  return status;
}

void asr_set_mode(AsrState& state, AsrMode mode) {
  {
    std::lock_guard lock(state.mode.mu);
    state.mode.value = mode;
  }
  logger()->info("[asr] mode set to {}", mode_log_name(mode));
}

// Cloud and Local are returned as forced. Auto falls through a chain in which any missing
// condition picks the cloud: capability, a catalogue code for the language, the model files, or
// the voice-activity model. Only the last one is logged, naming its path, or "?" when the path
// cannot be resolved.
Result<std::string> asr_select_path(fw::AppHandle& app, AsrState& state,
                                    const std::string& language) {
  switch (read_mode(state)) {
    case AsrMode::Cloud:
      return std::string("cloud");
    case AsrMode::Local:
      return std::string("local");
    case AsrMode::Auto:
      break;
  }
  if (!check_capability(app).capable) return std::string("cloud");
  std::optional<std::string> code = model_spec_for_language(language);
  if (!code) return std::string("cloud");
  if (!model_present(app, *code)) return std::string("cloud");
  if (!voice_model_present(app)) {
    auto vad = silero_vad_path(app);
    logger()->info("[asr] local recognition needs the voice-activity model, missing at {}",
                   vad.ok() ? utf8_lossy(vad.value().string()) : std::string("?"));
    return std::string("cloud");
  }
  return std::string("local");
}

}  // namespace qv::asr
