// Installing what local recognition needs on disk: the voice-activity model
// and a language's recognition model, fetched over HTTP(S) and unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/result.h"

namespace qv::asr {

// Where the models come from. The shipped values are build-time settings.
struct DownloadUrls {
  std::string model_base;  // "{model_base}/{model folder}.tar.bz2"
  std::string silero_vad;
};
DownloadUrls shipped_download_urls();

inline constexpr long kArchiveTimeoutSeconds = 1800;
inline constexpr long kSileroTimeoutSeconds = 60;
inline constexpr long kMaxRedirects = 10;
inline constexpr std::uint64_t kProgressStep = 524288;

// Downloads and unpacks the model of `language` (and the voice-activity model
// when it is missing), reporting progress as "asr-download-progress". A call
// for a model whose download is already running waits for that download and
// shares its outcome instead of starting a second one.
Status download_model(const std::shared_ptr<fw::AppHandle>& app, const std::string& language,
                      const DownloadUrls& urls);

// Fetches the voice-activity model unless a regular file already lies at its path.
Status ensure_silero_vad(fw::AppHandle& app, const std::string& url);

void emit_download_progress(fw::AppHandle& app, std::string_view code, std::uint64_t downloaded,
                            std::uint64_t total, std::string_view stage,
                            std::optional<std::string> message);

// Unpacks a .tar.bz2 under `dest`. Entries are first written to a staging
// folder inside `dest` and moved into place only once the whole archive has
// been read, so a failed unpack leaves nothing that looks like a model.
// Absolute paths, ".." and links that leave the destination are refused.
Status unpack_model_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& dest);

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
