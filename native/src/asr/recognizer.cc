#include "asr/recognizer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/load_fault.h"
#include "asr/load_seam.h"
#include "asr/model_check.h"
#include "asr/sherpa_capi.h"
#include "asr/shown_text.h"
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

// What an attempt to load model files came to.
enum class Judge { None, System, Checks, Library };

template <class T>
struct Attempt {
  Result<T> result = Error("not attempted");
  Judge refused_by = Judge::None;  // None when loaded
  FileIdentity identity;           // what lay at the path before the attempt
};

template <class T>
Attempt<T> failed_attempt(Error e, Judge by) {
  Attempt<T> a;
  a.result = std::move(e);
  a.refused_by = by;
  return a;
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A model file as this code read it: open, and read through once.
struct FileRead {
  std::optional<Error> fault;    // a fault of the system
  std::optional<Error> refused;  // not a file the checks take
  Descriptor fd;
  std::uint64_t size = 0;
  std::string bytes;  // the content, when asked to keep it
};

// Opens the file once and reads every byte, as the library will, so that a
// fault of the system shows as the system's error and not as a verdict on
// the bytes; the checks then read the same open file. Anything but a regular
// file is refused without waiting on it. With `keep_up_to`, the content is
// kept (a larger file is refused).
FileRead read_through(const fs::path& file, std::optional<std::uint64_t> keep_up_to) {
  FileRead out;
  const std::string name = utf8_lossy(file.filename().string());
  auto fault = [&](int err) {
    out.fault = Error(fmt::format("{}: {}", name, std::strerror(err)));
    return std::move(out);
  };
  int err = seam::open_error ? seam::open_error(file) : 0;
  if (err == 0) {
    out.fd = Descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (out.fd.get() < 0) err = errno;
  }
  if (err != 0) return fault(err);
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return fault(errno);
  if (!S_ISREG(st.st_mode)) {
    out.refused = Error(keep_up_to ? fmt::format("{}: not a regular file", name)
                                   : std::string("not a regular file"));
    return out;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (keep_up_to && out.size > *keep_up_to) {
    out.refused = Error(fmt::format("{} is larger than {} bytes", name, *keep_up_to));
    return out;
  }
  if (int injected = seam::read_error ? seam::read_error(file) : 0; injected != 0) {
    return fault(injected);
  }
  std::vector<char> buffer(1 << 20);
  for (off_t off = 0;;) {
    const ssize_t r = ::pread(out.fd.get(), buffer.data(), buffer.size(), off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fault(errno);
    if (r == 0) break;
    off += r;
    if (keep_up_to) {
      // The file may have grown since it was measured.
      if (static_cast<std::uint64_t>(off) > *keep_up_to) {
        out.refused = Error(fmt::format("{} is larger than {} bytes", name, *keep_up_to));
        return out;
      }
      out.bytes.append(buffer.data(), static_cast<std::size_t>(r));
    }
  }
  return out;
}

// The checked bytes of the token file in a sealed in-memory file of this
// process, which the library opens through /proc. The library's offline
// recogniser takes its token table only from a path, and it ends the whole
// process when what it reads there holds no blank symbol (an open that
// fails reads as an empty table); from this copy it reads exactly the bytes
// that were checked: no change on disk and no fault of the disk comes
// between. The seals keep the content as it was written.
class SealedCopy {
 public:
  static Result<SealedCopy> of(std::string_view name, std::string_view bytes) {
    SealedCopy copy;
    copy.fd_ =
        Descriptor(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    auto failed = [&] { return Error(fmt::format("{}: {}", name, std::strerror(errno))); };
    if (copy.fd_.get() < 0) return failed();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(copy.fd_.get(), bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed();
      done += static_cast<std::size_t>(w);
    }
    if (::fcntl(copy.fd_.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      return failed();
    }
    return copy;
  }
  int fd() const { return fd_.get(); }
  // The path of the copy for the calling thread.
  std::string path() const { return fmt::format("/proc/thread-self/fd/{}", fd_.get()); }

 private:
  Descriptor fd_;
};

// Closes every descriptor of the calling thread's table from 3 on but `keep`.
void close_all_but(int keep) {
  auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    // Without close_range (Linux before 5.9): one by one, up to the limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const auto end =
        static_cast<unsigned>(std::min<rlim_t>(last, std::min<rlim_t>(limit.rlim_cur, 1u << 20)));
    for (unsigned fd = first; fd <= end && fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep >= 3) {
    close_from_to(3, static_cast<unsigned>(keep) - 1);
    close_from_to(static_cast<unsigned>(keep) + 1, ~0u);
  } else {
    close_from_to(3, ~0u);
  }
}

// Runs the library's create call on a thread of its own whose descriptor
// table is its own: a copy of the process's, emptied but for the standard
// streams and `keep`. The descriptors other threads take meanwhile do not
// count against it, so the library's opens during the load cannot fail for
// want of a descriptor (which, for the token table, would end the process),
// and the threads the runtime starts there hold no other descriptor of the
// process open. Where the system refuses a table of its own, the call runs
// on the shared one. The call's errno comes back in `err`; what it throws is
// thrown here.
template <class T, class Create>
T create_with_own_descriptors(Create& create, int keep, int& err) {
  T made{};
  std::exception_ptr thrown;
  std::thread loader([&] {
    if (::unshare(CLONE_FILES) == 0) close_all_but(keep);
    errno = 0;
    try {
      made = create();
      err = errno;
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  loader.join();
  if (thrown) std::rethrow_exception(thrown);
  return made;
}

// Runs the library's create call and sorts its failure: the system's (out of
// memory, no thread, no file descriptor, the disk) or a refusal of the files.
// `model` is the file's path as the library gets it.
template <class T, class Create>
Attempt<T> library_load(const fs::path& target, const std::string& model, int keep, Create create,
                        const char* no_result) {
  Attempt<T> a;
  std::exception_ptr thrown;
  int err = 0;
  try {
    if (seam::during_load) seam::during_load(target);
    if (T made = create_with_own_descriptors<T>(create, keep, err)) {
      a.result = std::move(made);
      return a;
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    LoadFailure failure = judge_load_failure(thrown, model, no_result);
    a.result = Error(std::move(failure.reason));
    a.refused_by = failure.system ? Judge::System : Judge::Library;
    return a;
  }
  // No object and no reason: an errno that only the system sets tells a
  // fault of the system.
  const bool system = errno_names_a_system_fault(err);
  a.result = system ? Error(std::strerror(err)) : Error(no_result);
  a.refused_by = system ? Judge::System : Judge::Library;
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

// The library's recogniser over a model file and the bytes of its token
// table.
Attempt<RecognizerPtr> load_recognizer_sorted(const fs::path& model_file, std::string_view tokens,
                                              const std::string& tokens_name, int threads,
                                              const std::string& provider) {
  auto copy = SealedCopy::of(tokens_name, tokens);
  if (!copy.ok()) return failed_attempt<RecognizerPtr>(copy.take_error(), Judge::System);
  // Paths go to the library as the bytes they are: a folder whose name is
  // not UTF-8 must still open.
  const std::string model = model_file.string();
  return library_load<RecognizerPtr>(
      model_file.parent_path(), model, copy.value().fd(),
      [&]() -> RecognizerPtr {
        const std::string tokens_path = copy.value().path();
        // Without /proc the library would find no token file and give no
        // recogniser, which would read as a refusal of the files.
        struct stat st {};
        if (::stat(tokens_path.c_str(), &st) != 0) {
          throw std::system_error(
              errno, std::generic_category(),
              fmt::format("{} cannot be handed to the speech library through {}", tokens_name,
                          tokens_path));
        }
        SherpaOnnxOfflineRecognizerConfig config;
        std::memset(&config, 0, sizeof(config));
        config.feat_config.sample_rate = kSampleRate;
        config.feat_config.feature_dim = 80;
        config.model_config.nemo_ctc.model = model.c_str();
        config.model_config.tokens = tokens_path.c_str();
        config.model_config.num_threads = threads;
        config.model_config.debug = 0;
        config.model_config.provider = provider.c_str();
        config.max_active_paths = 4;
        config.lm_config.scale = 1.0f;
        const SherpaOnnxOfflineRecognizer* handle = SherpaOnnxCreateOfflineRecognizer(&config);
        if (handle == nullptr) return nullptr;
        return std::make_shared<Recognizer>(handle);
      },
      "OfflineRecognizer::create returned None");
}

}  // namespace

Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& tokens_file,
                                                    int threads, const std::string& provider) {
  FileRead tokens = read_through(tokens_file, kMaxTokensBytes);
  if (tokens.fault) return std::move(*tokens.fault);
  if (tokens.refused) return std::move(*tokens.refused);
  return load_recognizer_sorted(model_file, tokens.bytes, tokens_file.filename().string(), threads,
                                provider)
      .result;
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
    Attempt<RecognizerPtr> a = [&] {
      FileRead model_read = read_through(model, std::nullopt);
      if (model_read.fault) return failed_attempt<RecognizerPtr>(*model_read.fault, Judge::System);
      FileRead tokens_read = read_through(tokens, kMaxTokensBytes);
      if (tokens_read.fault)
        return failed_attempt<RecognizerPtr>(*tokens_read.fault, Judge::System);
      if (model_read.refused) {
        return failed_attempt<RecognizerPtr>(
            Error::wrap(std::string(spec->model_file), *model_read.refused), Judge::Checks);
      }
      auto summary = read_onnx_summary_fd(model_read.fd.get(), model_read.size);
      if (!summary.ok()) {
        return failed_attempt<RecognizerPtr>(
            Error::wrap(std::string(spec->model_file), summary.take_error()), Judge::Checks);
      }
      if (Status usable = check_recognizer_summary(summary.value(), *spec); !usable.ok()) {
        return failed_attempt<RecognizerPtr>(usable.error(), Judge::Checks);
      }
      if (tokens_read.refused)
        return failed_attempt<RecognizerPtr>(*tokens_read.refused, Judge::Checks);
      if (Status usable = check_recognizer_tokens(summary.value(), tokens_read.bytes);
          !usable.ok()) {
        return failed_attempt<RecognizerPtr>(usable.error(), Judge::Checks);
      }
      return load_recognizer_sorted(model, tokens_read.bytes, std::string(spec->tokens_file),
                                    threads, provider);
    }();
    a.identity = std::move(before);
    return a;
  });

  const std::string shown = shown_text(model_folder.string());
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
    Attempt<DetectorPtr> a = [&] {
      FileRead read = read_through(path, std::nullopt);
      if (read.fault) return failed_attempt<DetectorPtr>(*read.fault, Judge::System);
      if (read.refused) return failed_attempt<DetectorPtr>(*read.refused, Judge::Checks);
      auto summary = read_onnx_summary_fd(read.fd.get(), read.size);
      if (!summary.ok()) return failed_attempt<DetectorPtr>(summary.take_error(), Judge::Checks);
      if (Status usable = check_voice_model(summary.value()); !usable.ok()) {
        return failed_attempt<DetectorPtr>(usable.error(), Judge::Checks);
      }
      return library_load<DetectorPtr>(
          path, model, -1,
          [&]() -> DetectorPtr {
            const SherpaOnnxVoiceActivityDetector* handle =
                SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds);
            if (handle == nullptr) return nullptr;
            return std::make_unique<VoiceDetector>(handle);
          },
          kNoDetector);
    }();
    a.identity = std::move(before);
    return a;
  });

  const std::string shown = shown_text(vad_model_path);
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
