#include "asr/recognizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/model_check.h"
#include "asr/sherpa_capi.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/utf8.h"

namespace qv::asr {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto lg = log::target("quorvel_desktop_lib::asr::recognizer");
  return lg;
}

constexpr const char* kNoDetector = "VoiceActivityDetector::create returned None";

}  // namespace

Recognizer::~Recognizer() {
  if (handle_ != nullptr) SherpaOnnxDestroyOfflineRecognizer(handle_);
}

Result<std::string> Recognizer::decode(const float* samples, std::size_t count) const {
  try {
    return decode_unguarded(samples, count);
  } catch (const std::exception& e) {
    // The library throws through its C interface, for instance when the
    // model answers an id that the token file does not name.
    return Error(fmt::format("the speech library failed: {}", e.what()));
  } catch (...) {
    return Error("the speech library failed");
  }
}

Result<std::string> Recognizer::decode_unguarded(const float* samples, std::size_t count) const {
  struct StreamDeleter {
    void operator()(const SherpaOnnxOfflineStream* p) const { SherpaOnnxDestroyOfflineStream(p); }
  };
  struct JsonDeleter {
    void operator()(const char* p) const { SherpaOnnxDestroyOfflineStreamResultJson(p); }
  };
  std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter> stream(
      SherpaOnnxCreateOfflineStream(handle_));
  if (!stream) return Error("no stream");
  SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples, static_cast<int32_t>(count));
  SherpaOnnxDecodeOfflineStream(handle_, stream.get());
  std::unique_ptr<const char, JsonDeleter> json(
      SherpaOnnxGetOfflineStreamResultAsJson(stream.get()));
  if (!json) return Error("no result");
  Json parsed = Json::parse(json.get(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Error("the result is not a JSON object");
  auto it = parsed.find("text");
  if (it == parsed.end() || !it->is_string()) return Error("the result has no text");
  return it->get<std::string>();
}

VoiceDetector::~VoiceDetector() {
  if (handle_ != nullptr) SherpaOnnxDestroyVoiceActivityDetector(handle_);
}

void VoiceDetector::accept(const float* samples, int count) {
  SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_, samples, count);
}

bool VoiceDetector::detected() const {
  return SherpaOnnxVoiceActivityDetectorDetected(handle_) != 0;
}

void VoiceDetector::flush() { SherpaOnnxVoiceActivityDetectorFlush(handle_); }

bool VoiceDetector::empty() const { return SherpaOnnxVoiceActivityDetectorEmpty(handle_) != 0; }

std::optional<std::vector<float>> VoiceDetector::pop_front() {
  const SherpaOnnxSpeechSegment* seg = SherpaOnnxVoiceActivityDetectorFront(handle_);
  if (seg == nullptr) return std::nullopt;
  std::vector<float> samples;
  if (seg->samples != nullptr && seg->n > 0) samples.assign(seg->samples, seg->samples + seg->n);
  SherpaOnnxDestroySpeechSegment(seg);
  SherpaOnnxVoiceActivityDetectorPop(handle_);
  return samples;
}

int recognizer_thread_count(std::uint32_t logical_processors) {
  return static_cast<int>(std::clamp<std::uint32_t>(logical_processors / 2, 2, 8));
}

std::string provider_from_env() {
  const char* value = std::getenv("QUORVEL_ASR_PROVIDER");
  if (value == nullptr) return "cpu";
  std::string text(value);
  if (!is_valid_utf8(text)) return "cpu";
  return text;
}

namespace {

std::mutex& faults_mu() {
  static std::mutex mu;
  return mu;
}

LoadFaults& faults_slot() {
  static LoadFaults faults;
  return faults;
}

LoadFaults current_faults() {
  std::lock_guard lock(faults_mu());
  return faults_slot();
}

void run_during_load(const fs::path& target) {
  if (auto during = current_faults().during_load) during(target);
}

// What an attempt to load model files came to.
enum class Judge { None, System, Checks, Library };

template <class T>
struct Attempt {
  Result<T> result = Error("not attempted");
  Judge refused_by = Judge::None;  // None when loaded
  FileIdentity identity;           // what lay at the path before the attempt
};

// Reads every byte of the files, as the library will, so that a fault of the
// system shows as the system's error and not as a verdict on the bytes.
// Anything but a regular file is left to the checks, which refuse it without
// waiting on it.
std::optional<Error> read_through(const std::vector<fs::path>& files) {
  const LoadFaults faults = current_faults();
  std::vector<char> buffer(1 << 20);
  for (const fs::path& file : files) {
    const std::string name = utf8_lossy(file.filename().string());
    auto failed = [&](int err) { return Error(fmt::format("{}: {}", name, std::strerror(err))); };
    int err = faults.open_error ? faults.open_error(file) : 0;
    int fd = -1;
    if (err == 0) {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) err = errno;
    }
    if (err != 0) return failed(err);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) continue;
    if (int injected = faults.read_error ? faults.read_error(file) : 0; injected != 0) {
      return failed(injected);
    }
    for (off_t off = 0;;) {
      const ssize_t r = ::pread(fd, buffer.data(), buffer.size(), off);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return failed(errno);
      if (r == 0) break;
      off += r;
    }
  }
  return std::nullopt;
}

// Texts of the runtime's own exceptions when memory, threads or files ran out.
bool names_a_system_fault(std::string_view what) {
  static constexpr std::array<std::string_view, 8> kMarks = {"bad_alloc",
                                                             "bad allocation",
                                                             "Failed to allocate",
                                                             "Cannot allocate memory",
                                                             "Resource temporarily unavailable",
                                                             "pthread_create",
                                                             "Too many open files",
                                                             "Input/output error"};
  return std::any_of(kMarks.begin(), kMarks.end(),
                     [&](std::string_view m) { return what.find(m) != std::string_view::npos; });
}

// The library's failures without a reason: an errno that only the system
// sets (the library reports its own refusals by throwing).
bool errno_names_a_system_fault(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case EAGAIN:
    case EACCES:
      return true;
    default:
      return false;
  }
}

// Runs the library's create call and sorts its failure: the system's (out of
// memory, no thread, no file descriptor) or a refusal of the files.
template <class T, class Create>
Attempt<T> library_load(const fs::path& target, Create create, const char* no_result) {
  Attempt<T> a;
  std::optional<Error> failed;
  bool system = false;
  try {
    run_during_load(target);
    errno = 0;
    if (T made = create()) {
      a.result = std::move(made);
      return a;
    }
    const int err = errno;
    system = errno_names_a_system_fault(err);
    failed = system ? Error(std::strerror(err)) : Error(no_result);
  } catch (const std::bad_alloc& e) {
    failed = Error(fmt::format("out of memory ({})", e.what()));
    system = true;
  } catch (const std::system_error& e) {
    failed = Error(utf8_lossy(e.what()));
    system = true;
  } catch (const std::exception& e) {
    // The library reports the runtime's refusals (weights it cannot take, an
    // operator it does not know) by throwing through its C interface.
    failed = Error(utf8_lossy(e.what()));
    system = names_a_system_fault(e.what());
  } catch (...) {
    failed = Error(no_result);
  }
  a.result = std::move(*failed);
  a.refused_by = system ? Judge::System : Judge::Library;
  return a;
}

template <class T>
Attempt<T> failed_attempt(Error e, Judge by) {
  Attempt<T> a;
  a.result = std::move(e);
  a.refused_by = by;
  return a;
}

// One attempt, and a second one when the files were refused: a refusal may
// come from a fault that passed (a read of the checks failing, the library
// not getting what it asked of the system). Files refused twice by the same
// judge, unchanged from before the first attempt to after the second, are
// marked with the identity they had before they were read.
template <class T, class Run>
Attempt<T> judge_files(const fs::path& target, Run run) {
  Attempt<T> first = run();
  if (first.result.ok() || first.refused_by == Judge::System) return first;
  Attempt<T> second = run();
  if (second.result.ok() || second.refused_by == Judge::System) return second;
  if (second.refused_by == first.refused_by && second.identity == first.identity &&
      identity_of(target) == first.identity) {
    mark_unusable(target, std::move(first.identity));
  }
  return second;
}

using RecognizerPtr = std::shared_ptr<Recognizer>;

Attempt<RecognizerPtr> load_recognizer_sorted(const fs::path& model_file,
                                              const fs::path& tokens_file, int threads,
                                              const std::string& provider) {
  // Paths go to the library as the bytes they are: a folder whose name is
  // not UTF-8 must still open.
  const std::string model = model_file.string();
  const std::string tokens = tokens_file.string();

  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof(config));
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = 80;
  config.model_config.nemo_ctc.model = model.c_str();
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = threads;
  config.model_config.debug = 0;
  config.model_config.provider = provider.c_str();
  config.max_active_paths = 4;
  config.lm_config.scale = 1.0f;

  return library_load<RecognizerPtr>(
      model_file.parent_path(),
      [&]() -> RecognizerPtr {
        const SherpaOnnxOfflineRecognizer* handle = SherpaOnnxCreateOfflineRecognizer(&config);
        if (handle == nullptr) return nullptr;
        return std::make_shared<Recognizer>(handle);
      },
      "OfflineRecognizer::create returned None");
}

}  // namespace

void set_load_faults_for_testing(LoadFaults faults) {
  std::lock_guard lock(faults_mu());
  faults_slot() = std::move(faults);
}

Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& tokens_file,
                                                    int threads, const std::string& provider) {
  return load_recognizer_sorted(model_file, tokens_file, threads, provider).result;
}

Result<std::shared_ptr<Recognizer>> build_recognizer(const std::string& code,
                                                     const std::filesystem::path& model_folder,
                                                     int threads) {
  // The reason follows the context, so the page can say what went wrong.
  auto fail = [&](const Error& inner) {
    return Error(fmt::format("build recognizer for {}: {}", code, inner.chain()));
  };
  const auto started = std::chrono::steady_clock::now();
  const std::string provider = provider_from_env();
  logger()->info("[asr.recognizer] lang={} provider={} threads={}", code, provider, threads);
  const ModelSpec* spec = find_model(code);
  if (code != kEnglishModel.code || spec == nullptr) {
    return Error::wrap(fmt::format("build recognizer for {}", code),
                       Error(fmt::format("unsupported lang: {}", code)));
  }

  // The library ends the process on a provider or model files it does not
  // accept; they are refused here instead.
  if (Status usable = check_provider(provider); !usable.ok()) {
    logger()->warn("[asr.recognizer] cannot use provider: {}", usable.error().chain());
    return fail(usable.error());
  }

  const fs::path model = model_folder / spec->model_file;
  const fs::path tokens = model_folder / spec->tokens_file;
  Attempt<RecognizerPtr> loaded = judge_files<RecognizerPtr>(model_folder, [&] {
    FileIdentity before = identity_of(model_folder);
    Attempt<RecognizerPtr> a;
    if (auto fault = read_through({model, tokens})) {
      a = failed_attempt<RecognizerPtr>(std::move(*fault), Judge::System);
    } else if (Status usable = check_recognizer_files(model_folder, *spec); !usable.ok()) {
      a = failed_attempt<RecognizerPtr>(usable.error(), Judge::Checks);
    } else {
      a = load_recognizer_sorted(model, tokens, threads, provider);
    }
    a.identity = std::move(before);
    return a;
  });

  const std::string shown = utf8_lossy(model_folder.string());
  switch (loaded.refused_by) {
    case Judge::None:
      break;
    case Judge::System:
      logger()->warn("[asr.recognizer] {} stays: loading it failed for a reason of the system: {}",
                     shown, loaded.result.error().chain());
      return fail(loaded.result.error());
    case Judge::Checks:
      logger()->warn("[asr.recognizer] cannot load {}: {}", shown, loaded.result.error().chain());
      return fail(loaded.result.error());
    case Judge::Library:
      logger()->warn("[asr.recognizer] the speech library cannot load {}: {}", shown,
                     loaded.result.error().text());
      return fail(loaded.result.error());
  }

  const float seconds =
      std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  logger()->info("[asr.recognizer] loaded {} in {:.2f}s ({})", code, seconds, shown);
  return loaded.result;
}

Result<std::unique_ptr<VoiceDetector>> make_voice_detector(const std::string& vad_model_path) {
  using DetectorPtr = std::unique_ptr<VoiceDetector>;
  auto fail = [](const Error& inner) {
    return Error(fmt::format("{}: {}", kNoDetector, inner.chain()));
  };
  const std::string& model = vad_model_path;
  SherpaOnnxVadModelConfig config;
  std::memset(&config, 0, sizeof(config));
  config.silero_vad.model = model.c_str();
  config.silero_vad.threshold = 0.5f;
  config.silero_vad.min_silence_duration = 1.0f;
  config.silero_vad.min_speech_duration = kVadMinSpeechSeconds;
  config.silero_vad.window_size = kVadWindow;
  config.silero_vad.max_speech_duration = 30.0f;
  config.sample_rate = kSampleRate;
  config.num_threads = 0;
  config.debug = 0;

  const fs::path path(vad_model_path);
  Attempt<DetectorPtr> made = judge_files<DetectorPtr>(path, [&] {
    FileIdentity before = identity_of(path);
    Attempt<DetectorPtr> a;
    if (auto fault = read_through({path})) {
      a = failed_attempt<DetectorPtr>(std::move(*fault), Judge::System);
    } else if (Status usable = check_voice_model_file(path); !usable.ok()) {
      a = failed_attempt<DetectorPtr>(usable.error(), Judge::Checks);
    } else {
      a = library_load<DetectorPtr>(
          path,
          [&]() -> DetectorPtr {
            const SherpaOnnxVoiceActivityDetector* handle =
                SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds);
            if (handle == nullptr) return nullptr;
            return std::make_unique<VoiceDetector>(handle);
          },
          kNoDetector);
    }
    a.identity = std::move(before);
    return a;
  });

  const std::string shown = utf8_lossy(vad_model_path);
  switch (made.refused_by) {
    case Judge::None:
      return std::move(made.result.value());
    case Judge::System:
      logger()->warn(
          "[asr.recognizer] the voice-activity model {} stays: loading it failed for a reason of "
          "the system: {}",
          shown, made.result.error().chain());
      return fail(made.result.error());
    case Judge::Checks:
      logger()->warn("[asr.recognizer] cannot load the voice-activity model {}: {}", shown,
                     made.result.error().chain());
      return fail(made.result.error());
    case Judge::Library:
      logger()->warn(
          "[asr.recognizer] the speech library cannot load the voice-activity model {}: {}", shown,
          made.result.error().text());
      // A detector the library gave without a reason keeps the bare text.
      if (made.result.error().text() == kNoDetector) return Error(kNoDetector);
      return fail(made.result.error());
  }
  return Error(kNoDetector);
}

}  // namespace qv::asr
