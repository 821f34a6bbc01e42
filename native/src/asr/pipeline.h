// The recognition pipeline: its start and stop, and the worker that turns
// audio blocks into "asr-transcript" events.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asr/recognizer.h"
#include "asr/segmenter.h"
#include "asr/state.h"
#include "framework/app_handle.h"
#include "framework/json.h"
#include "framework/result.h"

namespace qv::asr {

// Starts the pipeline for `language` unless one runs for it already.
Status start_pipeline(const std::shared_ptr<fw::AppHandle>& app, AsrState& state,
                      const std::string& language);

// Stops and joins the running pipeline, if any. Never fails.
void stop_pipeline(const std::shared_ptr<PipelineSlot>& slot);

// Optional figures a worker keeps for whoever watches it (tests, benchmarks).
struct WorkerStats {
  std::atomic<std::size_t> max_buffer{0};
  std::atomic<std::size_t> segments{0};
  std::atomic<std::size_t> max_segment{0};  // samples of the longest segment decoded
};

struct WorkerInputs {
  std::shared_ptr<BoundedQueue<audio::AudioChunk>> queue;  // the receiving end
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Recognizer> recognizer;
  std::unique_ptr<VoiceDetector> vad;
  std::string language;
  std::shared_ptr<fw::AppHandle> app;
  std::shared_ptr<WorkerStats> stats;  // may be empty
};

// The body of the "asr-pipeline" thread. Returns when `stop` is set or the
// queue is closed and drained.
void pipeline_worker(WorkerInputs in);

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// The payload of "asr-transcript": {"language":...,"text":...}, each byte of
// either that starts no valid UTF-8 sequence replaced by U+FFFD.
Json transcript_payload(std::string_view language, std::string_view text);

}  // namespace qv::asr
