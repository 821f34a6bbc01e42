// Owning wrappers over the speech library's recogniser and voice-activity
// detector, and how they are configured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxVoiceActivityDetector;

namespace qv::asr {

inline constexpr int kSampleRate = 16000;
inline constexpr int kVadWindow = 512;
inline constexpr float kVadBufferSeconds = 30.0f;
inline constexpr float kVadMinSpeechSeconds = 0.3f;
// The longest segment the worker hands to the recogniser: 30 s.
inline constexpr std::size_t kMaxSegmentSamples = 30 * kSampleRate;
// How far before the window in which it reports speech the detector starts
// its segment: two windows and the minimum speech duration.
inline constexpr std::size_t kVadLeadIn =
    2 * kVadWindow + static_cast<std::size_t>(kVadMinSpeechSeconds * kSampleRate);

// An offline recogniser. Shared: the cache keeps one share for the process's
// life and a running worker holds another; the library object is destroyed
// with the last share. Decoding is read-only on the recogniser.
class Recognizer {
 public:
  explicit Recognizer(const SherpaOnnxOfflineRecognizer* handle) : handle_(handle) {}
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // Recognises one stretch of 16 kHz samples: the result's `text`, or why
  // there is none (the library gave no stream or no result, a result without
  // a readable text, or failed while decoding).
  Result<std::string> decode(const float* samples, std::size_t count) const;

 private:
  Result<std::string> decode_unguarded(const float* samples, std::size_t count) const;
  const SherpaOnnxOfflineRecognizer* handle_;
};

// A Silero voice-activity detector; it belongs to one worker.
class VoiceDetector {
 public:
  explicit VoiceDetector(const SherpaOnnxVoiceActivityDetector* handle) : handle_(handle) {}
  ~VoiceDetector();
  VoiceDetector(const VoiceDetector&) = delete;
  VoiceDetector& operator=(const VoiceDetector&) = delete;

  void accept(const float* samples, int count);
  bool detected() const;
  bool empty() const;
  // Ends the speech in progress: it becomes a finished segment now.
  void flush();
  // Copies out the oldest finished segment and removes it; nothing when the
  // library hands out none.
  std::optional<std::vector<float>> pop_front();

 private:
  const SherpaOnnxVoiceActivityDetector* handle_;
};

// Half the logical processors, kept between 2 and 8.
int recognizer_thread_count(std::uint32_t logical_processors);

// QUORVEL_ASR_PROVIDER as given, or "cpu" when unset or not valid UTF-8.
std::string provider_from_env();

// Builds the recogniser of a catalogue code from its model folder. Logs the
// "lang=" line before and the "loaded" line after. Fails with
// "build recognizer for {code}: {reason}".
//
// Only the files' content condemns them (see mark_unusable). The files are
// first read through by this code, once each, so that a fault of the system
// (a file that cannot be opened or read: EMFILE, EIO, EACCES...) is told by
// its errno; then our checks judge the bytes, then the library loads them:
// the model from its path, the token table from a sealed copy of the bytes
// that were checked, on a thread whose descriptor table is its own (the
// library ends the process when it reads no token table). A fault of the
// system, or the library failing for want of memory, threads or
// descriptors, or on the disk, fails the start with its reason and marks
// nothing (see judge_load_failure). A refusal by the checks or by the
// library is tried once more: only files refused twice by the same judge,
// with the same identity before, during and after, are marked unusable.
Result<std::shared_ptr<Recognizer>> build_recognizer(const std::string& code,
                                                     const std::filesystem::path& model_folder,
                                                     int threads);

// The library's recogniser over a model and a token file, without the
// checks: only for files already checked, and for tests that must hand the
// library what the checks would refuse. The error is the library's reason,
// or why the token file could not be read.
Result<std::shared_ptr<Recognizer>> load_recognizer(const std::filesystem::path& model,
                                                    const std::filesystem::path& tokens,
                                                    int threads, const std::string& provider);

// Fails with "VoiceActivityDetector::create returned None: {reason}"; the
// file is judged as the recogniser's files are.
Result<std::unique_ptr<VoiceDetector>> make_voice_detector(const std::string& vad_model_path);

}  // namespace qv::asr
