// Recognition state shared by the commands, the audio sink and the worker.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/chunk.h"
#include "framework/bounded_queue.h"
#include "framework/locked.h"
#include "framework/result.h"

namespace qv::asr {

enum class AsrMode { Auto, Local, Cloud };

std::optional<AsrMode> parse_mode(std::string_view text);  // exact lower case
std::string_view mode_name(AsrMode mode);
// "Auto", "Local", "Cloud": the form log lines use.
std::string_view mode_log_name(AsrMode mode);

class Recognizer;  // owned by the recogniser module

// Recognisers by language code, kept for the process's life; `mu` guards the
// map.
struct RecognizerCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Recognizer>> recognizers;
};

inline constexpr std::size_t kFeedCapacity = 64;

// The worker's thread. A handle that is dropped without the stop routine lets
// the worker run down on its own (its queue closes with the last feed), so
// the thread is detached then instead of ending the process.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(std::thread t) : t_(std::move(t)) {}  // NOLINT: converts
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
      release();
      t_ = std::move(other.t_);
    }
    return *this;
  }
  ~WorkerThread() { release(); }

  bool joinable() const { return t_.joinable(); }
  void join() { t_.join(); }
  void detach() { t_.detach(); }

 private:
  void release() {
    if (t_.joinable()) t_.detach();
  }
  std::thread t_;
};

// A running recognition pipeline. `feed` is the only sending end of the
// worker's queue: when the last copy of it is released the queue closes.
struct PipelineHandle {
  std::shared_ptr<BoundedQueue<audio::AudioChunk>> feed;
  std::string language;
  std::shared_ptr<std::atomic<bool>> stop;
  WorkerThread thread;
};

using PipelineSlot = Locked<std::optional<PipelineHandle>>;

// Model downloads under way in this process, by catalogue code. A call for
// a model already being fetched adds its answer to the waiters and returns;
// the running download answers them all when it ends.
struct DownloadRegistry {
  using Done = std::function<void(const Status&)>;
  std::mutex mu;
  std::map<std::string, std::vector<Done>> waiters;
};

struct AsrState {
  std::shared_ptr<RecognizerCache> cache = std::make_shared<RecognizerCache>();
  std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
  std::shared_ptr<PipelineSlot> pipeline = std::make_shared<PipelineSlot>();
  Locked<AsrMode> mode;  // starts as Auto
};

}  // namespace qv::asr
