// Installing what local recognition needs on disk: the voice-activity model
// and a language's recognition model, fetched over HTTP(S) and unpacked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asr/catalog.h"
#include "asr/http_get.h"
#include "asr/state.h"
#include "asr/unpack.h"
#include "framework/app_handle.h"
#include "framework/result.h"

namespace qv::asr {

inline constexpr std::uint64_t kProgressStep = 524288;
// What a voice-activity model may weigh: Silero models are 1-3 MB.
inline constexpr std::uint64_t kMinVoiceModelBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxVoiceModelBytes = 64ull << 20;
// A model folder may unpack to this many times the catalogue's size.
inline constexpr std::uint64_t kUnpackedSizeFactor = 4;
inline constexpr std::uint64_t kMaxArchiveEntries = 1000;

// Where the models come from, and the limits of the transfers. The shipped
// addresses are build-time settings.
struct DownloadUrls {
  std::string model_base;  // "{model_base}/{model folder}.tar.bz2"
  std::string silero_vad;
  HttpLimits archive_limits{std::chrono::seconds(1800), std::chrono::seconds(30), 0};
  HttpLimits vad_limits{std::chrono::seconds(60), std::chrono::seconds(30), kMaxVoiceModelBytes};
  std::uint64_t max_unpacked_bytes = 0;  // 0: kUnpackedSizeFactor times the catalogue's size
};
DownloadUrls shipped_download_urls();

// Downloads and unpacks the model of `language` (and the voice-activity model
// when it is missing), reporting progress as "asr-download-progress", and
// hands the outcome to `done`. Runs on the calling thread; but when the same
// model is already being downloaded in this process, `done` joins that
// download's waiters and the call returns at once.
void download_model_async(const std::shared_ptr<fw::AppHandle>& app,
                          const std::shared_ptr<DownloadRegistry>& downloads,
                          const std::string& language, const DownloadUrls& urls,
                          DownloadRegistry::Done done);

// The same, waiting for the outcome.
Status download_model(const std::shared_ptr<fw::AppHandle>& app,
                      const std::shared_ptr<DownloadRegistry>& downloads,
                      const std::string& language, const DownloadUrls& urls);

// Fetches the voice-activity model unless a usable one already lies at its
// path: a regular, non-empty file that holds a voice-activity model and that
// the speech library has not refused. The body must be one before it is put
// in place.
Status ensure_silero_vad(fw::AppHandle& app, const std::string& url, const HttpLimits& limits);

void emit_download_progress(fw::AppHandle& app, std::string_view code, std::uint64_t downloaded,
                            std::uint64_t total, std::string_view stage,
                            std::optional<std::string> message);

// Unpacks a model archive into a staging folder of this process inside
// `models`, checks that the model's folder came out of it whole, and only
// then moves that folder into place. Fails with "open {}" or "unpack to {}"
// over the reason.
Status unpack_model_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& models, const ModelSpec& spec,
                            const UnpackLimits& limits);

// Removes what interrupted downloads left in the model store (archives,
// staging folders, partial voice models), unless another process is
// downloading into it right now.
void remove_download_leftovers(fw::AppHandle& app);

// "404 Not Found"; "<unknown status code>" stands in for a missing phrase.
std::string http_status_text(long code);

// Decides after each chunk whether a "downloading" event is due: when more
// than kProgressStep bytes arrived since the last one, or the announced
// length has been reached.
class ProgressRation {
 public:
  explicit ProgressRation(std::uint64_t announced) : announced_(announced) {}
  bool on_chunk(std::uint64_t bytes);
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t announced_;
  std::uint64_t received_ = 0;
  std::uint64_t last_report_ = 0;
};

}  // namespace qv::asr
