/*
 * Downloads and installs recognition models into the model store. The voice-activity model is
 * fetched as a single checked file; each language model comes as an archive unpacked into a
 * per-process staging folder and renamed into place. download_model_async runs run_download, which
 * locks the store with flock, clears leftovers, ensures the voice model, fetches the archive with
 * rationed progress events, unpacks it on a blocking task and tests presence again. Concurrent
 * requests for one language share one run through DownloadRegistry, and every waiter gets the same
 * status. Files reach their final path only through a rename, after which forget_unusable clears
 * any earlier refusal.
 */
#include "asr/download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "asr/model_check.h"
#include "asr/recognizer.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/task_pool.h"
#include "framework/utf8.h"

#ifndef MODEL_BASE_URL
#error "MODEL_BASE_URL must be defined by the build"
#endif
#ifndef SILERO_VAD_URL
#error "SILERO_VAD_URL must be defined by the build"
#endif

namespace qv::asr {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto lg = log::target("quorvel_desktop_lib::asr::download");
  return lg;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Both the download URL and the leftover scan rely on this name, <folder>.tar.bz2.
std::string archive_file_name(const ModelSpec& spec) {
  return fmt::format("{}.tar.bz2", spec.folder);
}

// Each process unpacks into a staging folder of its own.
std::string staging_prefix(const ModelSpec& spec) {
  // The leading dot and the fixed prefix let remove_leftovers match staging folders of any pid.
  return fmt::format(".{}.staging-", spec.folder);
}

// For example, .<folder>.staging-1234 for pid 1234.
fs::path staging_dir(const fs::path& models, const ModelSpec& spec) {
  return models / fmt::format("{}{}", staging_prefix(spec), ::getpid());
}

// The target name with ".part" appended. remove_leftovers removes any name that starts with the
// voice model file name plus ".part".
fs::path partial_vad_path(const fs::path& target) {
  fs::path partial = target;
  partial += ".part";
  return partial;
}

// An exclusive lock on the models folder (flock on the folder itself), held
// while a process writes into it. Closing the descriptor releases it, also
// when the process dies.
class StoreLock {
 public:
  StoreLock() = default;
  // A move takes the descriptor and leaves -1 behind, so only one object ever closes it.
  StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StoreLock& operator=(StoreLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() { release(); }

  // Waits up to `wait` for another process to finish with the folder.
  static Result<StoreLock> acquire(const fs::path& models, std::chrono::milliseconds wait) {
    // The store folder must already exist, and O_DIRECTORY makes anything else fail here instead
    // of being locked.
    const int fd = ::open(models.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error(fmt::format("open {}: {}", models.string(), std::strerror(errno)));
    StoreLock lock;
    lock.fd_ = fd;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Non-blocking attempts repeat every 100 ms until the deadline, so a zero wait tries exactly
      // once. EINTR counts as busy and is tried again.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return Error(fmt::format("lock {}: {}", models.string(), std::strerror(errno)));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return Error(fmt::format("{} stays locked by another process", models.string()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Creates or truncates `path` and writes `bytes` into it; the error is the
// system's reason (a full disk, a read-only folder).
Status write_whole_file(const fs::path& path, std::string_view bytes) {
  // Mode 0644 applies only when the file is newly created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of zero bytes is taken as a full disk, since
    // looping on it would never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return Error(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a full disk only when the data is flushed.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    // fsync failed with something other than EINVAL or EROFS, which only say the file cannot be
    // synced. errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    return Error(std::strerror(err));
  }
  // close can also report a write error that was deferred.
  if (::close(fd) != 0) return Error(std::strerror(errno));
  return {};
}

// Archives, staging folders and partial voice models of downloads that
// never finished. Only called with the store locked.
void remove_leftovers(const fs::path& models) {
  // The iterator takes an error code, so an unreadable folder yields no entries and nothing is
  // removed. Matches are collected first and removed afterwards, so the folder does not change
  // while it is being listed.
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(models, ec)) {
    const std::string name = entry.path().filename().string();
    // A name is a leftover when it starts with the voice file name plus ".part", equals an archive
    // name or ".<archive>.partial", or starts with a staging prefix.
    bool leftover = name.rfind(std::string(kSileroVadFile) + ".part", 0) == 0;
    for (const auto& spec : kCatalogue) {
      leftover = leftover || name == archive_file_name(spec) ||
                 name.rfind(staging_prefix(spec), 0) == 0 ||
                 name == fmt::format(".{}.partial", archive_file_name(spec));
    }
    if (leftover) stale.push_back(entry.path());
  }
  for (const auto& p : stale) {
    logger()->info("[asr.download] removing leftover {}", p.string());
    remove_all_quietly(p);
  }
}

}  // namespace

// Both addresses come from the build; without them compilation stops at the #error checks above.
DownloadUrls shipped_download_urls() { return {MODEL_BASE_URL, SILERO_VAD_URL}; }

// Reports when more than kProgressStep bytes have arrived since the last report, or when the total
// received equals the announced length, so the last chunk of a download with a known length is
// always reported.
bool ProgressRation::on_chunk(std::uint64_t bytes) {
  received_ += bytes;
  if (received_ - last_report_ > kProgressStep || received_ == announced_) {
    last_report_ = received_;
    return true;
  }
  return false;
}

// Formats a status as three digits and its reason phrase; for example 404 gives "404 Not Found". A
// code missing from the table gets "<unknown status code>".
std::string http_status_text(long code) {
  static const std::map<long, const char*> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kReasons.find(code);
  return fmt::format("{:03} {}", code, it != kReasons.end() ? it->second : "<unknown status code>");
}

// Each event carries the language, both byte counts and the stage, with message as JSON null when
// absent. A failed emit is only logged and never fails the download.
void emit_download_progress(fw::AppHandle& app, std::string_view code, std::uint64_t downloaded,
                            std::uint64_t total, std::string_view stage,
                            std::optional<std::string> message) {
  Json payload = Json::object();
  payload["language"] = code;
  payload["bytes_downloaded"] = downloaded;
  payload["bytes_total"] = total;
  payload["stage"] = stage;
  payload["message"] = message ? Json(*message) : Json(nullptr);
  Status sent = app.emit("asr-download-progress", payload);
  if (!sent.ok()) logger()->warn("[asr.download] emit progress failed: {}", sent.error().text());
}

// Returns at once when a present voice model passes check_voice_model_file. Otherwise the whole
// body is fetched into memory, checked as an ONNX model the detector accepts, written under the
// .part name and renamed.
Status ensure_silero_vad(fw::AppHandle& app, const std::string& url, const HttpLimits& limits) {
  auto lg = logger();
  auto path = silero_vad_path(app);
  if (!path.ok()) return path.take_error();
  std::error_code ec;
  // A file that is there, holds a voice-activity model and has not been
  // refused by the speech library stays; an empty or damaged one, or one the
  // detector could not load, is fetched again.
  if (voice_model_present(app)) {
    Status usable = check_voice_model_file(path.value());
    if (usable.ok()) return {};
    lg->warn("[asr.download] {} cannot be used, fetching it again: {}",
             utf8_lossy(path.value().string()), usable.error().chain());
  }
  const fs::path parent = path.value().parent_path();
  // Creation errors land in ec; the step fails only when ec is set.
  fs::create_directories(parent, ec);
  if (ec) return Error(fmt::format("create silero parent dir {}", parent.string()));

  lg->info("[asr.download] fetching Silero VAD: {}", url);
  std::string body;
  auto failure = http_get(
      url, limits,
      [](long status, std::optional<std::uint64_t>) -> Status {
        if (!http_success(status)) {
          return Error(fmt::format("HTTP {} from silero_vad", http_status_text(status)));
        }
        return {};
      },
      [&body](std::string_view bytes) -> Status {
        body.append(bytes);
        return {};
      });
  if (failure) {
    // Request errors get the URL as context and Answer errors already carry the HTTP text. Read
    // and Write failures share the wrapper below.
    switch (failure->stage) {
      case HttpStage::Request:
        return Error::wrap(fmt::format("GET {}", url), failure->error);
      case HttpStage::Answer:
        return failure->error;
      case HttpStage::Read:
      case HttpStage::Write:
        break;
    }
    return Error::wrap("read silero_vad body", failure->error);
  }
  // A body cut short without a length to tell, or a page of another kind,
  // must not become the model that every later start relies on.
  auto summary = body.size() < kMinVoiceModelBytes ? Result<OnnxSummary>(Error("too small"))
                                                   : read_onnx_summary(body);
  if (!summary.ok()) {
    return Error::wrap("read silero_vad body",
                       Error(fmt::format("not an ONNX model ({} bytes)", body.size())));
  }
  // A model the detector's loader refuses would end the program at the
  // next start.
  if (Status usable = check_voice_model(summary.value()); !usable.ok()) {
    return Error::wrap("read silero_vad body", usable.error());
  }

  // Written under a temporary name and renamed, so a half-written file never
  // stands at the path the presence checks look at.
  const fs::path& target = path.value();
  const fs::path partial = partial_vad_path(target);
  if (Status written = write_whole_file(partial, body); !written.ok()) {
    remove_quietly(partial);
    return Error::wrap(fmt::format("write {}", target.string()), written.error());
  }
  // The partial file lies in the same folder, so rename replaces the target in one step; readers
  // see either the old file or the new one.
  fs::rename(partial, target, ec);
  if (ec) {
    remove_quietly(partial);
    return Error::wrap(fmt::format("write {}", target.string()), Error(ec.message()));
  }
  // New files at the path lift any earlier refusal of it.
  forget_unusable(target);
  lg->info("[asr.download] Silero VAD saved ({} bytes) to {}", body.size(), target.string());
  return {};
}

// The archive is opened once only to fail early, with the system's reason, if it cannot be read.
// The model folder found inside must hold both files and pass check_recognizer_files before it
// replaces the target.
Status unpack_model_archive(const fs::path& archive, const fs::path& models, const ModelSpec& spec,
                            const UnpackLimits& limits) {
  {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Error::wrap(fmt::format("open {}", archive.string()), Error(std::strerror(errno)));
    }
    ::close(fd);
  }
  const fs::path staging = staging_dir(models, spec);
  const fs::path unpacked = staging / spec.folder;
  const fs::path target = models / spec.folder;
  // A staging folder left with the same name by an earlier run would mix its files into this
  // unpack.
  remove_all_quietly(staging);

  Status result = unpack_archive(archive, staging, limits);
  if (result.ok() && !model_files_present(unpacked, spec)) {
    result = Error(fmt::format("the archive holds no {}/{} and {} with content", spec.folder,
                               spec.model_file, spec.tokens_file));
  }
  // Files the recogniser's loader refuses (a token file that is a web page,
  // a model without its metadata) would end the program at the next start.
  if (result.ok()) result = check_recognizer_files(unpacked, spec);
  if (result.ok()) {
    // What lies at the target is no model (the caller checked); replace it.
    std::error_code ec;
    // The old target goes first because rename cannot replace a folder that is not empty.
    fs::remove_all(target, ec);
    if (!ec) fs::rename(unpacked, target, ec);
    if (ec) result = Error(fmt::format("move into {}: {}", target.string(), ec.message()));
    if (!ec) forget_unusable(target);
  }
  // The staging folder is removed on success and failure alike; after a successful rename it holds
  // only whatever else the archive contained.
  remove_all_quietly(staging);
  if (!result.ok()) {
    return Error::wrap(fmt::format("unpack to {}", models.string()), result.error());
  }
  return {};
}

// The lock is tried without waiting. If another process holds it, its files are not leftovers, so
// nothing is removed; a missing store folder means there is nothing to clean.
void remove_download_leftovers(fw::AppHandle& app) {
  auto models = model_store_dir(app);
  if (!models.ok()) return;
  std::error_code ec;
  if (!fs::is_directory(models.value(), ec)) return;
  auto lock = StoreLock::acquire(models.value(), std::chrono::milliseconds(0));
  if (lock.ok()) remove_leftovers(models.value());
}

namespace {

// Bytes received, and the length the server announced (0 when none was given).
struct Fetched {
  std::uint64_t received = 0;
  std::uint64_t announced = 0;
};

// The request and the body into the archive file. On success the file is
// complete and closed; on failure nothing of it is left.
Result<Fetched> fetch_archive(fw::AppHandle& app, const std::string& code, const std::string& url,
                              const fs::path& archive_path, const HttpLimits& limits) {
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file;
  std::optional<ProgressRation> ration;
  std::uint64_t announced = 0;

  // The file is created only once the status is a success, so an error page is never written to
  // disk. A failure status also sends an error event to the pages.
  auto on_answer = [&](long status, std::optional<std::uint64_t> length) -> Status {
    if (!http_success(status)) {
      const std::string text = http_status_text(status);
      emit_download_progress(app, code, 0, 0, "error", fmt::format("HTTP {}", text));
      return Error(fmt::format("HTTP {} from {}", text, url));
    }
    announced = length.value_or(0);
    ration.emplace(announced);
    file.reset(std::fopen(archive_path.c_str(), "wb"));
    if (!file) {
      return Error::wrap(fmt::format("create {}", archive_path.string()),
                         Error(std::strerror(errno)));
    }
    return {};
  };
  // Every chunk is written to the file, but a progress event is sent only when the ration allows,
  // about one per kProgressStep bytes.
  auto on_chunk = [&](std::string_view bytes) -> Status {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return Error::wrap("write tarball", Error(std::strerror(errno)));
    }
    if (ration->on_chunk(bytes.size())) {
      emit_download_progress(app, code, ration->received(), announced, "downloading", std::nullopt);
    }
    return {};
  };
  auto failure = http_get(url, limits, on_answer, on_chunk);

  std::optional<Error> error;
  if (failure) {
    switch (failure->stage) {
      case HttpStage::Request:
        error = Error::wrap(fmt::format("GET {}", url), failure->error);
        break;
      case HttpStage::Answer:
      case HttpStage::Write:
        error = failure->error;
        break;
      case HttpStage::Read:
        error = Error::wrap("read body chunk", failure->error);
        // A stalled transfer ends with an "error" event, so the progress
        // shown does not just stop.
        if (failure->stalled) {
          emit_download_progress(app, code, ration ? ration->received() : 0, announced, "error",
                                 "read body chunk");
        }
        break;
    }
  } else if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
    // The last buffered bytes could not be written (a full disk).
    error = Error::wrap("write tarball", Error(std::strerror(errno)));
  }
  // Closes the file if it is still open after a failure. On success, release() has already handed
  // it to fclose, so it is never closed twice.
  file.reset();
  // Any failure removes the partial archive, so only complete archives stay on disk.
  if (error) {
    remove_quietly(archive_path);
    return *error;
  }
  return Fetched{ration->received(), announced};
}

Status run_download(fw::AppHandle& app, const std::string& code, const DownloadUrls& urls) {
  auto lg = logger();
  // find_model is dereferenced as is, so `code` must be a catalogue code such as
  // model_spec_for_language returns.
  const ModelSpec& spec = *find_model(code);
  auto dir = model_dir(app, code);
  if (!dir.ok()) return dir.take_error();
  // The store is the parent of the model folder.
  const fs::path models = dir.value().parent_path();

  // Another process writing into the same store is waited for; what it left
  // unfinished, and what earlier runs left, goes before anything is written.
  StoreLock lock;
  bool locked = false;
  // The lock is taken at most once. When the folder cannot be created, the explicit creation
  // further down reports the error. The wait allows for the other process's two transfers, the sum
  // of both total limits.
  auto take_lock = [&]() -> Status {
    if (locked || models.empty()) return {};
    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) return {};  // reported where the folder is needed
    auto got = StoreLock::acquire(models, urls.archive_limits.total + urls.vad_limits.total);
    if (!got.ok()) return got.take_error();
    lock = std::move(got.value());
    locked = true;
    remove_leftovers(models);
    return {};
  };
  if (Status s = take_lock(); !s.ok()) return s;

  // A voice-model failure is only logged. The language model is still fetched, and the status will
  // show the voice model as missing.
  if (Status vad = ensure_silero_vad(app, urls.silero_vad, urls.vad_limits); !vad.ok()) {
    lg->warn("[asr.download] silero_vad fetch failed: {}", vad.error().text());
    if (vad.error().cause() != nullptr) {
      lg->warn("[asr.download] silero_vad failure in full: {}", vad.error().chain());
    }
  }

  // Presence alone is not enough: the files must also pass the recogniser's checks.
  if (model_present(app, code)) {
    // Files the recogniser cannot load (left by an older version, or changed
    // on disk) are downloaded again rather than reported present.
    Status usable = check_recognizer_files(dir.value(), spec);
    if (usable.ok()) {
      emit_download_progress(app, code, 0, 0, "done", "model already present");
      return {};
    }
    lg->warn("[asr.download] {} cannot be used, downloading it again: {}",
             utf8_lossy(dir.value().string()), usable.error().chain());
  }

  if (models.empty()) return Error("model_path has no parent");
  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec)
    return Error::wrap(fmt::format("create parent dir {}", models.string()), Error(ec.message()));
  // Does nothing when the lock was already taken above; otherwise this is the second attempt, now
  // that the folder exists.
  if (Status s = take_lock(); !s.ok()) return s;

  const std::string url = fmt::format("{}/{}", urls.model_base, archive_file_name(spec));
  const fs::path archive = models / archive_file_name(spec);
  lg->info("[asr.download] {} \xE2\x86\x92 {}", url, archive.string());

  auto fetched = fetch_archive(app, code, url, archive, urls.archive_limits);
  if (!fetched.ok()) return fetched.take_error();
  const auto [received, announced] = fetched.value();

  emit_download_progress(app, code, received, announced, "extracting", std::nullopt);

  UnpackLimits limits;
  // A nonzero max_unpacked_bytes from the caller overrides kUnpackedSizeFactor times the
  // catalogue's unpacked size.
  limits.max_bytes = urls.max_unpacked_bytes != 0 ? urls.max_unpacked_bytes
                                                  : kUnpackedSizeFactor * spec.unpacked_bytes;
  limits.max_entries = kMaxArchiveEntries;
  limits.top_folder = std::string(spec.folder);
  // spec is captured by reference; this holds because it names a catalogue entry and this thread
  // waits for the job before returning.
  auto job = fw::TaskPool::spawn_blocking([archive, models, &spec, limits] {
    return unpack_model_archive(archive, models, spec, limits);
  });
  std::optional<Status> outcome;
  std::string join_error;
  // An exception from the task leaves outcome empty and becomes an error event carrying its text.
  try {
    outcome = job.get();
  } catch (const std::exception& e) {
    join_error = e.what();
  } catch (...) {
    join_error = "unpack job ended abnormally";
  }
  // The archive is removed whatever the outcome.
  remove_quietly(archive);

  if (!outcome) {
    emit_download_progress(app, code, received, announced, "error", join_error);
    return Error(fmt::format("extract task join error: {}", join_error));
  }
  // Success is what the presence test sees, not what the unpack said.
  if (outcome->ok() && !model_present(app, code)) {
    outcome = Error::wrap(fmt::format("unpack to {}", models.string()),
                          Error("the model is not present after unpacking"));
  }
  if (!outcome->ok()) {
    emit_download_progress(app, code, received, announced, "error", outcome->error().text());
    return *outcome;
  }
  emit_download_progress(app, code, received, announced, "done", std::nullopt);
  lg->info("[asr.download] {} extracted to {}", code, models.string());
  return {};
}

}  // namespace

// The first caller for a code registers an empty waiter list and runs the download on its own
// thread; later callers only append their callback and return. Afterwards the list is taken out
// and erased under the lock before any callback runs, so a callback may start a new download of
// that code.
void download_model_async(const std::shared_ptr<fw::AppHandle>& app,
                          const std::shared_ptr<DownloadRegistry>& downloads,
                          const std::string& language, const DownloadUrls& urls,
                          DownloadRegistry::Done done) {
  std::optional<std::string> code = model_spec_for_language(language);
  if (!code) {
    done(Error(fmt::format("language {} has no local model", language)));
    return;
  }
  {
    std::lock_guard lock(downloads->mu);
    auto it = downloads->waiters.find(*code);
    if (it != downloads->waiters.end()) {
      // The running download answers this call too; no thread waits for it.
      it->second.push_back(std::move(done));
      return;
    }
    downloads->waiters.emplace(*code, std::vector<DownloadRegistry::Done>{});
  }

  // Preset so that an exception of unknown type still reports a failure.
  Status result = Error("download ended abnormally");
  try {
    result = run_download(*app, *code, urls);
  } catch (const std::exception& e) {
    result = Error::wrap("download ended abnormally", Error(e.what()));
  } catch (...) {
  }
  if (!result.ok()) {
    // The page shows the outermost text; the log keeps every cause.
    logger()->warn("[asr.download] download of {} failed: {}", *code, result.error().chain());
  }

  std::vector<DownloadRegistry::Done> joined;
  {
    std::lock_guard lock(downloads->mu);
    auto it = downloads->waiters.find(*code);
    joined = std::move(it->second);
    downloads->waiters.erase(it);
  }
  // The starter's callback runs first, then the joined ones in arrival order, all with the same
  // status.
  done(result);
  for (auto& d : joined) d(result);
}

// Blocks the calling thread. The promise is shared with the callback, so whether this call runs
// the download or joins a running one, the future yields that run's status.
Status download_model(const std::shared_ptr<fw::AppHandle>& app,
                      const std::shared_ptr<DownloadRegistry>& downloads,
                      const std::string& language, const DownloadUrls& urls) {
  auto answer = std::make_shared<std::promise<Status>>();
  auto outcome = answer->get_future();
  download_model_async(app, downloads, language, urls,
                       [answer](const Status& s) { answer->set_value(s); });
  return outcome.get();
}

}  // namespace qv::asr
