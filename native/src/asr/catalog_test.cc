/*
 * Tests the model catalogue, the capability report, the status and path-selection commands and a
 * few recogniser helpers against a fake application with a scratch data folder. Most tests lay out
 * files under that folder with write_file and then call the function under test. Table-driven
 * cases stream a name or input into the failure message. Tests that read check_capability measure
 * the real host, so they adapt their expectations to whether this machine is capable.
 */
#include "asr/catalog.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "asr/commands.h"
#include "asr/download.h"
#include "asr/recognizer.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/log_capture.h"

namespace qv::asr {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using fw::testing::LogCapture;

// One binary gibibyte. Reported gigabytes are byte counts divided by this and rounded down, so 8 *
// GiB - 1 shows as 7GB.
constexpr std::uint64_t GiB = 1ull << 30;

// An application whose data folder cannot be resolved, used to drive the error paths of the path
// helpers.
class NoDataDirApp : public FakeApp {
 public:
  Result<fs::path> app_data_dir() override { return Error("no home"); }
};

// Creates the parent folders and a file holding `bytes` copies of 'x'. Zero bytes gives an empty
// file, as a failed write leaves one.
void write_file(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Builds the English model folder by hand (data folder, store folder, catalogue folder name), so
// the tests check model_dir against an independently built path.
fs::path model_folder(FakeApp& app) {
  return app.app_data_dir().value() / "asr-models" / kEnglishModel.folder;
}

// Matching is a case-insensitive prefix test for "en" at the very start. A leading space, another
// language before it, or a lone "e" yields no code.
TEST(Catalogue, LanguageLookup) {
  struct Case {
    const char* language;
    std::optional<std::string> want;
  } cases[] = {
      {"en", "en"},          {"EN", "en"},
      {"en-US", "en"},       {"en_GB", "en"},
      {"english", "en"},     {"EN-us", "en"},
      {"", std::nullopt},    {"e", std::nullopt},
      {"de", std::nullopt},  {"fr-en", std::nullopt},
      {" en", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_spec_for_language(c.language), c.want) << c.language;
}

// An unknown code is an error that names the code exactly as given. A data folder that cannot be
// resolved turns every path into an error, and presence into false rather than a failure.
TEST(Catalogue, PathsAndTheirErrors) {
  FakeApp app;
  const fs::path data = app.app_data_dir().value();
  EXPECT_EQ(model_dir(app, "en").value(),
            data / "asr-models" / "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8");
  EXPECT_EQ(silero_vad_path(app).value(), data / "asr-models" / "silero_vad.onnx");
  EXPECT_EQ(model_dir(app, "EN").error().text(), "no local sherpa-onnx model for language: EN");

  NoDataDirApp bare;
  EXPECT_EQ(model_dir(bare, "en").error().text(), "resolving app_data_dir failed");
  EXPECT_EQ(silero_vad_path(bare).error().text(), "resolving app_data_dir failed");
  EXPECT_FALSE(model_present(bare, "en"));
}

// Presence is expected only when both files exist as regular, non-empty files. The German lookup
// is false in every case because the catalogue has no such entry.
TEST(Catalogue, PresenceNeedsTheFolderAndBothFiles) {
  struct Case {
    const char* name;
    void (*setup)(const fs::path& folder);
    bool want;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, false},
      {"both files",
       [](const fs::path& f) {
         write_file(f / "model.int8.onnx", 3);
         write_file(f / "tokens.txt", 2);
       },
       true},
      {"model without tokens", [](const fs::path& f) { write_file(f / "model.int8.onnx", 3); },
       false},
      {"tokens without model", [](const fs::path& f) { write_file(f / "tokens.txt", 3); }, false},
      {"a file named like the folder", [](const fs::path& f) { write_file(f, 10); }, false},
      {"folders in place of the files",
       [](const fs::path& f) {
         fs::create_directories(f / "model.int8.onnx");
         fs::create_directories(f / "tokens.txt");
       },
       false},
      {"empty files, as a failed write leaves them",
       [](const fs::path& f) {
         write_file(f / "model.int8.onnx", 0);
         write_file(f / "tokens.txt", 0);
       },
       false},
      {"empty tokens file",
       [](const fs::path& f) {
         write_file(f / "model.int8.onnx", 3);
         write_file(f / "tokens.txt", 0);
       },
       false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // setup receives the model folder itself, so "a file named like the folder" puts a regular
    // file where the folder should be.
    c.setup(model_folder(app));
    EXPECT_EQ(model_present(app, "en"), c.want) << c.name;
    EXPECT_FALSE(model_present(app, "de")) << c.name;
  }
}

// The files add up to 100 + 20 + 3 = 123. The dangling link is not followed and counts with its
// own size, the length of its target text "nowhere". A missing path and a regular file both give
// 0.
TEST(Catalogue, DirSizeAddsEverythingBelow) {
  FakeApp app;
  const fs::path root = app.app_data_dir().value() / "tree";
  write_file(root / "a", 100);
  write_file(root / "sub" / "b", 20);
  write_file(root / "sub" / "deeper" / "c", 3);
  fs::create_symlink("nowhere", root / "dangling");
  const std::uint64_t link_size = std::string("nowhere").size();
  EXPECT_EQ(dir_size(root), 123 + link_size);
  EXPECT_EQ(dir_size(root / "missing"), 0u);
  EXPECT_EQ(dir_size(root / "a"), 0u);  // a file is no folder to list
}

// Each link is counted as a link and adds its one-byte target length, so the total is 10 + 3.
TEST(Catalogue, DirSizeDoesNotFollowLinks) {
  FakeApp app;
  const fs::path root = app.app_data_dir().value() / "loop";
  write_file(root / "f", 10);
  // Two links back to the folder itself: followed, they make about 2^40 paths.
  fs::create_directory_symlink(".", root / "a");
  fs::create_directory_symlink(".", root / "b");
  // A link to "/" would walk the whole file system if it were followed.
  fs::create_directory_symlink("/", root / "root");
  EXPECT_EQ(dir_size(root), 10u + 1 + 1 + 1);
}

// Each reason fires on its own, in the order cores, memory, disk, AVX2, and the report is capable
// exactly when the list is empty. Unknown memory (0) fails as 0GB.
TEST(Capability, ReasonsComeInProbeOrder) {
  struct Case {
    const char* name;
    MachineFigures figures;
    std::vector<std::string> reasons;
  } cases[] = {
      {"just enough", {4, 8 * GiB, 2 * GiB, true}, {}},
      {"one byte short of 8 GiB", {4, 8 * GiB - 1, 2 * GiB, true}, {"RAM 7GB < required 8GB"}},
      {"two cores without AVX2",
       {2, 16 * GiB, 50 * GiB, false},
       {"CPU cores 2 < required 4", "CPU lacks AVX2"}},
      {"1 GiB free",
       {8, 4 * GiB, 1 * GiB, false},
       {"RAM 4GB < required 8GB", "Free disk 1GB < required 2GB", "CPU lacks AVX2"}},
      {"memory unknown", {16, 0, 100 * GiB, true}, {"RAM 0GB < required 8GB"}},
      {"everything missing",
       {1, 0, 0, false},
       {"CPU cores 1 < required 4", "RAM 0GB < required 8GB", "Free disk 0GB < required 2GB",
        "CPU lacks AVX2"}},
  };
  for (const auto& c : cases) {
    CapabilityReport r = capability_from(c.figures);
    EXPECT_EQ(r.reasons, c.reasons) << c.name;
    EXPECT_EQ(r.capable, c.reasons.empty()) << c.name;
  }
}

TEST(Capability, ReportShape) {
  // Two cores and 8 GiB - 1 give two reasons, while 3 GiB + 5 bytes rounds down to 3 GB of disk
  // and passes. The JSON keys follow the struct's field order.
  CapabilityReport r = capability_from({2, 8 * GiB - 1, 3 * GiB + 5, true});
  EXPECT_EQ(r.to_json().dump(),
            R"({"capable":false,"logical_cores":2,"total_ram_gb":7,"free_disk_gb":3,)"
            R"("os":"linux","arch":"x86_64","reasons":["CPU cores 2 < required 4",)"
            R"("RAM 7GB < required 8GB"]})");
  // The measured report depends on the host, so only the build platform and the tie between
  // capable and reasons are fixed.
  FakeApp app;
  Json measured = check_capability(app).to_json();
  EXPECT_EQ(measured["os"], "linux");
  EXPECT_EQ(measured["capable"], measured["reasons"].empty());
}

// With nothing downloaded, the single catalogue entry is absent with zero bytes. Exactly one info
// line lists each model as a (code, present) pair.
TEST(Commands, StatusBeforeAnyDownload) {
  FakeApp app;
  AsrState state;
  LogCapture logs({"quorvel_desktop_lib::asr"});
  const bool capable = check_capability(app).capable;
  Json status = asr_status(app, state).value();
  EXPECT_EQ(
      status.dump(),
      std::string(R"({"mode":"auto","capable":)") + (capable ? "true" : "false") +
          R"(,"models":[{"language":"en","downloaded":false,"bytes":0,"vad_downloaded":false}]})");
  ASSERT_EQ(logs.count("[asr] status capable="), 1u);
  const std::string line = logs.texts().back();
  EXPECT_NE(line.find(R"( models=[("en", false)])"), std::string::npos) << line;
}

// A model file without its tokens file is counted in bytes but not reported downloaded. The mode
// set beforehand is read back by name.
TEST(Commands, StatusReportsAPartialModelAndTheMode) {
  FakeApp app;
  AsrState state;
  write_file(model_folder(app) / "model.int8.onnx", 1000);
  asr_set_mode(state, AsrMode::Cloud);
  Json status = asr_status(app, state).value();
  EXPECT_EQ(status["mode"], "cloud");
  EXPECT_EQ(status["models"][0]["downloaded"], false);
  EXPECT_EQ(status["models"][0]["bytes"], 1000);
}

// The status runs on the UI thread: a model folder that other programs
// filled with many files is counted only as far as a download could have
// filled it.
TEST(Commands, StatusCountsAsManyEntriesAsAModelArchiveHolds) {
  FakeApp app;
  AsrState state;
  const fs::path folder = model_folder(app);
  write_file(folder / "model.int8.onnx", 1);
  write_file(folder / "tokens.txt", 1);
  // Two model files plus 4998 others make 5000 one-byte entries, and the unbounded walk sees all
  // of them. The status stops after kMaxArchiveEntries entries of one byte each, so its byte count
  // equals that limit.
  for (int i = 0; i < 4998; ++i) write_file(folder / fmt::format("other-{}", i), 1);
  EXPECT_EQ(dir_size(folder), 5000u);
  Json status = asr_status(app, state).value();
  EXPECT_EQ(status["models"][0]["downloaded"], true);
  EXPECT_EQ(status["models"][0]["bytes"], kMaxArchiveEntries);
}

// Folders count as entries. A limit of 1 sees only sub (0 bytes), 2 adds one file (10), 3 adds
// both (20), and a limit of 0 looks at nothing.
TEST(Catalogue, DirSizeStopsAfterItsEntries) {
  FakeApp app;
  const fs::path root = app.app_data_dir().value() / "tree";
  write_file(root / "sub" / "a", 10);
  write_file(root / "sub" / "b", 10);
  struct Case {
    std::uint64_t max_entries, want;
  } cases[] = {{0, 0}, {1, 0}, {2, 10}, {3, 20}, {4, 20}, {kUnbounded, 20}};
  for (const auto& c : cases) EXPECT_EQ(dir_size(root, c.max_entries), c.want) << c.max_entries;
}

// Each call logs a line, even when the mode does not change.
TEST(Commands, SetModeLogsItsName) {
  AsrState state;
  LogCapture logs({"quorvel_desktop_lib::asr"});
  asr_set_mode(state, AsrMode::Local);
  asr_set_mode(state, AsrMode::Local);
  asr_set_mode(state, AsrMode::Auto);
  EXPECT_EQ(logs.texts(),
            (std::vector<std::string>{"[asr] mode set to Local", "[asr] mode set to Local",
                                      "[asr] mode set to Auto"}));
}

// A forced mode answers without looking at language or files: Local even for German, Cloud even
// with every file present. Only Auto checks capability, language, model and voice model, in that
// order.
TEST(Commands, SelectPath) {
  FakeApp app;
  AsrState state;
  const fs::path vad = app.app_data_dir().value() / "asr-models" / "silero_vad.onnx";
  write_file(model_folder(app) / "model.int8.onnx", 1);
  write_file(model_folder(app) / "tokens.txt", 1);
  write_file(vad, 1);
  asr_set_mode(state, AsrMode::Local);
  EXPECT_EQ(asr_select_path(app, state, "de").value(), "local");
  asr_set_mode(state, AsrMode::Cloud);
  EXPECT_EQ(asr_select_path(app, state, "en").value(), "cloud");
  asr_set_mode(state, AsrMode::Auto);
  const bool capable = check_capability(app).capable;
  EXPECT_EQ(asr_select_path(app, state, "EN-us").value(), capable ? "local" : "cloud");
  EXPECT_EQ(asr_select_path(app, state, "de").value(), "cloud");
  EXPECT_EQ(asr_status(app, state).value()["models"][0]["vad_downloaded"], true);

  // Without the voice-activity model the recogniser cannot run: Auto takes
  // the cloud and says why; the status tells the model from the detector.
  fs::remove(vad);
  {
    LogCapture logs({"quorvel_desktop_lib::asr"});
    EXPECT_EQ(asr_select_path(app, state, "en").value(), "cloud");
    if (capable) {
      EXPECT_TRUE(logs.has("[asr] local recognition needs the voice-activity model, missing at " +
                           vad.string()));
    }
  }
  Json status = asr_status(app, state).value();
  EXPECT_EQ(status["models"][0]["downloaded"], true);
  EXPECT_EQ(status["models"][0]["vad_downloaded"], false);
  // A folder at the voice model's path fails the regular-file test, so Auto still picks the cloud.
  fs::create_directories(vad);  // a folder in its place is no model either
  EXPECT_EQ(asr_select_path(app, state, "en").value(), "cloud");
  fs::remove(vad);
  // Restores the voice model, so that the next step tests the missing tokens file on its own.
  write_file(vad, 1);

  fs::remove(model_folder(app) / "tokens.txt");
  EXPECT_EQ(asr_select_path(app, state, "en").value(), "cloud");
}

// Half the processors, clamped to 2..8: 5 gives 2, 7 gives 3, 32 gives 8.
TEST(Recognizer, ThreadCountIsHalfTheProcessorsWithin2To8) {
  struct Case {
    std::uint32_t processors;
    int threads;
  } cases[] = {{1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {12, 6}, {16, 8}, {32, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(recognizer_thread_count(c.processors), c.threads) << c.processors;
}

// Unset means "cpu". A set value is used as given, even an empty one, except one the reader does
// not accept, which also means "cpu". The variable is unset at the end so it does not leak into
// other tests.
TEST(Recognizer, ProviderFromTheEnvironment) {
  ::unsetenv("QUORVEL_ASR_PROVIDER");
  EXPECT_EQ(provider_from_env(), "cpu");
  ::setenv("QUORVEL_ASR_PROVIDER", "cuda", 1);
  EXPECT_EQ(provider_from_env(), "cuda");
  ::setenv("QUORVEL_ASR_PROVIDER", "", 1);
  EXPECT_EQ(provider_from_env(), "");
  ::setenv("QUORVEL_ASR_PROVIDER", "bad\xff", 1);
  EXPECT_EQ(provider_from_env(), "cpu");
  ::unsetenv("QUORVEL_ASR_PROVIDER");
}

// Quotes, backslashes and newlines come out as escape sequences.
TEST(Catalogue, DebugQuoting) {
  EXPECT_EQ(debug_quoted("CPU lacks AVX2"), R"("CPU lacks AVX2")");
  EXPECT_EQ(debug_quoted("a\"b\\c\n"), R"("a\"b\\c\n")");
}

}  // namespace
}  // namespace qv::asr
