#include "asr/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/task_pool.h"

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

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
  CURL* h = nullptr;
  CurlHandle() {
    curl_global();
    h = curl_easy_init();
  }
  ~CurlHandle() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
};

bool starts_with_ci(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Follows the header blocks of one request (redirects and interim answers
// included) and notes when the final answer has arrived.
struct AnswerTracker {
  CURL* curl = nullptr;
  bool location_seen = false;
  std::optional<std::uint64_t> content_length;
  bool answered = false;
  long status = 0;
  std::uint64_t announced = 0;

  // Returns true exactly once: when the headers of the final answer end.
  bool on_header_line(std::string_view line) {
    if (starts_with_ci(line, "http/")) {
      location_seen = false;
      content_length.reset();
    } else if (starts_with_ci(line, "location:")) {
      location_seen = true;
    } else if (starts_with_ci(line, "content-length:")) {
      std::string value(line.substr(15));
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (end != value.c_str()) content_length = n;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) return false;                                  // interim answer
      if (code >= 300 && code < 400 && location_seen) return false;  // followed redirect
      answered = true;
      status = code;
      announced = content_length.value_or(0);
      return true;
    }
    return false;
  }
};

void set_common_options(CURL* h, const std::string& url, long timeout_seconds) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// --- the archive transfer -------------------------------------------------

struct ArchiveTransfer {
  fw::AppHandle* app = nullptr;
  std::string code;
  fs::path archive_path;
  AnswerTracker answer;
  std::FILE* file = nullptr;
  std::optional<ProgressRation> ration;
  std::optional<Error> failure;  // set by a callback that aborted the transfer
  bool status_rejected = false;
};

size_t archive_header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ArchiveTransfer*>(user);
  const size_t n = size * count;
  if (!t->answer.on_header_line(std::string_view(data, n))) return n;
  if (!is_success(t->answer.status)) {
    t->status_rejected = true;
    return 0;
  }
  t->ration.emplace(t->answer.announced);
  t->file = std::fopen(t->archive_path.c_str(), "wb");
  if (t->file == nullptr) {
    t->failure = Error(fmt::format("create {}", t->archive_path.string()));
    return 0;
  }
  return n;
}

size_t archive_write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ArchiveTransfer*>(user);
  const size_t n = size * count;
  if (t->file == nullptr) {
    t->failure = Error("write tarball");
    return 0;
  }
  if (n == 0) return 0;
  if (std::fwrite(data, 1, n, t->file) != n) {
    t->failure = Error("write tarball");
    return 0;
  }
  if (t->ration->on_chunk(n)) {
    emit_download_progress(*t->app, t->code, t->ration->received(), t->answer.announced,
                           "downloading", std::nullopt);
  }
  return n;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Steps 7 to 13: the request and the body into the archive file. On success
// the file is complete and closed; on failure nothing of it is left.
Result<std::pair<std::uint64_t, std::uint64_t>> fetch_archive(fw::AppHandle& app,
                                                              const std::string& code,
                                                              const std::string& url,
                                                              const fs::path& archive_path) {
  CurlHandle curl;
  if (curl.h == nullptr) {
    return Error::wrap("failed to build HTTP client", Error("curl_easy_init failed"));
  }
  ArchiveTransfer t;
  t.app = &app;
  t.code = code;
  t.archive_path = archive_path;
  t.answer.curl = curl.h;
  set_common_options(curl.h, url, kArchiveTimeoutSeconds);
  curl_easy_setopt(curl.h, CURLOPT_HEADERFUNCTION, archive_header_cb);
  curl_easy_setopt(curl.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, archive_write_cb);
  curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl.h);

  if (t.status_rejected) {
    const std::string status = http_status_text(t.answer.status);
    emit_download_progress(app, code, 0, 0, "error", fmt::format("HTTP {}", status));
    return Error(fmt::format("HTTP {} from {}", status, url));
  }
  auto discard = [&](Error e) -> Error {
    if (t.file != nullptr) std::fclose(t.file);
    t.file = nullptr;
    remove_quietly(archive_path);
    return e;
  };
  if (t.failure) return discard(*t.failure);
  if (!t.answer.answered) return discard(Error(fmt::format("GET {}", url)));
  if (rc != CURLE_OK) return discard(Error("read body chunk"));
  // A failed flush is not reported here: a damaged archive fails the unpack.
  std::fflush(t.file);
  std::fclose(t.file);
  t.file = nullptr;
  return std::make_pair(t.ration->received(), t.answer.announced);
}

// --- the voice-activity model ----------------------------------------------

struct BodyTransfer {
  AnswerTracker answer;
  std::string body;
};

size_t body_header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<BodyTransfer*>(user);
  t->answer.on_header_line(std::string_view(data, size * count));
  return size * count;
}

size_t body_write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<BodyTransfer*>(user);
  if (!is_success(t->answer.status)) return 0;  // the status decides; the body is not wanted
  t->body.append(data, size * count);
  return size * count;
}

// --- unpacking ---------------------------------------------------------------

// A relative path without "..": what an entry may name inside the destination.
bool contained(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  fs::path p(name);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

Status extract_into(struct archive* in, const fs::path& staging) {
  struct archive* out = archive_write_disk_new();
  // Entry names are checked here (relative, no "..", links that stay inside)
  // and then placed under the staging folder's absolute path, so the writer's
  // own absolute-path and symlink guards would refuse every entry; its ".."
  // guard still applies.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  Status result;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      result = Error(archive_error_string(in) ? archive_error_string(in) : "read header");
      break;
    }
    const char* name = archive_entry_pathname(entry);
    if (!contained(name)) {
      result = Error(fmt::format("entry {} leaves the destination", name ? name : ""));
      break;
    }
    archive_entry_copy_pathname(entry, (staging / name).c_str());
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!contained(hard)) {
        result = Error(fmt::format("link {} leaves the destination", hard));
        break;
      }
      archive_entry_copy_hardlink(entry, (staging / hard).c_str());
    }
    if (const char* sym = archive_entry_symlink(entry)) {
      if (!contained(sym)) {
        result = Error(fmt::format("link {} leaves the destination", sym));
        break;
      }
    }
    r = archive_write_header(out, entry);
    if (r < ARCHIVE_WARN) {
      result = Error(archive_error_string(out) ? archive_error_string(out) : "write header");
      break;
    }
    if (archive_entry_size(entry) > 0) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      for (;;) {
        r = archive_read_data_block(in, &buf, &len, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) break;
        if (archive_write_data_block(out, buf, len, offset) < ARCHIVE_WARN) {
          r = ARCHIVE_FATAL;
          break;
        }
      }
      if (r < ARCHIVE_WARN) {
        result = Error("write entry data");
        break;
      }
    }
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
      result = Error("finish entry");
      break;
    }
  }
  if (archive_write_close(out) != ARCHIVE_OK && result.ok()) result = Error("close output");
  archive_write_free(out);
  return result;
}

// Moves what was unpacked into the destination, replacing what lies there.
Status move_into_place(const fs::path& staging, const fs::path& dest) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    const fs::path target = dest / entry.path().filename();
    std::error_code rec;
    fs::remove_all(target, rec);
    fs::rename(entry.path(), target, rec);
    if (rec) return Error(fmt::format("move {}: {}", target.string(), rec.message()));
  }
  if (ec) return Error(ec.message());
  return {};
}

// In-flight downloads by catalogue code, so overlapping calls share one.
std::mutex g_running_mu;
std::map<std::string, std::shared_future<Status>> g_running;

Status download_model_once(const std::shared_ptr<fw::AppHandle>& app, const std::string& code,
                           const DownloadUrls& urls) {
  auto lg = logger();
  const ModelSpec* spec = find_model(code);
  auto dir = model_dir(*app, code);
  if (!dir.ok()) return dir.take_error();

  if (Status vad = ensure_silero_vad(*app, urls.silero_vad); !vad.ok()) {
    lg->warn("[asr.download] silero_vad fetch failed: {}", vad.error().text());
  }

  if (model_present(*app, code)) {
    emit_download_progress(*app, code, 0, 0, "done", "model already present");
    return {};
  }

  const fs::path models = dir.value().parent_path();
  if (models.empty()) return Error("model_path has no parent");
  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return Error(fmt::format("create parent dir {}", models.string()));

  const std::string url = fmt::format("{}/{}.tar.bz2", urls.model_base, spec->folder);
  const fs::path archive = models / fmt::format("{}.tar.bz2", spec->folder);
  lg->info("[asr.download] {} \xE2\x86\x92 {}", url, archive.string());

  auto fetched = fetch_archive(*app, code, url, archive);
  if (!fetched.ok()) return fetched.take_error();
  const auto [received, announced] = fetched.value();

  emit_download_progress(*app, code, received, announced, "extracting", std::nullopt);

  auto job = fw::TaskPool::spawn_blocking(
      [archive, models] { return unpack_model_archive(archive, models); });
  std::optional<Status> outcome;
  std::string join_error;
  try {
    outcome = job.get();
  } catch (const std::exception& e) {
    join_error = e.what();
  } catch (...) {
    join_error = "unpack job ended abnormally";
  }
  remove_quietly(archive);

  if (!outcome) {
    emit_download_progress(*app, code, received, announced, "error", join_error);
    return Error(fmt::format("extract task join error: {}", join_error));
  }
  if (!outcome->ok()) {
    emit_download_progress(*app, code, received, announced, "error", outcome->error().text());
    return *outcome;
  }
  emit_download_progress(*app, code, received, announced, "done", std::nullopt);
  lg->info("[asr.download] {} extracted to {}", code, models.string());
  return {};
}

}  // namespace

DownloadUrls shipped_download_urls() { return {MODEL_BASE_URL, SILERO_VAD_URL}; }

bool ProgressRation::on_chunk(std::uint64_t bytes) {
  received_ += bytes;
  if (received_ - last_report_ > kProgressStep || received_ == announced_) {
    last_report_ = received_;
    return true;
  }
  return false;
}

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

Status ensure_silero_vad(fw::AppHandle& app, const std::string& url) {
  auto lg = logger();
  auto path = silero_vad_path(app);
  if (!path.ok()) return path.take_error();
  std::error_code ec;
  if (fs::is_regular_file(path.value(), ec)) return {};
  const fs::path parent = path.value().parent_path();
  fs::create_directories(parent, ec);
  if (ec) return Error(fmt::format("create silero parent dir {}", parent.string()));

  lg->info("[asr.download] fetching Silero VAD: {}", url);
  CurlHandle curl;
  if (curl.h == nullptr) {
    return Error::wrap("failed to build HTTP client for silero_vad",
                       Error("curl_easy_init failed"));
  }
  BodyTransfer t;
  t.answer.curl = curl.h;
  set_common_options(curl.h, url, kSileroTimeoutSeconds);
  curl_easy_setopt(curl.h, CURLOPT_HEADERFUNCTION, body_header_cb);
  curl_easy_setopt(curl.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, body_write_cb);
  curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl.h);
  if (!t.answer.answered) return Error(fmt::format("GET {}", url));
  if (!is_success(t.answer.status)) {
    return Error(fmt::format("HTTP {} from silero_vad", http_status_text(t.answer.status)));
  }
  if (rc != CURLE_OK) return Error("read silero_vad body");

  // Written under a temporary name and renamed, so a half-written file never
  // stands at the path the presence checks look at.
  const fs::path& target = path.value();
  fs::path partial = target;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(t.body.data(), static_cast<std::streamsize>(t.body.size()));
    out.close();
    if (!out) {
      remove_quietly(partial);
      return Error(fmt::format("write {}", target.string()));
    }
  }
  fs::rename(partial, target, ec);
  if (ec) {
    remove_quietly(partial);
    return Error(fmt::format("write {}", target.string()));
  }
  lg->info("[asr.download] Silero VAD saved ({} bytes) to {}", t.body.size(), target.string());
  return {};
}

Status unpack_model_archive(const fs::path& archive, const fs::path& dest) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("open {}", archive.string()));
  const Error unpack_error(fmt::format("unpack to {}", dest.string()));

  const fs::path staging = dest / fmt::format(".{}.partial", archive.filename().string());
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);

  Status result;
  if (ec) {
    result = Error::wrap(unpack_error.text(), Error(ec.message()));
  } else {
    struct archive* in = archive_read_new();
    archive_read_support_filter_bzip2(in);
    archive_read_support_format_tar(in);
    if (archive_read_open_fd(in, fd, 64 * 1024) != ARCHIVE_OK) {
      result =
          Error::wrap(unpack_error.text(),
                      Error(archive_error_string(in) ? archive_error_string(in) : "open archive"));
    } else if (Status s = extract_into(in, staging); !s.ok()) {
      result = Error::wrap(unpack_error.text(), Error(s.error().text()));
    } else if (Status m = move_into_place(staging, dest); !m.ok()) {
      result = Error::wrap(unpack_error.text(), Error(m.error().text()));
    }
    archive_read_free(in);
  }
  ::close(fd);
  fs::remove_all(staging, ec);
  return result;
}

Status download_model(const std::shared_ptr<fw::AppHandle>& app, const std::string& language,
                      const DownloadUrls& urls) {
  std::optional<std::string> code = model_spec_for_language(language);
  if (!code) return Error(fmt::format("language {} has no local model", language));

  std::promise<Status> mine;
  std::shared_future<Status> running;
  {
    std::lock_guard lock(g_running_mu);
    auto it = g_running.find(*code);
    if (it != g_running.end()) {
      running = it->second;
    } else {
      g_running.emplace(*code, mine.get_future().share());
    }
  }
  if (running.valid()) {
    try {
      return running.get();
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  // Whatever happens below, the entry goes and the waiters get an answer.
  struct Finish {
    const std::string& code;
    std::promise<Status>& promise;
    Status result = Error("download ended abnormally");
    ~Finish() {
      {
        std::lock_guard lock(g_running_mu);
        g_running.erase(code);
      }
      promise.set_value(result);
    }
  } finish{*code, mine};
  finish.result = download_model_once(app, *code, urls);
  return finish.result;
}

}  // namespace qv::asr
