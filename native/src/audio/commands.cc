#include "audio/commands.h"

namespace qv::audio {

Status start_audio_capture(const std::shared_ptr<fw::AppHandle>&, const std::shared_ptr<CaptureSlot>&,
                           const std::shared_ptr<asr::PipelineSlot>&,
                           const std::optional<std::string>&) {
  return Error("not available yet: start_audio_capture");
}

}  // namespace qv::audio
