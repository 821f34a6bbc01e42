// Unpacking a model archive from fuzzed bytes into a temporary model store,
// through the download's own routine (staging folder, entry checks, presence
// check, move into place). The first byte picks how the rest is read: as it
// is (a .tar.bz2, a plain tar or anything else), or compressed with bzip2
// first so the fuzzer can shape the tar inside. Afterwards nothing may exist
// outside the store, no symbolic or hard link, device, FIFO or socket may
// have been created, the store holds the model folder after a success and
// nothing after a failure, and the unpacked size stays under its cap.
#include <bzlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asr/catalog.h"
#include "asr/download.h"
#include "asr/unpack.h"

namespace fs = std::filesystem;

namespace {

fs::path g_top;    // everything the target writes lies under here
fs::path g_input;  // the archive file, beside the destination's parents
fs::path g_dest;   // the model store; nested, so an entry climbing out lands inside g_top

constexpr std::uint64_t kMaxBytes = 1 << 20;

[[noreturn]] void fail(const char* what, const fs::path& p) {
  std::fprintf(stderr, "model_archive: %s: %s\n", what, p.c_str());
  std::error_code ec;
  fs::remove_all(g_top, ec);
  std::abort();
}

std::string bzip2(const std::uint8_t* data, std::size_t size) {
  unsigned int out_size = static_cast<unsigned int>(size + size / 100 + 600);
  std::string out(out_size, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  if (BZ2_bzBuffToBuffCompress(out.data(), &out_size, in, static_cast<unsigned int>(size), 1, 0,
                               0) != BZ_OK)
    std::abort();
  out.resize(out_size);
  return out;
}

// Every path under g_top must be g_input, a parent of g_dest, or inside g_dest,
// and be a regular file or a folder with a single name.
void check_tree() {
  std::error_code ec;
  fs::recursive_directory_iterator it(g_top, fs::directory_options::none, ec);
  if (ec) fail("cannot list", g_top);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) fail("cannot list", g_top);
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) fail("cannot stat", p);
    if (S_ISLNK(st.st_mode)) fail("symbolic link created", p);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) fail("device, FIFO or socket created", p);
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) fail("hard link created", p);
    if (p == g_input) continue;
    const auto rel = p.lexically_relative(g_dest);
    const bool inside = !rel.empty() && *rel.begin() != "..";
    const bool parent = S_ISDIR(st.st_mode) && g_dest.string().rfind(p.string() + "/", 0) == 0;
    if (!inside && !parent) fail("written outside the destination", p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "qv-fuzz-archive-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_top = tmpl;
  g_input = g_top / "model.tar.bz2";
  g_dest = g_top / "a" / "b" / "c" / "models";
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_top, ec);
  });
  // A crafted archive may promise gigabytes: one file stops at 64 MiB (the
  // write fails instead of the process ending).
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {
    64u << 20, 64u << 20
  };
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes = (data[0] & 1) != 0
                                ? bzip2(data + 1, size - 1)
                                : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write", g_input);
  }
  std::error_code ec;
  fs::create_directories(g_dest, ec);
  if (ec) fail("cannot create", g_dest);

  const qv::asr::ModelSpec& spec = qv::asr::kEnglishModel;
  qv::asr::UnpackLimits limits;
  limits.max_bytes = kMaxBytes;
  limits.max_entries = qv::asr::kMaxArchiveEntries;
  limits.top_folder = std::string(spec.folder);
  const qv::Status unpacked = qv::asr::unpack_model_archive(g_input, g_dest, spec, limits);
  check_tree();

  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(g_dest, ec)) left.push_back(e.path());
  if (ec) fail("cannot list", g_dest);
  if (!unpacked.ok() && !left.empty()) fail("a failed unpack left", left.front());
  if (unpacked.ok()) {
    const fs::path model = g_dest / spec.folder;
    if (left.size() != 1 || left.front() != model) fail("a successful unpack left", g_dest);
    if (!qv::asr::model_files_present(model, spec)) fail("reported unpacked but incomplete", model);
  }
  if (qv::asr::dir_size(g_dest) > kMaxBytes) fail("unpacked beyond the size cap", g_dest);

  fs::remove_all(g_top / "a", ec);
  fs::remove(g_input, ec);
  return 0;
}
