#include "asr/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "platform/sysinfo.h"

namespace qv::asr {

namespace fs = std::filesystem;

std::optional<std::string> model_spec_for_language(std::string_view language) {
  std::string lower(language);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.size() >= 2 && lower.compare(0, 2, "en") == 0) return std::string(kEnglishModel.code);
  return std::nullopt;
}

const ModelSpec* find_model(std::string_view code) {
  for (const auto& spec : kCatalogue) {
    if (spec.code == code) return &spec;
  }
  return nullptr;
}

Result<fs::path> model_store_dir(fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir.ok()) return Error::wrap("resolving app_data_dir failed", dir.take_error());
  return dir.value() / kModelStoreDir;
}

Result<fs::path> model_dir(fw::AppHandle& app, std::string_view code) {
  const ModelSpec* spec = find_model(code);
  if (spec == nullptr)
    return Error(fmt::format("no local sherpa-onnx model for language: {}", code));
  auto store = model_store_dir(app);
  if (!store.ok()) return store.take_error();
  return store.value() / spec->folder;
}

Result<fs::path> silero_vad_path(fw::AppHandle& app) {
  auto store = model_store_dir(app);
  if (!store.ok()) return store.take_error();
  return store.value() / kSileroVadFile;
}

namespace {

bool non_empty_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

void add_identity(FileIdentity& id, const fs::path& path, const std::string& name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  id.entries.emplace_back(name, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
}

struct Unusable {
  std::mutex mu;
  std::map<fs::path, FileIdentity> paths;
};

Unusable& unusable() {
  static Unusable registry;
  return registry;
}

}  // namespace

FileIdentity identity_of(const fs::path& path) {
  constexpr std::size_t kMaxEntries = 256;
  FileIdentity id;
  add_identity(id, path, {});
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return id;
  fs::directory_iterator it(path, ec);
  for (std::size_t n = 0; !ec && it != fs::directory_iterator() && n < kMaxEntries;
       it.increment(ec), ++n) {
    add_identity(id, it->path(), it->path().filename().string());
  }
  std::sort(id.entries.begin(), id.entries.end());
  return id;
}

void mark_unusable(const fs::path& path, FileIdentity refused) {
  std::lock_guard lock(unusable().mu);
  unusable().paths[path] = std::move(refused);
}

void forget_unusable(const fs::path& path) {
  std::lock_guard lock(unusable().mu);
  unusable().paths.erase(path);
}

bool marked_unusable(const fs::path& path) {
  {
    std::lock_guard lock(unusable().mu);
    if (unusable().paths.count(path) == 0) return false;
  }
  FileIdentity now = identity_of(path);
  std::lock_guard lock(unusable().mu);
  auto it = unusable().paths.find(path);
  if (it == unusable().paths.end()) return false;
  if (it->second == now) return true;
  unusable().paths.erase(it);  // other files stand there now
  return false;
}

bool model_files_present(const fs::path& folder, const ModelSpec& spec) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // A half-written or failed unpack may leave empty files or other kinds of
  // entries behind; only regular files with content count. The tokens file
  // is looked at only after the model.
  return non_empty_file(folder / spec.model_file) && non_empty_file(folder / spec.tokens_file) &&
         !marked_unusable(folder);
}

bool model_present(fw::AppHandle& app, std::string_view code) {
  auto dir = model_dir(app, code);
  if (!dir.ok()) return false;
  return model_files_present(dir.value(), *find_model(code));
}

bool voice_model_present(fw::AppHandle& app) {
  auto path = silero_vad_path(app);
  return path.ok() && non_empty_file(path.value()) && !marked_unusable(path.value());
}

namespace {

std::uint64_t dir_size_within(const fs::path& path, std::uint64_t& budget) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; budget > 0 && it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    --budget;
    const fs::path& entry = it->path();
    // Links are counted as themselves and never followed, so a link to a
    // folder above cannot make the walk endless.
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += dir_size_within(entry, budget);
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace

std::uint64_t dir_size(const fs::path& path, std::uint64_t max_entries) {
  return dir_size_within(path, max_entries);
}

Json CapabilityReport::to_json() const {
  Json j = Json::object();
  j["capable"] = capable;
  j["logical_cores"] = logical_cores;
  j["total_ram_gb"] = total_ram_gb;
  j["free_disk_gb"] = free_disk_gb;
  j["os"] = os;
  j["arch"] = arch;
  j["reasons"] = reasons;
  return j;
}

CapabilityReport capability_from(const MachineFigures& figures) {
  CapabilityReport r;
  r.logical_cores = figures.logical_cores;
  r.total_ram_gb = figures.total_ram_bytes >> 30;
  r.free_disk_gb = figures.free_disk_bytes >> 30;
  r.os = build_os();
  r.arch = build_arch();
  if (r.logical_cores < kMinCores) {
    r.reasons.push_back(fmt::format("CPU cores {} < required {}", r.logical_cores, kMinCores));
  }
  if (r.total_ram_gb < kMinRamGb) {
    r.reasons.push_back(fmt::format("RAM {}GB < required {}GB", r.total_ram_gb, kMinRamGb));
  }
  if (r.free_disk_gb < kMinFreeDiskGb) {
    r.reasons.push_back(
        fmt::format("Free disk {}GB < required {}GB", r.free_disk_gb, kMinFreeDiskGb));
  }
  if (!figures.avx2) r.reasons.push_back("CPU lacks AVX2");
  r.capable = r.reasons.empty();
  return r;
}

MachineFigures measure_machine(fw::AppHandle& app) {
  MachineFigures f;
  f.total_ram_bytes = platform::total_memory_bytes().value_or(0);
  f.logical_cores = platform::processor_count();
  if (auto dir = app.app_data_dir(); dir.ok()) {
    f.free_disk_bytes = platform::free_disk_bytes(dir.value()).value_or(0);
  }
  f.avx2 = platform::avx2_usable();
  return f;
}

CapabilityReport check_capability(fw::AppHandle& app) {
  return capability_from(measure_machine(app));
}

std::string_view build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F, the C1 controls (CSI among them), as the C0 ones.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace qv::asr
