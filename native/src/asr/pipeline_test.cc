#include "asr/pipeline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "asr/catalog.h"
#include "asr/commands.h"
#include "asr/testing/load_faults.h"
#include "asr/testing/speech.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/log_capture.h"
#include "platform/sysinfo.h"

#include <fmt/format.h>

namespace qv::asr {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using fw::testing::LogCapture;
using namespace std::chrono_literals;

// What the runtime throws when a thread of its pool cannot start.
constexpr const char* kRuntimeThreadFault =
    "/shared/onnxruntime/core/platform/posix/env.cc:181 "
    "onnxruntime::{anonymous}::PosixThread::PosixThread(const char*, int, unsigned int (*)(int, "
    "Eigen::ThreadPoolInterface*), Eigen::ThreadPoolInterface*, const "
    "onnxruntime::ThreadOptions&) pthread_create failed, error code: 12 error msg: Cannot "
    "allocate memory";

const std::vector<std::string> kTargets = {"quorvel_desktop_lib::asr::pipeline",
                                           "quorvel_desktop_lib::asr::recognizer"};

// --- rules of the worker ------------------------------------------------------

TEST(WorkerRules, IdleTrimming) {
  struct Case {
    std::size_t size, fed;
    std::size_t want_size, want_fed;
  } cases[] = {
      {16384, 16384, 16384, 16384},  // at the limit: kept
      {16385, 16384, 8192, 8191},    // one over: the last 8192 stay
      {17984, 17920, 8192, 8128},
      {20000, 100, 8192, 0},  // unfed samples among those removed: fed stops at 0
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<float> buf(c.size);
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(i);
    std::size_t fed = c.fed;
    trim_idle(buf, fed);
    EXPECT_EQ(buf.size(), c.want_size) << c.size;
    EXPECT_EQ(fed, c.want_fed) << c.size;
    if (!buf.empty()) {
      EXPECT_EQ(buf.back(), static_cast<float>(c.size - 1)) << "newest samples stay";
    }
  }
}

TEST(WorkerRules, WhiteSpaceTrimming) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  hello world \n", "hello world"},
      {"\xE3\x80\x80hi\xC2\xA0", "hi"},  // U+3000 before, U+00A0 after
      {"\t\x0b\x0c\r\n \xC2\x85x\xE1\x9A\x80", "x"},
      {"\xE2\x80\x80\xE2\x80\x8A y \xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "y"},
      {" \n \n ", ""},
      {"", ""},
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},  // U+200B is not white space
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.want) << c.in;
}

TEST(WorkerRules, TranscriptPayloadEscapes) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"hi", R"({"language":"en","text":"hi"})"},
      {"say \"yes\"\nnow", R"({"language":"en","text":"say \"yes\"\nnow"})"},
      {"a\\b/c", R"({"language":"en","text":"a\\b/c"})"},
      {std::string("\b\t\f\r\x01\x1f\x7f", 7), R"({"language":"en","text":"\b\t\f\r\u0001\u001f)"
                                               "\x7f"
                                               R"("})"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "{\"language\":\"en\",\"text\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_json(transcript_payload("en", c.text)), c.want);
}

// Each byte that does not begin a valid UTF-8 sequence becomes one U+FFFD, in
// the language as in the text; the rest is escaped as above.
TEST(WorkerRules, TranscriptPayloadReplacesInvalidBytes) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string language, text, want_language, want_text;
  } cases[] = {
      {"en", "\xFF", "en", r},
      {"en", "ab\xE2\x82", "en", "ab" + r + r},            // truncated
      {"en", "\xC0\xAF", "en", r + r},                     // overlong
      {"en", "\xED\xA0\x80", "en", r + r + r},             // surrogate
      {"en", "\xF4\x90\x80\x80", "en", r + r + r + r},     // above U+10FFFF
      {"en", "\xE2\x28\xA1", "en", r + "(" + r},           // bad second byte
      {"en", "caf\xC3\xA9\x80", "en", "caf\xC3\xA9" + r},  // stray continuation
      {"en", "\"\xFF\"\n", "en", "\\\"" + r + "\\\"\\n"},  // quotes and a control
      {"en", std::string("a\0\x01\xFE", 4), "en", "a\\u0000\\u0001" + r},
      {"e\xFFn", "\xF0\x9F\x98\x80 ok", "e" + r + "n", "\xF0\x9F\x98\x80 ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_json(transcript_payload(c.language, c.text)),
              "{\"language\":\"" + c.want_language + "\",\"text\":\"" + c.want_text + "\"}")
        << ::testing::PrintToString(c.text);
}

// --- the pipeline with the real speech library --------------------------------

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<FakeApp>();
    data_ = app_->app_data_dir().value();
  }
  void TearDown() override { stop_pipeline(state_.pipeline); }

  void install_all() {
    testing::install_test_model(data_);
    testing::install_silero_model(data_);
  }

  // Offers the samples in 100 ms blocks, waiting while the queue is full so
  // that nothing is dropped, then waits until the worker has taken them all.
  void feed(const std::vector<float>& samples) {
    for (std::size_t off = 0; off < samples.size(); off += 1600) {
      audio::AudioChunk block(
          samples.begin() + static_cast<std::ptrdiff_t>(off),
          samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), off + 1600)));
      for (;;) {
        PushResult r;
        {
          std::lock_guard lock(state_.pipeline->mu);
          ASSERT_TRUE(state_.pipeline->value.has_value());
          r = state_.pipeline->value->feed->try_push(block);
        }
        if (r != PushResult::Full) break;
        std::this_thread::sleep_for(2ms);
      }
    }
    for (;;) {
      {
        std::lock_guard lock(state_.pipeline->mu);
        if (state_.pipeline->value->feed->size() == 0) break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::shared_ptr<FakeApp> app_;
  fs::path data_;
  AsrState state_;
};

TEST_F(Pipeline, TwoUtterancesGiveTwoTranscripts) {
  install_all();
  std::vector<float> audio =
      testing::synthesize_speech("Hello there. Tell me about yourself.", 1, 2);
  std::vector<float> second = testing::synthesize_speech("What was your last project?", 0, 2);
  ASSERT_FALSE(audio.empty());
  ASSERT_FALSE(second.empty());
  audio.insert(audio.end(), second.begin(), second.end());

  ::unsetenv("QUORVEL_ASR_PROVIDER");
  LogCapture logs(kTargets, spdlog::level::debug);
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  feed(audio);
  ASSERT_TRUE(app_->wait_for("asr-transcript", 2, 30s));
  stop_pipeline(state_.pipeline);

  auto events = app_->events("asr-transcript");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.payload_json, R"({"language":"en","text":"hello"})");
  EXPECT_EQ(logs.count("[asr.pipeline] speech started"), 2u);
  EXPECT_EQ(logs.count("[asr.pipeline] decoded "), 2u);
  EXPECT_TRUE(logs.has(fmt::format("[asr.recognizer] lang=en provider=cpu threads={}",
                                   recognizer_thread_count(platform::processor_count()))));
  EXPECT_EQ(logs.count("[asr.recognizer] loaded en in "), 1u);
  EXPECT_TRUE(logs.has("[asr.pipeline] started"));
  EXPECT_TRUE(logs.has("[asr.pipeline] worker exited"));
  EXPECT_TRUE(logs.has("[asr.pipeline] stopped"));
}

TEST_F(Pipeline, SilenceGivesNothingAndTheBufferStaysBounded) {
  install_all();
  auto vad = make_voice_detector((data_ / "asr-models" / "silero_vad.onnx").string());
  ASSERT_TRUE(vad.ok());
  auto recognizer = build_recognizer("en", data_ / "asr-models" / kEnglishModel.folder, 2);
  ASSERT_TRUE(recognizer.ok());
  auto queue = std::make_shared<BoundedQueue<audio::AudioChunk>>(kFeedCapacity);
  auto stats = std::make_shared<WorkerStats>();
  std::thread worker(pipeline_worker,
                     WorkerInputs{queue, std::make_shared<std::atomic<bool>>(false),
                                  recognizer.value(), std::move(vad.value()), "en", app_, stats});
  for (int i = 0; i < 150; ++i) {  // 15 s
    while (queue->try_push(audio::AudioChunk(1600, 0.0f)) == PushResult::Full) {
      std::this_thread::sleep_for(2ms);
    }
  }
  queue->close();  // the worker drains the queue and ends
  worker.join();
  EXPECT_TRUE(app_->events("asr-transcript").empty());
  EXPECT_EQ(stats->segments.load(), 0u);
  EXPECT_GT(stats->max_buffer.load(), 0u);
  EXPECT_LE(stats->max_buffer.load(), kIdleBufferLimit + 1600);
}

TEST_F(Pipeline, ContinuousSpeechIsCutIntoSegmentsOfAtMostThirtySeconds) {
  install_all();
  // About 90 s of speech without a pause the detector would end a segment at.
  std::vector<float> sentence = testing::synthesize_speech(
      "Tell me about yourself, your last project, the team you worked with, the problems you "
      "solved and the tools you chose, and why you would choose them again today",
      0, 0);
  ASSERT_FALSE(sentence.empty());
  std::vector<float> speech;
  while (speech.size() < 90u * kSampleRate)
    speech.insert(speech.end(), sentence.begin(), sentence.end());
  speech.resize(90u * kSampleRate);

  auto vad = make_voice_detector((data_ / "asr-models" / "silero_vad.onnx").string());
  ASSERT_TRUE(vad.ok());
  auto recognizer = build_recognizer("en", data_ / "asr-models" / kEnglishModel.folder, 2);
  ASSERT_TRUE(recognizer.ok());
  auto queue = std::make_shared<BoundedQueue<audio::AudioChunk>>(kFeedCapacity);
  auto stats = std::make_shared<WorkerStats>();
  LogCapture logs(kTargets, spdlog::level::debug);
  std::thread worker(pipeline_worker,
                     WorkerInputs{queue, std::make_shared<std::atomic<bool>>(false),
                                  recognizer.value(), std::move(vad.value()), "en", app_, stats});
  for (std::size_t off = 0; off < speech.size(); off += 1600) {
    audio::AudioChunk block(speech.begin() + static_cast<std::ptrdiff_t>(off),
                            speech.begin() + static_cast<std::ptrdiff_t>(off + 1600));
    while (queue->try_push(block) == PushResult::Full) std::this_thread::sleep_for(2ms);
  }
  queue->close();
  worker.join();

  // 90 s in pieces of at most 30 s: at least three, each decoded and sent.
  EXPECT_GE(stats->segments.load(), 3u);
  EXPECT_LE(stats->max_segment.load(), kMaxSegmentSamples);
  EXPECT_GT(stats->max_segment.load(), kMaxSegmentSamples - 2 * kSampleRate);
  EXPECT_EQ(app_->events("asr-transcript").size(), stats->segments.load());
  // The speech after the last cut is still running when the input ends.
  EXPECT_EQ(logs.count("[asr.pipeline] speech started"), stats->segments.load() + 1);
  // The worker's buffer holds one segment and what came before it, never more.
  EXPECT_LE(stats->max_buffer.load(), kMaxSegmentSamples + kIdleBufferLimit + 1600);
}

TEST_F(Pipeline, SecondStartForTheSameLanguageKeepsTheWorker) {
  install_all();
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  std::shared_ptr<std::atomic<bool>> first_stop;
  {
    std::lock_guard lock(state_.pipeline->mu);
    first_stop = state_.pipeline->value->stop;
  }
  LogCapture logs(kTargets);
  ASSERT_TRUE(start_pipeline(app_, state_, "EN").ok());
  EXPECT_TRUE(logs.has("[asr.pipeline] start ignored (already running for en)"));
  {
    std::lock_guard lock(state_.pipeline->mu);
    EXPECT_EQ(state_.pipeline->value->stop, first_stop);
  }
  EXPECT_FALSE(first_stop->load());

  // Stop and start again: the cached recogniser serves, a new worker runs.
  stop_pipeline(state_.pipeline);
  EXPECT_TRUE(first_stop->load());
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  EXPECT_EQ(logs.count("[asr.recognizer]"), 0u);
  std::lock_guard lock(state_.pipeline->mu);
  EXPECT_NE(state_.pipeline->value->stop, first_stop);
}

TEST_F(Pipeline, StartRefusals) {
  EXPECT_EQ(start_pipeline(app_, state_, "de").error().text(), "language 'de' has no local model");
  EXPECT_EQ(start_pipeline(app_, state_, "en-US").error().text(),
            "local model for 'en' not downloaded");
  testing::install_test_model(data_);
  const fs::path vad = data_ / "asr-models" / "silero_vad.onnx";
  EXPECT_EQ(
      start_pipeline(app_, state_, "en").error().text(),
      "Silero VAD model missing at " + vad.string() + " \xE2\x80\x94 re-trigger model download");
  EXPECT_TRUE(state_.cache->recognizers.empty());

  // A folder of that name counts as present; the detector then cannot load
  // it, and from then on it counts as missing.
  fs::create_directories(vad);
  EXPECT_EQ(start_pipeline(app_, state_, "en").error().text(),
            "VoiceActivityDetector::create returned None: not a regular file");
  EXPECT_EQ(
      start_pipeline(app_, state_, "en").error().text(),
      "Silero VAD model missing at " + vad.string() + " \xE2\x80\x94 re-trigger model download");
  EXPECT_EQ(state_.cache->recognizers.size(), 1u);  // built before the detector failed
  std::lock_guard lock(state_.pipeline->mu);
  EXPECT_FALSE(state_.pipeline->value.has_value());
}

TEST_F(Pipeline, BrokenModelFailsUnderItsContext) {
  install_all();
  std::ofstream(data_ / "asr-models" / kEnglishModel.folder / "model.int8.onnx") << "not a model";
  LogCapture logs(kTargets);
  EXPECT_EQ(start_pipeline(app_, state_, "en").error().text(),
            "build recognizer for en: model.int8.onnx: not a well-formed ONNX model (at byte 1)");
  EXPECT_EQ(logs.count("[asr.recognizer] lang=en provider="), 1u);
  EXPECT_EQ(logs.count("[asr.recognizer] loaded"), 0u);
  EXPECT_TRUE(state_.cache->recognizers.empty());
}

// Files the speech library refuses by ending the process (or by dividing by
// zero, or exiting at the first decode): each start fails with the command's
// text, the program goes on, and good files still load afterwards.
TEST_F(Pipeline, FilesTheLibraryWouldDieOnAreRefused) {
  const fs::path bad(QV_ASR_TEST_MODEL_DIR "/bad");
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  const fs::path vad = data_ / "asr-models" / "silero_vad.onnx";
  const std::string kNoRecognizer = "build recognizer for en: ";
  const std::string kNoDetector = "VoiceActivityDetector::create returned None: ";
  struct Case {
    const char* name;
    fs::path target;      // the file replaced
    fs::path from;        // a generated file, or
    std::string content;  // this text
    std::string error;    // how the command's answer begins
    std::string reason;   // what it says after that
  } cases[] = {
      {"tokens are a web page",
       folder / "tokens.txt",
       {},
       "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n",
       kNoRecognizer,
       "tokens.txt line 1 is not a symbol and an id"},
      {"a token with two ids",
       folder / "tokens.txt",
       {},
       "<blk> 0\nhello 1 2\n",
       kNoRecognizer,
       "tokens.txt line 2"},
      {"no blank token",
       folder / "tokens.txt",
       {},
       "a 0\nb 1\n",
       kNoRecognizer,
       "tokens.txt names no blank symbol"},
      {"model without metadata",
       folder / "model.int8.onnx",
       bad / "no_metadata.onnx",
       {},
       kNoRecognizer,
       "model.int8.onnx: no model_type in the model's metadata"},
      {"model without vocab_size",
       folder / "model.int8.onnx",
       bad / "no_vocab_size.onnx",
       {},
       kNoRecognizer,
       "model.int8.onnx: no vocab_size in the model's metadata"},
      {"model without subsampling_factor",
       folder / "model.int8.onnx",
       bad / "no_subsampling_factor.onnx",
       {},
       kNoRecognizer,
       "no subsampling_factor"},
      {"subsampling factor 0",
       folder / "model.int8.onnx",
       bad / "zero_subsampling_factor.onnx",
       {},
       kNoRecognizer,
       "subsampling_factor \"0\" is not a positive whole number"},
      {"another model type",
       folder / "model.int8.onnx",
       bad / "other_model_type.onnx",
       {},
       kNoRecognizer,
       "model_type \"tdnn\" is not a NeMo CTC model"},
      {"another normalisation",
       folder / "model.int8.onnx",
       bad / "other_normalize_type.onnx",
       {},
       kNoRecognizer,
       "normalize_type \"all_features\" is not supported"},
      {"one input",
       folder / "model.int8.onnx",
       bad / "one_input.onnx",
       {},
       kNoRecognizer,
       "inputs (audio_signal) are not features"},
      {"voice model is the recogniser",
       vad,
       fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx",
       {},
       kNoDetector,
       "not a Silero voice-activity model: inputs (audio_signal, length)"},
      {"voice model with other names",
       vad,
       bad / "vad_other_names.onnx",
       {},
       kNoDetector,
       "not a Silero voice-activity model: inputs (input, state, rate)"},
      {"voice model with a float rate",
       vad,
       bad / "vad_float_rate.onnx",
       {},
       kNoDetector,
       "voice-activity input sr has element type 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_all();
    if (c.from.empty()) {
      std::ofstream(c.target, std::ios::binary | std::ios::trunc) << c.content;
    } else {
      fs::copy_file(c.from, c.target, fs::copy_options::overwrite_existing);
    }
    AsrState state;  // nothing cached from the case before
    LogCapture logs(kTargets);
    Status s = start_pipeline(app_, state, "en");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().substr(0, c.error.size()), c.error);
    EXPECT_NE(s.error().text().find(c.reason), std::string::npos) << s.error().text();
    EXPECT_EQ(logs.count("[asr.recognizer] cannot load "), 1u);
    std::lock_guard lock(state.pipeline->mu);
    EXPECT_FALSE(state.pipeline->value.has_value());
  }
  install_all();
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
}

// Files of the right shape whose graph or weights the runtime refuses: the
// start says why, and from then on the model counts as not downloaded (so
// the status asks for a download) until other files stand in its place.
TEST_F(Pipeline, ModelsTheRuntimeRefusesCountAsMissingUntilReplaced) {
  const fs::path unloadable(QV_ASR_TEST_MODEL_DIR "/unloadable");
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  const fs::path vad = data_ / "asr-models" / "silero_vad.onnx";
  const std::string missing_vad =
      "Silero VAD model missing at " + vad.string() + " \xE2\x80\x94 re-trigger model download";
  struct Case {
    const char* file;
    bool voice;
    std::string reason;  // what the runtime says, after the command's text
  } cases[] = {
      {"short_weight.onnx", false, "raw_data size (2 bytes)"},
      {"unknown_operator.onnx", false, "NoSuchOperator"},
      {"ir_version_99.onnx", false, "IR version"},
      {"opset_999.onnx", false, "opset"},
      {"vad_unknown_operator.onnx", true, "NoSuchOperator"},
      // The runtime quotes the node's name: it is shown escaped, and what
      // it says is no fault of the system.
      {"node_named_like_a_fault.onnx", false,
       R"(In Node, ("Too many open files\n[asr.recognizer] forged\x1b[2J", NoSuchOperator)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    install_all();
    fs::copy_file(unloadable / c.file, c.voice ? vad : folder / "model.int8.onnx",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(model_present(*app_, "en") && voice_model_present(*app_));  // the checks pass
    AsrState state;
    LogCapture logs(kTargets);
    Status s = start_pipeline(app_, state, "en");
    ASSERT_FALSE(s.ok());
    const std::string context =
        c.voice ? "VoiceActivityDetector::create returned None: " : "build recognizer for en: ";
    EXPECT_EQ(s.error().text().substr(0, context.size()), context) << s.error().text();
    EXPECT_NE(s.error().text().find(c.reason), std::string::npos) << s.error().text();
    EXPECT_EQ(logs.count("[asr.recognizer] the speech library cannot load "), 1u);
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.find_first_of(std::string("\n\x1b\0", 3)), std::string::npos) << line;
    }

    Json status = asr_status(*app_, state).value();
    EXPECT_EQ(status["models"][0]["downloaded"], c.voice);
    EXPECT_EQ(status["models"][0]["vad_downloaded"], !c.voice);
    EXPECT_EQ(start_pipeline(app_, state, "en").error().text(),
              c.voice ? missing_vad : "local model for 'en' not downloaded");
  }
  // Other files in place: present again, and they load.
  install_all();
  EXPECT_TRUE(model_present(*app_, "en") && voice_model_present(*app_));
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
}

// Faults of the system while the files are read or loaded: the start fails
// with the fault's reason, nothing is marked, the status still counts both
// models downloaded, and the next start works.
TEST_F(Pipeline, FaultsOfTheSystemCondemnNoFiles) {
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  const fs::path vad = data_ / "asr-models" / "silero_vad.onnx";
  // Each fault strikes once, at the first chance it gets.
  auto once = [](fs::path at, int err) {
    return [at, err, fired = std::make_shared<bool>(false)](const fs::path& file) {
      if (file != at || *fired) return 0;
      *fired = true;
      return err;
    };
  };
  auto throw_once = [](fs::path at, std::function<void()> raise) {
    return [at, raise, fired = std::make_shared<bool>(false)](const fs::path& target) {
      if (target != at || *fired) return;
      *fired = true;
      raise();
    };
  };
  struct Case {
    const char* name;
    testing::LoadFaults faults;
    std::string error;
  } cases[] = {
      {"EMFILE opening the model",
       {once(folder / "model.int8.onnx", EMFILE), {}, {}},
       "build recognizer for en: model.int8.onnx: Too many open files"},
      {"EIO reading the tokens",
       {{}, once(folder / "tokens.txt", EIO), {}},
       "build recognizer for en: tokens.txt: Input/output error"},
      {"EACCES opening the voice-activity model",
       {once(vad, EACCES), {}, {}},
       "VoiceActivityDetector::create returned None: silero_vad.onnx: Permission denied"},
      {"the library out of memory",
       {{}, {}, throw_once(folder, [] { throw std::bad_alloc(); })},
       "build recognizer for en: out of memory (std::bad_alloc)"},
      {"the library without a thread",
       {{},
        {},
        throw_once(
            folder,
            [] { throw std::system_error(EAGAIN, std::generic_category(), "pthread_create"); })},
       "build recognizer for en: pthread_create: Resource temporarily unavailable"},
      // What the runtime says when it gets no thread or no memory, as a
      // process under a low address-space limit (ulimit -v) sees it.
      {"the runtime without a thread",
       {{},
        {},
        throw_once(folder,
                   [] { throw std::runtime_error(std::string(kRuntimeThreadFault) + "\n"); })},
       "build recognizer for en: " + std::string(kRuntimeThreadFault)},
      {"the runtime out of memory",
       {{},
        {},
        throw_once(vad,
                   [vad] {
                     throw std::runtime_error("Load model from " + vad.string() +
                                              " failed:std::bad_alloc");
                   })},
       "VoiceActivityDetector::create returned None: Load model from " + vad.string() +
           " failed:std::bad_alloc"},
      // The runtime could not open the file it was given.
      {"the runtime without a descriptor",
       {{},
        {},
        throw_once(folder,
                   [folder] {
                     throw std::runtime_error("Load model from " +
                                              (folder / "model.int8.onnx").string() +
                                              " failed:system error number 24");
                   })},
       "build recognizer for en: Load model from " + (folder / "model.int8.onnx").string() +
           " failed:system error number 24"},
      {"the detector out of memory",
       {{}, {}, throw_once(vad, [] { throw std::bad_alloc(); })},
       "VoiceActivityDetector::create returned None: out of memory (std::bad_alloc)"},
  };
  const bool capable = check_capability(*app_).capable;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_all();
    AsrState state;
    asr_set_mode(state, AsrMode::Auto);
    testing::set_load_faults(c.faults);
    Status s = start_pipeline(app_, state, "en");
    testing::set_load_faults({});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);

    Json status = asr_status(*app_, state).value();
    EXPECT_EQ(status["models"][0]["downloaded"], true);
    EXPECT_EQ(status["models"][0]["vad_downloaded"], true);
    EXPECT_EQ(asr_select_path(*app_, state, "en").value(), capable ? "local" : "cloud");
    EXPECT_TRUE(start_pipeline(app_, state, "en").ok());
    stop_pipeline(state.pipeline);
  }
}

// The library takes its token table from the bytes that were checked, not
// from the file, and reads it where no other thread can take the last
// descriptor: a token file changed or gone between the checks and the
// library's read, or a descriptor table filled meanwhile, would each have
// made the library end the process. The recogniser loads and recognises.
TEST_F(Pipeline, TheLibraryGetsTheTokenTableThatWasChecked) {
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  const fs::path tokens = folder / "tokens.txt";
  const std::vector<float> speech = testing::synthesize_speech("Hello there.", 0.5, 0.5);
  ASSERT_FALSE(speech.empty());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> taken;  // the descriptors that fill the table
  struct Case {
    const char* name;
    std::function<void()> during_load;
  } cases[] = {
      {"a web page in place of the token file",
       [&] { std::ofstream(tokens, std::ios::trunc) << "<!DOCTYPE html>\n<html></html>\n"; }},
      {"the token file gone", [&] { fs::remove(tokens); }},
      {"no descriptor left",
       [&] {
         rlimit low = limit;  // a low limit fills quickly
         low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
         ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
         for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
         ASSERT_EQ(errno, EMFILE);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_all();
    testing::set_load_faults({{}, {}, [&c](const fs::path&) { c.during_load(); }});
    auto built = build_recognizer("en", folder, 2);
    testing::set_load_faults({});
    for (int fd : taken) ::close(fd);
    taken.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(built.ok()) << built.error().text();
    auto text = built.value()->decode(speech.data(), speech.size());
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(trim_white_space(text.value()), "hello");
  }
}

// A refusal is believed only when the same files are refused again: one
// that does not come back (the library failed to read what was there, or
// other files were put in place during the load) marks nothing.
TEST_F(Pipeline, RefusalsThatDoNotRepeatCondemnNoFiles) {
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  const fs::path unloadable(QV_ASR_TEST_MODEL_DIR "/unloadable");
  const fs::path good(QV_ASR_TEST_MODEL_DIR "/model.int8.onnx");
  // Puts other files in place, as a download does: a new file renamed over.
  auto replace_model = [folder](const fs::path& from) {
    fs::copy_file(from, folder / "model.next", fs::copy_options::overwrite_existing);
    fs::rename(folder / "model.next", folder / "model.int8.onnx");
  };
  struct Case {
    const char* name;
    fs::path installed;                // the model at the start
    std::function<void()> first_load;  // what happens during the first load
    bool starts;
  } cases[] = {
      {"the library fails once on good files", good,
       [] { throw std::runtime_error("Load model from memory failed: Protobuf parsing failed"); },
       true},
      {"good files put in place of refused ones", unloadable / "unknown_operator.onnx",
       [&] { replace_model(good); }, true},
      {"other refused files put in place", unloadable / "unknown_operator.onnx",
       [&] { replace_model(unloadable / "short_weight.onnx"); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_all();
    fs::copy_file(c.installed, folder / "model.int8.onnx", fs::copy_options::overwrite_existing);
    AsrState state;
    testing::set_load_faults({{}, {}, [&c, fired = std::make_shared<bool>(false)](const fs::path&) {
                                if (std::exchange(*fired, true)) return;
                                c.first_load();
                              }});
    Status s = start_pipeline(app_, state, "en");
    testing::set_load_faults({});
    EXPECT_EQ(s.ok(), c.starts) << (s.ok() ? "" : s.error().text());
    EXPECT_TRUE(model_present(*app_, "en"));
    stop_pipeline(state.pipeline);
    if (!c.starts) {
      // Now the same files are refused twice: they are condemned.
      EXPECT_FALSE(start_pipeline(app_, state, "en").ok());
      EXPECT_FALSE(model_present(*app_, "en"));
    }
  }
}

// A FIFO (or any file that is not a regular one) at a model's path is never
// opened for a read that would wait for a writer: the start answers, and so
// does the stop after it.
TEST_F(Pipeline, FilesThatAreNotRegularFilesBlockNothing) {
  const fs::path folder = data_ / "asr-models" / kEnglishModel.folder;
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {data_ / "asr-models" / "silero_vad.onnx",
       "VoiceActivityDetector::create returned None: not a regular file"},
      {folder / "model.int8.onnx", "local model for 'en' not downloaded"},
      {folder / "tokens.txt", "local model for 'en' not downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    install_all();
    fs::remove(c.path);
    ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
    AsrState state;
    auto started =
        std::async(std::launch::async, [&] { return start_pipeline(app_, state, "en"); });
    if (started.wait_for(60s) != std::future_status::ready) {
      // Let the blocked reader go, so the test ends.
      const int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the start waits on the FIFO";
    }
    Status s = started.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);
    stop_pipeline(state.pipeline);
    fs::remove(c.path);
  }
}

// A decode that fails (here: the model answers an id that the token file
// does not name) is logged with its reason; the worker goes on.
TEST_F(Pipeline, FailedDecodeIsLoggedWithItsReason) {
  testing::install_silero_model(data_);
  const fs::path tokens = data_ / "blank-only-tokens.txt";
  std::ofstream(tokens) << "<blk> 0\n";
  auto recognizer =
      load_recognizer(fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx", tokens, 2, "cpu");
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().text();
  auto vad = make_voice_detector((data_ / "asr-models" / "silero_vad.onnx").string());
  ASSERT_TRUE(vad.ok());
  std::vector<float> audio = testing::synthesize_speech("Hello there.", 1, 2);
  ASSERT_FALSE(audio.empty());

  LogCapture logs(kTargets);
  auto queue = std::make_shared<BoundedQueue<audio::AudioChunk>>(audio.size() / 1600 + 1);
  for (std::size_t off = 0; off < audio.size(); off += 1600) {
    const auto end = std::min(audio.size(), off + 1600);
    ASSERT_EQ(queue->try_push(audio::AudioChunk(audio.begin() + static_cast<std::ptrdiff_t>(off),
                                                audio.begin() + static_cast<std::ptrdiff_t>(end))),
              PushResult::Ok);
  }
  queue->close();
  pipeline_worker(WorkerInputs{queue, std::make_shared<std::atomic<bool>>(false),
                               recognizer.value(), std::move(vad.value()), "en", app_, nullptr});
  EXPECT_TRUE(app_->events("asr-transcript").empty());
  const auto lines = logs.lines();
  std::size_t warned = 0;
  for (const auto& line : lines) {
    if (line.rfind("warning|[asr.pipeline] decoding ", 0) == 0 &&
        line.find(" failed: the speech library failed: ") != std::string::npos) {
      ++warned;
    }
  }
  EXPECT_EQ(warned, 1u) << ::testing::PrintToString(lines);
}

// A provider the library was not built for would end the process.
TEST_F(Pipeline, ProvidersTheLibraryWouldDieOnAreRefused) {
  install_all();
  for (const char* provider : {"qnn", "rknn", "ascend", "trt", " TRT ", "cpu:", "cpu:/nowhere"}) {
    SCOPED_TRACE(provider);
    ::setenv("QUORVEL_ASR_PROVIDER", provider, 1);
    AsrState state;
    EXPECT_EQ(start_pipeline(app_, state, "en").error().text(),
              fmt::format("build recognizer for en: provider \"{}\" is not available", provider));
  }
  ::unsetenv("QUORVEL_ASR_PROVIDER");
  EXPECT_TRUE(start_pipeline(app_, state_, "en").ok());
}

TEST_F(Pipeline, StopDuringAnUtteranceEmitsNothingForIt) {
  install_all();
  std::vector<float> speech = testing::synthesize_speech("Tell me about your last project.", 1, 0);
  ASSERT_FALSE(speech.empty());
  LogCapture logs(kTargets, spdlog::level::debug);
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  feed(speech);
  for (int i = 0; i < 200 && logs.count("[asr.pipeline] speech started") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(logs.count("[asr.pipeline] speech started"), 1u);
  stop_pipeline(state_.pipeline);
  EXPECT_TRUE(app_->events("asr-transcript").empty());
  EXPECT_TRUE(logs.has("[asr.pipeline] worker exited"));
  auto texts = logs.texts();
  EXPECT_EQ(texts.back(), "[asr.pipeline] stopped");
}

TEST_F(Pipeline, FailedEmissionIsLoggedAndTheWorkerGoesOn) {
  install_all();
  std::vector<float> audio = testing::synthesize_speech("Hello there.", 1, 2);
  std::vector<float> again = testing::synthesize_speech("Hello again.", 0, 2);
  ASSERT_FALSE(audio.empty());
  audio.insert(audio.end(), again.begin(), again.end());
  app_->fail_emit = true;
  LogCapture logs(kTargets);
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  feed(audio);
  for (int i = 0; i < 500 && logs.count("[asr.pipeline] emit transcript failed") < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  stop_pipeline(state_.pipeline);
  EXPECT_EQ(logs.count("[asr.pipeline] emit transcript failed: emit failed"), 2u);
  EXPECT_EQ(logs.count("[asr.pipeline] decoded "), 2u);
}

TEST_F(Pipeline, DroppedHandleLetsTheWorkerRunDown) {
  install_all();
  LogCapture logs(kTargets);
  ASSERT_TRUE(start_pipeline(app_, state_, "en").ok());
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard lock(state_.pipeline->mu);
    stop = state_.pipeline->value->stop;
    state_.pipeline->value.reset();  // released without the stop routine
  }
  for (int i = 0; i < 300 && !logs.has("[asr.pipeline] worker exited"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logs.has("[asr.pipeline] worker exited"));
  std::this_thread::sleep_for(50ms);  // the detached thread returns from its last log call
  EXPECT_FALSE(logs.has("[asr.pipeline] stopped"));
  EXPECT_FALSE(stop->load());
}

TEST_F(Pipeline, StopWithNothingRunningLogsNothing) {
  LogCapture logs(kTargets);
  stop_pipeline(state_.pipeline);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace qv::asr
