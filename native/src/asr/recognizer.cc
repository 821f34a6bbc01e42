#include "asr/recognizer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/model_check.h"
#include "asr/sherpa_capi.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/utf8.h"

namespace qv::asr {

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

Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& tokens_file,
                                                    int threads, const std::string& provider) {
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

  // The library reports the runtime's refusals (weights it cannot take, an
  // operator it does not know) by throwing through its C interface.
  const SherpaOnnxOfflineRecognizer* handle = nullptr;
  try {
    handle = SherpaOnnxCreateOfflineRecognizer(&config);
  } catch (const std::exception& e) {
    return Error(utf8_lossy(e.what()));
  } catch (...) {
    return Error("OfflineRecognizer::create returned None");
  }
  if (handle == nullptr) return Error("OfflineRecognizer::create returned None");
  return std::make_shared<Recognizer>(handle);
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
  if (Status usable = check_recognizer_files(model_folder, *spec); !usable.ok()) {
    logger()->warn("[asr.recognizer] cannot load {}: {}", utf8_lossy(model_folder.string()),
                   usable.error().chain());
    mark_unusable(model_folder);
    return fail(usable.error());
  }

  auto loaded = load_recognizer(model_folder / spec->model_file, model_folder / spec->tokens_file,
                                threads, provider);
  if (!loaded.ok()) {
    logger()->warn("[asr.recognizer] the speech library cannot load {}: {}",
                   utf8_lossy(model_folder.string()), loaded.error().text());
    mark_unusable(model_folder);
    return fail(loaded.error());
  }

  const float seconds =
      std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  logger()->info("[asr.recognizer] loaded {} in {:.2f}s ({})", code, seconds,
                 utf8_lossy(model_folder.string()));
  return loaded;
}

Result<std::unique_ptr<VoiceDetector>> make_voice_detector(const std::string& vad_model_path) {
  auto fail = [](const Error& inner) {
    return Error(fmt::format("{}: {}", kNoDetector, inner.chain()));
  };
  if (Status usable = check_voice_model_file(vad_model_path); !usable.ok()) {
    logger()->warn("[asr.recognizer] cannot load the voice-activity model {}: {}",
                   utf8_lossy(vad_model_path), usable.error().chain());
    mark_unusable(vad_model_path);
    return fail(usable.error());
  }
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
  const SherpaOnnxVoiceActivityDetector* handle = nullptr;
  std::optional<Error> refused;
  try {
    handle = SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds);
  } catch (const std::exception& e) {
    refused = Error(utf8_lossy(e.what()));
  } catch (...) {
    refused = Error("the speech library failed");
  }
  if (handle == nullptr) {
    if (!refused) {
      mark_unusable(vad_model_path);
      return Error(kNoDetector);
    }
    logger()->warn(
        "[asr.recognizer] the speech library cannot load the voice-activity model {}: {}",
        utf8_lossy(vad_model_path), refused->text());
    mark_unusable(vad_model_path);
    return fail(*refused);
  }
  return std::make_unique<VoiceDetector>(handle);
}

}  // namespace qv::asr
