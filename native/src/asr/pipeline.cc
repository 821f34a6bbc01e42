/*
 * Starts, runs and stops the speech recognition pipeline. start_pipeline checks the model files,
 * reuses or builds a recogniser from the shared cache, makes a voice detector and starts a worker
 * thread that reads from a bounded queue. The pipeline slot, under its mutex, holds the handle:
 * the queue's sending end, the stop flag and the thread. pipeline_worker reads audio blocks,
 * passes fixed windows through the Segmenter and the detector, and decodes each finished segment
 * into an "asr-transcript" event. stop_pipeline takes the handle out under the lock, then sets the
 * stop flag, closes the queue and joins the thread outside the lock.
 */
#include "asr/pipeline.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/utf8.h"
#include "platform/sysinfo.h"

namespace qv::asr {

namespace fs = std::filesystem;
using audio::AudioChunk;

namespace {

// A function-local static is created once, and its initialisation is thread-safe; each call
// returns a copy of the same shared logger.
std::shared_ptr<spdlog::logger> logger() {
  static auto lg = log::target("quorvel_desktop_lib::asr::pipeline");
  return lg;
}

// When no block arrives, the worker waits at most this long on the queue before it checks the stop
// flag and the queue's state again.
constexpr auto kWait = std::chrono::milliseconds(200);

// Any kind of entry counts, unless the speech library refused what lies
// there: then it is as good as missing, and a download replaces it.
bool entry_exists(const std::string& path) {
  // With an error_code, fs::status does not throw: on failure the status reads as missing. It
  // follows symlinks, so a link whose target is gone also counts as missing.
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !marked_unusable(path);
}

// The code points with the Unicode White_Space property, for example U+00A0 or U+3000; U+200B lies
// outside 0x2000–0x200A and is kept.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Linux caps thread names at 15 bytes plus the NUL; "asr-pipeline" fits. The return value is
// ignored.
void name_thread(std::thread& t) {
  // Best effort: a missing name changes nothing but what tools show.
  ::pthread_setname_np(t.native_handle(), "asr-pipeline");
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // begin = text.size() means "no non-space code point seen yet"; end is the byte just past the
  // last one seen.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, i, cp);
    if (!is_white_space(cp)) {
      // Example: for " \xC2\xA0hi " the first kept code point starts at byte 3 and the last ends
      // at byte 5, so the result is "hi".
      if (begin == text.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // If the text is all white space or empty, begin stays at size and end at 0; substr(0, 0)
  // returns an empty view that still points into text.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

Json transcript_payload(std::string_view language, std::string_view text) {
  return Json{{"language", utf8_lossy(language)}, {"text", utf8_lossy(text)}};
}

namespace {

// Decodes one segment and emits its text, unless it has none.
void decode_and_emit(const WorkerInputs& in, const std::vector<float>& segment) {
  // The start time is taken before decoding, so the logged milliseconds cover the decode.
  const auto started = std::chrono::steady_clock::now();
  auto lg = logger();
  Result<std::string> result = in.recognizer->decode(segment.data(), segment.size());
  if (!result.ok()) {
    // The speech is lost; the log says why.
    lg->warn("[asr.pipeline] decoding {:.2f}s audio failed: {}",
             static_cast<float>(segment.size()) / kSampleRate, result.error().chain());
    return;
  }
  std::string_view text = trim_white_space(result.value());
  // A segment that decodes to white space only produces no event.
  if (text.empty()) return;
  // The clock read and the formatting are skipped unless info logging is on.
  if (lg->should_log(spdlog::level::info)) {
    const float seconds = static_cast<float>(segment.size()) / kSampleRate;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    lg->info("[asr.pipeline] decoded {:.2f}s audio in {}ms: {}", seconds, ms, text);
  }
  Status sent = in.app->emit("asr-transcript", transcript_payload(in.language, text));
  // A failed emit is only logged, and the worker goes on with the next segment.
  if (!sent.ok()) lg->warn("[asr.pipeline] emit transcript failed: {}", sent.error().text());
}

}  // namespace

void pipeline_worker(WorkerInputs in) {
  auto lg = logger();
  {
    Segmenter segments;
    for (;;) {
      // The flag is checked once per round, so after it is set, the worker finishes the current
      // round's decoding and then leaves.
      if (in.stop->load()) break;

      // When nothing arrives within kWait, the rest of the round still runs, so windows and
      // segments already buffered keep draining.
      if (auto block = in.queue->pop_for(kWait)) {
        segments.add(*block);
        // Only this thread writes the stats, so a load followed by a store keeps a true maximum.
        if (in.stats && segments.buffered() > in.stats->max_buffer.load()) {
          in.stats->max_buffer.store(segments.buffered());
        }
      } else if (in.queue->closed() && in.queue->size() == 0) {
        break;
      }

      for (auto window = segments.next_window(); !window.empty(); window = segments.next_window()) {
        in.vad->accept(window.data(), kVadWindow);
        // The argument is true only when the detector reports voice while the Segmenter is not yet
        // in speech.
        const auto step = segments.taken(!segments.in_speech() && in.vad->detected());
        if (step == Segmenter::Step::SpeechStarted) lg->debug("[asr.pipeline] speech started");
        if (step == Segmenter::Step::Cut) {
          // On a cut the loop stops feeding windows, and the remaining buffered audio waits until
          // the next round, after this segment is decoded.
          in.vad->flush();  // the segment is decoded below
          break;
        }
      }
      segments.round_done();

      while (!in.vad->empty()) {
        auto segment = in.vad->pop_front();
        // An empty pop ends the drain instead of spinning.
        if (!segment) break;
        if (in.stats) {
          ++in.stats->segments;
          if (segment->size() > in.stats->max_segment.load()) {
            in.stats->max_segment.store(segment->size());
          }
        }
        decode_and_emit(in, *segment);
        segments.segment_done();
      }
    }
  }
  // Unfinished speech goes with the detector: it is not flushed.
  in.queue.reset();
  // The worker drops its shared objects here, so a recogniser it used stays owned only by the
  // cache, and the app handle is not kept alive by an exited thread.
  in.stop.reset();
  in.vad.reset();
  in.recognizer.reset();
  in.app.reset();
  lg->info("[asr.pipeline] worker exited");
}

Status start_pipeline(const std::shared_ptr<fw::AppHandle>& app, AsrState& state,
                      const std::string& language) {
  auto lg = logger();
  std::optional<std::string> code = model_spec_for_language(language);
  if (!code) return Error(fmt::format("language '{}' has no local model", language));
  if (!model_present(*app, *code)) {
    return Error(fmt::format("local model for '{}' not downloaded", *code));
  }
  auto folder = model_dir(*app, *code);
  if (!folder.ok()) return Error(folder.error().text());
  auto vad_path = silero_vad_path(*app);
  if (!vad_path.ok()) return Error(vad_path.error().text());
  const std::string vad_file = vad_path.value().string();
  if (!entry_exists(vad_file)) {
    return Error(fmt::format(
        "Silero VAD model missing at {} \xE2\x80\x94 re-trigger model download", vad_file));
  }
  // The thread count is computed before any running pipeline is stopped.
  const int threads = recognizer_thread_count(platform::processor_count());

  {
    std::lock_guard lock(state.pipeline->mu);
    // The comparison is by model code, so two languages that map to the same model count as one
    // pipeline.
    if (state.pipeline->value && state.pipeline->value->language == *code) {
      lg->info("[asr.pipeline] start ignored (already running for {})", *code);
      return {};
    }
  }
  // Called outside the lock, because stop_pipeline takes the same mutex and joins the thread. From
  // here on, a code other than the English model's leaves no pipeline running.
  stop_pipeline(state.pipeline);

  if (*code != kEnglishModel.code) return Error(fmt::format("unsupported lang: {}", *code));

  std::shared_ptr<Recognizer> recognizer;
  {
    std::lock_guard lock(state.cache->mu);
    auto it = state.cache->recognizers.find(*code);
    if (it != state.cache->recognizers.end()) recognizer = it->second;
  }
  // The recogniser is built outside the cache's mutex, so the lock is not held for the seconds
  // that building takes.
  if (!recognizer) {
    auto built = build_recognizer(*code, folder.value(), threads);
    if (!built.ok()) return built.take_error();
    recognizer = built.value();
    std::lock_guard lock(state.cache->mu);
    state.cache->recognizers[*code] = recognizer;
  }

  // Building the recogniser takes seconds; the file may have gone meanwhile.
  if (!entry_exists(vad_file))
    return Error(fmt::format("Silero VAD model missing at {}", vad_file));

  // Each pipeline gets its own detector; only recognisers are cached.
  auto vad = make_voice_detector(vad_file);
  if (!vad.ok()) return vad.take_error();

  // The worker holds the queue itself; `feed` is the one sending end, and
  // releasing its last copy closes the queue.
  auto queue = std::make_shared<BoundedQueue<AudioChunk>>(kFeedCapacity);
  // The deleter frees nothing; it only closes the queue. Its captured copy keeps the queue object
  // alive until the last copy of feed is gone.
  std::shared_ptr<BoundedQueue<AudioChunk>> feed(
      queue.get(), [keep = queue](BoundedQueue<AudioChunk>* q) { q->close(); });
  auto stop = std::make_shared<std::atomic<bool>>(false);

  WorkerInputs inputs{queue, stop, recognizer, std::move(vad.value()), *code, app, nullptr};
  std::thread thread;
  try {
    // If the thread cannot be created, resetting feed runs its deleter and closes the queue.
    thread = std::thread(pipeline_worker, std::move(inputs));
  } catch (const std::system_error& e) {
    feed.reset();
    return Error(fmt::format("spawn pipeline worker: {}", e.code().message()));
  }
  name_thread(thread);

  {
    std::lock_guard lock(state.pipeline->mu);
    state.pipeline->value.reset();
    // Only after this can stop_pipeline find and stop the new worker.
    state.pipeline->value.emplace(PipelineHandle{feed, *code, stop, std::move(thread)});
  }
  lg->info("[asr.pipeline] started");
  return {};
}

void stop_pipeline(const std::shared_ptr<PipelineSlot>& slot) {
  std::optional<PipelineHandle> handle;
  {
    std::lock_guard lock(slot->mu);
    // The handle is moved out under the lock, and the slow stop and join happen after the lock is
    // released.
    handle = std::move(slot->value);
    slot->value.reset();
  }
  if (!handle) return;
  // The flag is set before the close, so the worker ends at its next round even with blocks still
  // queued.
  handle->stop->store(true, std::memory_order_seq_cst);
  if (handle->feed) {
    handle->feed->close();
    handle->feed.reset();
  }
  // The join waits for any decode in progress to finish and its event to be emitted.
  if (handle->thread.joinable()) handle->thread.join();
  logger()->info("[asr.pipeline] stopped");
}

}  // namespace qv::asr
