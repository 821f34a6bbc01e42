// Recognition state shared by the commands, the audio sink and the worker.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/chunk.h"
#include "framework/bounded_queue.h"
#include "framework/locked.h"

namespace qv::asr {

enum class AsrMode { Auto, Local, Cloud };

std::optional<AsrMode> parse_mode(std::string_view text);  // exact lower case
std::string_view mode_name(AsrMode mode);

class Recognizer;  // owned by the recogniser module

// Recognisers by language code, kept for the process's life, and the path of
// the voice-activity model once it has been found.
struct RecognizerCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Recognizer>> recognizers;
  std::optional<std::string> vad_model_path;
};

inline constexpr std::size_t kFeedCapacity = 64;

// A running recognition pipeline.
struct PipelineHandle {
  std::shared_ptr<BoundedQueue<audio::AudioChunk>> feed;
  std::string language;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

using PipelineSlot = Locked<std::optional<PipelineHandle>>;

struct AsrState {
  std::shared_ptr<RecognizerCache> cache = std::make_shared<RecognizerCache>();
  std::shared_ptr<PipelineSlot> pipeline = std::make_shared<PipelineSlot>();
  Locked<AsrMode> mode;  // starts as Auto
};

}  // namespace qv::asr
