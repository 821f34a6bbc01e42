// The model catalogue, where the models lie on disk, and whether this machine
// may recognise speech locally at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/app_handle.h"
#include "framework/json.h"
#include "framework/result.h"

namespace qv::asr {

struct ModelSpec {
  std::string_view code;    // "en"
  std::string_view folder;  // model folder inside the store
  std::string_view model_file;
  std::string_view tokens_file;
  std::uint64_t unpacked_bytes;  // about what the model folder holds once unpacked
};

inline constexpr ModelSpec kEnglishModel{"en",
                                         "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8",
                                         "model.int8.onnx", "tokens.txt", 130ull << 20};
inline constexpr ModelSpec kCatalogue[] = {kEnglishModel};

inline constexpr std::string_view kModelStoreDir = "asr-models";
inline constexpr std::string_view kSileroVadFile = "silero_vad.onnx";

// Catalogue code for a language text: "en" for anything that starts with "en"
// in any ASCII case (en, EN, en-US, english); nothing otherwise.
std::optional<std::string> model_spec_for_language(std::string_view language);
// The catalogue entry of an exact code.
const ModelSpec* find_model(std::string_view code);

// Paths only; nothing here touches the disk.
Result<std::filesystem::path> model_store_dir(fw::AppHandle& app);
Result<std::filesystem::path> model_dir(fw::AppHandle& app, std::string_view code);
Result<std::filesystem::path> silero_vad_path(fw::AppHandle& app);

// True when the model folder of `code` exists and holds the model's files,
// each a regular, non-empty file, and the speech library has not refused
// them (see mark_unusable).
bool model_present(fw::AppHandle& app, std::string_view code);
// True when the voice-activity model lies at its path as a regular, non-empty
// file that the speech library has not refused. Local recognition needs it
// beside the recogniser's model.
bool voice_model_present(fw::AppHandle& app);

// What lies at a path: device, inode, size and time of change of the path
// and, for a folder, of each entry in it (at most 256 of them). Equal
// identities mean the same files, unchanged.
struct FileIdentity {
  std::vector<
      std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, long>>
      entries;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const std::filesystem::path& path);

// Model files whose content our checks or the speech library refused. They
// count as missing for the rest of the process, so the status asks for a
// download and the download fetches them again, until other files stand at
// the path: what was refused is remembered with the identity the caller took
// before it read them, and files with any other identity are not affected.
// A download that puts new files in place also forgets the path.
void mark_unusable(const std::filesystem::path& path, FileIdentity refused);
void forget_unusable(const std::filesystem::path& path);
bool marked_unusable(const std::filesystem::path& path);
// The same test for a model folder at any path.
bool model_files_present(const std::filesystem::path& folder, const ModelSpec& spec);
// Total size of what a folder holds, recursively, links not followed; 0 when
// it cannot be listed. At most `max_entries` entries are looked at (folders
// count as entries too); past them the walk stops and the sum of those
// counted is returned, so a folder full of other files costs a bounded time.
inline constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
std::uint64_t dir_size(const std::filesystem::path& path, std::uint64_t max_entries = kUnbounded);

struct CapabilityReport {
  bool capable = false;
  std::uint32_t logical_cores = 0;
  std::uint64_t total_ram_gb = 0;
  std::uint64_t free_disk_gb = 0;
  std::string os;
  std::string arch;
  std::vector<std::string> reasons;

  Json to_json() const;
};

// What the probe measures, in the units the system gives them.
struct MachineFigures {
  std::uint32_t logical_cores = 0;
  std::uint64_t total_ram_bytes = 0;  // 0 when unknown
  std::uint64_t free_disk_bytes = 0;  // 0 when unknown
  bool avx2 = false;
};

inline constexpr std::uint32_t kMinCores = 4;
inline constexpr std::uint64_t kMinRamGb = 8;
inline constexpr std::uint64_t kMinFreeDiskGb = 2;

// The report for given figures: reasons in the order cores, memory, disk, AVX2.
CapabilityReport capability_from(const MachineFigures& figures);
MachineFigures measure_machine(fw::AppHandle& app);
CapabilityReport check_capability(fw::AppHandle& app);

// The platform this program was built for, as the report names it.
std::string_view build_os();
std::string_view build_arch();

// A text in double quotes with the usual escapes, as log lines show texts.
std::string debug_quoted(std::string_view text);

}  // namespace qv::asr
