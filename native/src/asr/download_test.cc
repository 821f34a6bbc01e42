/*
 * Tests the download and install path for local recognition end to end, against a local HTTP
 * server and a fake app. download_model fetches the voice-activity model and a bzip2 tar of the
 * language's model, emits progress events, unpacks into a staging folder and moves the model
 * folder into place. Archives are built in memory with libarchive from Entry lists, so each test
 * picks exactly which files, links or special entries the server hands out. Most failure tests end
 * with expect_repairable, which proves that a following good download still installs the model.
 * The lower pieces (ProgressRation, HttpAnswer, the ONNX check, unpack_archive_bytes) are also fed
 * directly.
 */
#include "asr/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/commands.h"
#include "asr/model_check.h"
#include "asr/pipeline.h"
#include "asr/testing/http_server.h"
#include "asr/testing/speech.h"
#include "framework/json.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/log_capture.h"

namespace qv::asr {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using fw::testing::LogCapture;
using testing::HttpServer;
using testing::Route;
using namespace std::chrono_literals;

// The archive name the downloader appends to model_base; every archive route below must use
// exactly this path.
const std::string kArchiveName = std::string(kEnglishModel.folder) + ".tar.bz2";
// The log target whose lines LogCapture collects; the expected texts below carry the
// "[asr.download]" prefix.
const std::string kDownloadTarget = "quorvel_desktop_lib::asr::download";

// One archive entry. The constructor's order is content, symlink target, hard-link target, then
// type, so {"x", "", "."} is a symbolic link to "." and a non-zero type gives a folder, FIFO or
// device with no content.
struct Entry {
  Entry(std::string p, std::string c = {}, std::string sym = {}, std::string hard = {},
        unsigned t = 0)
      : path(std::move(p)),
        content(std::move(c)),
        symlink(std::move(sym)),
        hardlink(std::move(hard)),
        type(t) {}
  std::string path;
  std::string content;
  std::string symlink;   // a link to this target instead of a file
  std::string hardlink;  // a hard link to this entry instead of a file
  unsigned type = 0;     // another kind of entry (AE_IFDIR, AE_IFIFO, AE_IFCHR)
};

// Builds a bzip2-compressed restricted-pax tar in memory. The branches are tried in order: a
// symlink target wins over a hard-link target, which wins over a type, and only the last branch
// writes content.
std::string make_archive(const std::vector<Entry>& entries) {
  std::size_t total = 0;
  for (auto& e : entries) total += e.content.size();
  // archive_write_open_memory writes into this fixed buffer and never grows it, so it must hold
  // the whole compressed result. Twice the content plus 1 MiB leaves room for random padding,
  // which bzip2 cannot shrink.
  std::string buf(total * 2 + (1 << 20), '\0');
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.symlink.c_str());
      archive_entry_set_perm(en, 0777);
      archive_write_header(a, en);
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.hardlink.c_str());
      archive_entry_set_perm(en, 0644);
      // Hard links and special entries carry no data, so their size is 0 and no archive_write_data
      // call follows.
      archive_entry_set_size(en, 0);
      archive_write_header(a, en);
    } else if (e.type != 0) {
      archive_entry_set_filetype(en, e.type);
      archive_entry_set_perm(en, 0755);
      archive_entry_set_size(en, 0);
      archive_write_header(a, en);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, 0644);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
      archive_write_header(a, en);
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  // `used` is the count libarchive wrote; trimming to it drops the unused zeros at the end of the
  // buffer.
  buf.resize(used);
  return buf;
}

// The real voice-activity model, as the server hands it out.
const std::string& silero_model() {
  // Read once and kept for the whole run, since many routes and comparisons use the same bytes.
  static const std::string bytes = [] {
    std::ifstream in(QV_ASR_SILERO_MODEL, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

std::string random_bytes(std::size_t n) {
  // The fixed seed makes the bytes the same on every call and every run, so an archive with a
  // given padding size always has the same size and content.
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generated recognition model and its tokens, as the archive holds them.
const std::string& test_model() {
  // Static, so every archive and every comparison in the run uses the same bytes.
  static const std::string bytes = read_bytes(fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx");
  return bytes;
}
const std::string& test_tokens() {
  static const std::string bytes = read_bytes(fs::path(QV_ASR_TEST_MODEL_DIR) / "tokens.txt");
  return bytes;
}

// The model with a metadata entry of `bytes` bytes added at its end: still a
// whole ONNX model, only larger.
std::string padded(const std::string& model, std::size_t bytes) {
  // Protobuf base-128 varint: seven bits per byte, lowest first, with the high bit set on every
  // byte but the last. For example, 100000 becomes the three bytes 0xA0 0x8D 0x06.
  auto varint = [](std::uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
    return out + static_cast<char>(v);
  };
  // The entry's own length is written after the field tag, so the appended field spans exactly the
  // entry. A serialized message followed by another field still parses as one message.
  const std::string entry = "\x0a\x03pad\x12" + varint(bytes) + std::string(bytes, 'p');
  return model + "\x72" + varint(entry.size()) + entry;  // ModelProto.metadata_props
}

// A model archive's entries: the test model, its tokens, and a file of
// `padding_bytes` random bytes that sets the archive's size.
std::vector<Entry> model_entries(std::size_t padding_bytes) {
  // All three files sit under the catalogue's model folder, the one top folder the unpacker
  // accepts. padding_bytes mostly sets the archive's size, since random data does not compress.
  const std::string folder(kEnglishModel.folder);
  return {{folder + "/model.int8.onnx", test_model(), ""},
          {folder + "/tokens.txt", test_tokens(), ""},
          {folder + "/padding.bin", random_bytes(padding_bytes), ""}};
}

// Started by the two-process test as a helper: one download, then exit.
const int kChildDownload = [] {
  // This lambda runs during static initialisation, before gtest's main. In a normal run both
  // variables are unset and it only yields 0.
  const char* dir = std::getenv("QV_DOWNLOAD_CHILD_DIR");
  const char* base = std::getenv("QV_DOWNLOAD_CHILD_BASE");
  if (dir == nullptr || base == nullptr) return 0;
  auto app = std::make_shared<FakeApp>(dir);
  // Each child gets its own DownloadRegistry, so the two processes share nothing but the data
  // folder on disk.
  Status s = download_model(app, std::make_shared<DownloadRegistry>(), "en",
                            {std::string(base) + "/models", std::string(base) + "/vad"});
  if (!s.ok()) std::fprintf(stderr, "child download failed: %s\n", s.error().chain().c_str());
  // _Exit leaves at once with the download's outcome, without running gtest or static destructors;
  // the parent reads this exit code.
  std::_Exit(s.ok() ? 0 : 1);
}();

struct Progress {
  std::uint64_t downloaded, total;
  std::string stage;
  Json message;
};

class Download : public ::testing::Test {
 protected:
  // Every test starts with a fresh fake data folder and a good voice-model route. The archive
  // route is set per test, and while it is unset the server answers 404.
  void SetUp() override {
    app_ = std::make_shared<FakeApp>();
    data_ = app_->app_data_dir().value();
    models_ = data_ / "asr-models";
    server_.route("/vad", Route{200, "OK", silero_model()});
  }

  // Braced initialisation fills only model_base and silero_vad; the limits keep their defaults
  // from DownloadUrls.
  DownloadUrls urls() const { return {server_.base() + "/models", server_.base() + "/vad"}; }
  std::string archive_url() const { return server_.base() + "/models/" + kArchiveName; }
  std::string archive_path() const { return "/models/" + kArchiveName; }

  // Parses each progress event's JSON. Every event must name "en", the normalised language,
  // whatever spelling the call used.
  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (auto& e : app_->events("asr-download-progress")) {
      Json j = Json::parse(e.payload_json);
      EXPECT_EQ(j["language"], "en");
      out.push_back({j["bytes_downloaded"], j["bytes_total"], j["stage"], j["message"]});
    }
    return out;
  }

  // Nothing that looks like a model, no archive and no staging folder left.
  void expect_nothing_left() {
    // Only the voice-activity model may remain. With an error code, the directory_iterator yields
    // nothing when the models folder does not exist, and that counts as nothing left.
    EXPECT_FALSE(model_present(*app_, "en"));
    EXPECT_FALSE(fs::exists(models_ / kArchiveName));
    std::error_code ec;
    for (auto& e : fs::directory_iterator(models_, ec)) {
      EXPECT_TRUE(e.path().filename() == "silero_vad.onnx") << "left behind: " << e.path();
    }
  }

  // Like expect_nothing_left, but the installed model folder may also remain, for tests that end
  // in success.
  void expect_nothing_left_but_the_model() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(models_, ec)) {
      const auto name = e.path().filename();
      EXPECT_TRUE(name == "silero_vad.onnx" || name == kEnglishModel.folder)
          << "left behind: " << e.path();
    }
  }

  // After a failure, a download from a good server installs the model.
  void expect_repairable() {
    // Both routes are reset because several tests point /vad or the archive at broken content
    // first. The events are cleared so that progress().back() is the retry's own last event.
    server_.route("/vad", Route{200, "OK", silero_model()});
    server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(2000))});
    app_->clear_events();
    Status again = download_model(app_, downloads_, "en", urls());
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(progress().back().stage, "done");
    EXPECT_TRUE(model_present(*app_, "en"));
    EXPECT_EQ(fs::file_size(models_ / "silero_vad.onnx"), silero_model().size());
  }

  HttpServer server_;
  std::shared_ptr<DownloadRegistry> downloads_ = std::make_shared<DownloadRegistry>();
  std::shared_ptr<FakeApp> app_;
  fs::path data_, models_;
};

// Traces on_chunk against its rule: more than kProgressStep bytes since the last report, or the
// announced length reached. In the first case the totals are 262144, 524288, 786432 and 1048576.
// 524288 is not reported because its distance from 0 equals the step instead of exceeding it, and
// 1048576 is reported because it reaches the announced length. With an announced length of 0 only
// the byte rule applies.
TEST(DownloadRules, ProgressIsRationedByBytes) {
  struct Case {
    std::uint64_t announced;
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> reported;
  } cases[] = {
      {1048576, {262144, 262144, 262144, 262144}, {786432, 1048576}},
      {300000, {300000}, {300000}},
      {0, {262144, 262144, 262144, 262144, 262144}, {786432}},
      {0, {600000, 10}, {600000}},
      {2000000, {524289, 524288, 524288, 427135}, {524289, 1572865, 2000000}},
  };
  // In the last case, 524289 exceeds the step by one byte and is reported. 1048577 is exactly
  // 524288 past it and stays silent, 1572865 is reported, and 2000000 matches the announced
  // length.
  for (const auto& c : cases) {
    ProgressRation ration(c.announced);
    std::vector<std::uint64_t> got;
    for (auto n : c.chunks) {
      if (ration.on_chunk(n)) got.push_back(ration.received());
    }
    EXPECT_EQ(got, c.reported) << c.announced;
  }
}

// The phrase follows the numeric code after one space; 599 has no standard phrase.
TEST(DownloadRules, StatusTexts) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// The same archive is served twice, once with a Content-Length header and once without; without a
// length the events carry a total of 0.
TEST_F(Download, SuccessWithAndWithoutLength) {
  const std::string archive = make_archive(model_entries(1300000));
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
    std::error_code ec;
    // The models folder is cleared between rounds so the second round downloads again instead of
    // finding the model in place.
    fs::remove_all(models_, ec);
    app_->clear_events();
    server_.route(archive_path(), Route{200, "OK", archive, announced});
    LogCapture logs({kDownloadTarget});

    // The call spells the language "en-US", while the events and the installed folder use "en".
    Status done = download_model(app_, downloads_, "en-US", urls());
    ASSERT_TRUE(done.ok()) << done.error().chain();

    auto events = progress();
    // At least one downloading event, then extracting and done.
    ASSERT_GE(events.size(), 3u);
    const std::uint64_t size = archive.size();
    const std::uint64_t total = announced ? size : 0;
    std::uint64_t last = 0;
    // Every event except the last two must be a downloading event, each more than kProgressStep
    // past the previous report or at the announced total.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].stage, "downloading");
      EXPECT_EQ(events[i].total, total);
      EXPECT_TRUE(events[i].message.is_null());
      EXPECT_TRUE(events[i].downloaded - last > kProgressStep || events[i].downloaded == total)
          << events[i].downloaded;
      last = events[i].downloaded;
    }
    // With a length, the last downloading event is the one that reached the total. Without one,
    // the last reported count may lag behind the final size.
    if (announced) {
      EXPECT_EQ(events[events.size() - 3].downloaded, size);
    }
    // The extracting event is compared as raw JSON, so the key order and the null message are
    // checked too.
    EXPECT_EQ(app_->events("asr-download-progress")[events.size() - 2].payload_json,
              R"({"language":"en","bytes_downloaded":)" + std::to_string(size) +
                  R"(,"bytes_total":)" + std::to_string(total) +
                  R"(,"stage":"extracting","message":null})");
    EXPECT_EQ(events.back().stage, "done");
    EXPECT_EQ(events.back().downloaded, size);
    EXPECT_TRUE(events.back().message.is_null());

    EXPECT_TRUE(model_present(*app_, "en"));
    EXPECT_EQ(read_bytes(models_ / kEnglishModel.folder / "model.int8.onnx"), test_model());
    EXPECT_EQ(fs::file_size(models_ / kEnglishModel.folder / "padding.bin"), 1300000u);
    // The archive is deleted after a successful unpack.
    EXPECT_FALSE(fs::exists(models_ / kArchiveName));
    std::ifstream vad(models_ / "silero_vad.onnx");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(vad), {}), silero_model());
    const auto texts = logs.texts();
    // The log holds exactly these four lines in this order: the voice-activity model is fetched
    // and saved before the archive is downloaded and extracted.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"[asr.download] fetching Silero VAD: " + urls().silero_vad,
                                        "[asr.download] Silero VAD saved (" +
                                            std::to_string(silero_model().size()) + " bytes) to " +
                                            (models_ / "silero_vad.onnx").string(),
                                        "[asr.download] " + archive_url() + " \xE2\x86\x92 " +
                                            (models_ / kArchiveName).string(),
                                        "[asr.download] en extracted to " + models_.string()}));
  }
}

// A 302 to the real path is followed. A route that redirects to itself must end in an error.
TEST_F(Download, RedirectsAreFollowedUpToTen) {
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  Route moved{302, "Found", ""};
  moved.location = server_.base() + archive_path();
  server_.route("/moved/" + kArchiveName, moved);
  ASSERT_TRUE(
      download_model(app_, downloads_, "en", {server_.base() + "/moved", urls().silero_vad}).ok());
  EXPECT_TRUE(model_present(*app_, "en"));

  std::error_code ec;
  // Removing only the model folder keeps the voice-activity model, so the second call goes
  // straight to the archive.
  fs::remove_all(models_ / kEnglishModel.folder, ec);
  app_->clear_events();
  Route loop{302, "Found", ""};
  loop.location = server_.base() + "/loop/" + kArchiveName;
  server_.route("/loop/" + kArchiveName, loop);
  Status s = download_model(app_, downloads_, "en", {server_.base() + "/loop", urls().silero_vad});
  EXPECT_EQ(s.error().text(), "GET " + server_.base() + "/loop/" + kArchiveName);
  EXPECT_EQ(server_.requests("/loop/" + kArchiveName), 11);  // the first and ten redirects
  // A redirect loop fails before any progress event, unlike the 404 case, which reports an error
  // stage.
  EXPECT_TRUE(app_->events().empty());
  expect_nothing_left();
  expect_repairable();
}

TEST_F(Download, NotFound) {
  // No archive route is set, so the server answers 404. The status text is the whole error, and
  // the page gets it in one error event that reports zero bytes.
  Status s = download_model(app_, downloads_, "en", urls());
  EXPECT_EQ(s.error().text(), "HTTP 404 Not Found from " + archive_url());
  ASSERT_EQ(app_->events("asr-download-progress").size(), 1u);
  EXPECT_EQ(app_->events("asr-download-progress")[0].payload_json,
            R"({"language":"en","bytes_downloaded":0,"bytes_total":0,"stage":"error",)"
            R"("message":"HTTP 404 Not Found"})");
  expect_nothing_left();
  expect_repairable();
}

TEST_F(Download, ConnectionDroppedMidBody) {
  const std::string archive = make_archive(model_entries(1300000));
  // The fifth Route field cuts the body after 700000 bytes while the announced length is the whole
  // archive, so the read ends short of that length.
  server_.route(archive_path(), Route{200, "OK", archive, true, 700000});
  Status s = download_model(app_, downloads_, "en", urls());
  EXPECT_EQ(s.error().text(), "read body chunk");
  for (auto& p : progress()) EXPECT_EQ(p.stage, "downloading");
  expect_nothing_left();
  expect_repairable();
}

TEST_F(Download, DamagedArchive) {
  // A short fixed prefix followed by random bytes. It downloads whole, so the failure comes at the
  // extracting stage.
  server_.route(archive_path(), Route{200, "OK", "BZh91AY&SY" + random_bytes(5000)});
  LogCapture logs({kDownloadTarget});
  Status s = download_model(app_, downloads_, "en", urls());
  const std::string want = "unpack to " + models_.string();
  EXPECT_EQ(s.error().text(), want);
  // The page gets the outer text; the log has the reason below it.
  EXPECT_EQ(logs.count("[asr.download] download of en failed: " + want + ": "), 1u);
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  // The events end with extracting and then error, and the error message is the outer text only.
  EXPECT_EQ(events[events.size() - 2].stage, "extracting");
  EXPECT_EQ(events.back().stage, "error");
  EXPECT_EQ(events.back().message, want);
  expect_nothing_left();
  expect_repairable();
}

// Each case adds one bad entry to an otherwise good model archive. Every one must fail the whole
// unpack, write nothing at the target path and leave nothing in the models folder.
TEST_F(Download, EntriesThatLeaveTheModelsFolderAreRefused) {
  const std::string outside = (data_ / "outside").string();
  struct Case {
    const char* name;
    Entry bad;
    fs::path must_not_exist;
  } cases[] = {
      {"dot-dot", {"../escaped.txt", "x", ""}, data_ / "escaped.txt"},
      {"nested dot-dot", {"a/../../escaped2.txt", "x", ""}, data_ / "escaped2.txt"},
      {"absolute", {outside + "/abs.txt", "x", ""}, fs::path(outside) / "abs.txt"},
      {"link out", {"escape-link", "", data_.string()}, models_ / "escape-link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    auto entries = model_entries(1000);
    entries.push_back(c.bad);
    server_.route(archive_path(), Route{200, "OK", make_archive(entries)});
    Status s = download_model(app_, downloads_, "en", urls());
    EXPECT_EQ(s.error().text(), "unpack to " + models_.string());
    // symlink_status is used so that a planted link counts as existing even when it dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.must_not_exist)));
    EXPECT_EQ(progress().back().stage, "error");
    expect_nothing_left();
  }
  expect_repairable();
}

TEST_F(Download, ModelAlreadyPresent) {
  // Both models are installed beforehand, so no request reaches the server. Each of the two calls,
  // the second spelled "EN", emits one done event saying the model is already there.
  testing::install_test_model(data_);
  testing::install_silero_model(data_);
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(download_model(app_, downloads_, "EN", urls()).ok());
  }
  auto events = app_->events("asr-download-progress");
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) {
    EXPECT_EQ(e.payload_json,
              R"({"language":"en","bytes_downloaded":0,"bytes_total":0,"stage":"done",)"
              R"("message":"model already present"})");
  }
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(Download, LanguageWithoutModel) {
  // An unknown language fails before any event, any request or the creation of the models folder.
  EXPECT_EQ(download_model(app_, downloads_, "fr", urls()).error().text(),
            "language fr has no local model");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(server_.total_requests(), 0);
  EXPECT_FALSE(fs::exists(models_));
}

// The recognition model is already installed, so each case exercises only the voice-activity
// fetch. Its failure is logged and the call still succeeds.
TEST_F(Download, VoiceModelFailuresOnlyWarn) {
  testing::install_test_model(data_);
  struct Case {
    const char* name;
    std::string url;
    bool folder_in_the_way;
    std::string warning;
  } cases[] = {
      {"unreachable", "http://127.0.0.1:1/vad", false, "GET http://127.0.0.1:1/vad"},
      {"not found", server_.base() + "/nope", false, "HTTP 404 Not Found from silero_vad"},
      {"dropped", server_.base() + "/vad-dropped", false, "read silero_vad body"},
      {"folder in the way", server_.base() + "/vad", true,
       "write " + (models_ / "silero_vad.onnx").string()},
  };
  // Announces 100000 bytes, sends 50000 and then drops the connection.
  server_.route("/vad-dropped", Route{200, "OK", random_bytes(100000), true, 50000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    // A folder at the voice model's path makes the final write fail. It is never removed, so this
    // case must stay last, because the earlier cases expect no file there.
    if (c.folder_in_the_way) fs::create_directories(models_ / "silero_vad.onnx");
    LogCapture logs({kDownloadTarget});
    ASSERT_TRUE(download_model(app_, downloads_, "en", {server_.base() + "/models", c.url}).ok());
    EXPECT_TRUE(logs.has("[asr.download] silero_vad fetch failed: " + c.warning));
    // Below the outer text, the reason is logged too, where there is one.
    EXPECT_EQ(logs.count("[asr.download] silero_vad failure in full: " + c.warning + ": "),
              std::string(c.name) == "not found" ? 0u : 1u);
    auto events = progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "model already present");
    // No partial ".part" file may survive a failed fetch.
    EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx.part"));
    if (!c.folder_in_the_way) {
      EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx"));
    }
  }
}

// Every emission fails. Each failure is logged and the download still succeeds; the small archive
// yields one downloading event, at 100%, plus extracting and done.
TEST_F(Download, FailedEmissionIsLoggedAndTheDownloadGoesOn) {
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  app_->fail_emit = true;
  LogCapture logs({kDownloadTarget});
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  EXPECT_EQ(logs.count("[asr.download] emit progress failed: emit failed"),
            3u);  // 100%, extracting, done
  EXPECT_TRUE(model_present(*app_, "en"));
}

// The 300 ms delay keeps the first download running while the second call arrives. The polling
// loop waits until the server has seen the first request, so the overlap is certain.
TEST_F(Download, OverlappingCallsShareOneDownload) {
  const std::string archive = make_archive(model_entries(400000));
  Route slow{200, "OK", archive};
  slow.delay_ms = 300;
  server_.route(archive_path(), slow);
  Status first, second;
  std::thread a([&] { first = download_model(app_, downloads_, "en", urls()); });
  while (server_.requests(archive_path()) == 0) std::this_thread::sleep_for(1ms);
  std::thread b([&] { second = download_model(app_, downloads_, "en", urls()); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
  // One request and one done event: the second call waited on the first download's outcome.
  EXPECT_EQ(server_.requests(archive_path()), 1);
  EXPECT_EQ(progress().back().stage, "done");
  std::size_t dones = 0;
  for (auto& p : progress()) dones += p.stage == "done";
  EXPECT_EQ(dones, 1u);
  EXPECT_TRUE(model_present(*app_, "en"));
}

// --- the answer rules, fed directly -------------------------------------------

TEST(HttpAnswerRules, BodyAgainstStatusLengthAndLimits) {
  using Clock = HttpAnswer::Clock;
  // Each case drives HttpAnswer by hand: begin with a status and an optional length, then the
  // pieces, then finish. failed_at names the stage that must be recorded. An announced 100 over a
  // cap of 50 fails already at begin, and 6 plus 5 bytes exceeds a cap of 10.
  struct Case {
    const char* name;
    long status;
    std::optional<std::uint64_t> length;
    std::vector<std::string> pieces;
    std::uint64_t max_body;
    std::optional<HttpStage> failed_at;  // nothing: accepted whole
  } cases[] = {
      {"whole body in odd pieces", 200, 10, {"abc", "", "defg", "hij"}, 0, std::nullopt},
      {"no length", 200, std::nullopt, {"abc", "de"}, 0, std::nullopt},
      {"empty body", 204, 0, {}, 0, std::nullopt},
      {"shorter than announced", 200, 10, {"abc"}, 0, HttpStage::Read},
      {"longer than announced", 200, 2, {"abc"}, 0, HttpStage::Read},
      {"announced over the cap", 200, 100, {}, 50, HttpStage::Read},
      {"over the cap without length", 200, std::nullopt, {"abcdef", "ghijk"}, 10, HttpStage::Read},
      {"status refused", 404, 3, {"abc"}, 0, HttpStage::Answer},
      {"chunk refused", 200, std::nullopt, {"ok", "bad"}, 0, HttpStage::Write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    const auto t0 = Clock::now();
    // The accept callback refuses non-success statuses, which gives the Answer stage for 404. The
    // sink refuses the piece "bad", which gives the Write stage.
    HttpAnswer answer(
        HttpLimits{std::chrono::seconds(10), std::chrono::seconds(1), c.max_body},
        [](long status, std::optional<std::uint64_t>) -> Status {
          if (!http_success(status)) return Error("refused");
          return {};
        },
        [&got](std::string_view bytes) -> Status {
          if (bytes == "bad") return Error("cannot write");
          got.append(bytes);
          return {};
        },
        t0);
    bool ok = answer.begin(c.status, c.length, t0).ok();
    // chunk is called before `&& ok`, so every piece is still offered after a failure. This lets
    // the test see that nothing more reaches the sink.
    for (const auto& p : c.pieces) ok = answer.chunk(p, t0).ok() && ok;
    ok = answer.finish().ok() && ok;
    EXPECT_EQ(ok, !c.failed_at);
    if (c.failed_at) {
      ASSERT_TRUE(answer.failure().has_value());
      EXPECT_EQ(answer.failure()->stage, *c.failed_at);
      // After the failure nothing more is passed on.
      const std::string before = got;
      EXPECT_FALSE(answer.chunk("more", t0).ok());
      EXPECT_EQ(got, before);
    } else {
      std::string all;
      for (const auto& p : c.pieces) all += p;
      EXPECT_EQ(got, all);
    }
  }
}

// The limits are 10 s in total and 2 s idle. With no answer at all, the wait passes at 1.5 s and
// fails at exactly 2 s, at the Request stage and marked stalled.
TEST(HttpAnswerRules, IdleAndTotalLimits) {
  using Clock = HttpAnswer::Clock;
  const auto t0 = Clock::now();
  auto accept = [](long, std::optional<std::uint64_t>) -> Status { return {}; };
  auto take = [](std::string_view) -> Status { return {}; };
  HttpLimits limits{std::chrono::seconds(10), std::chrono::seconds(2), 0};

  HttpAnswer waiting(limits, accept, take, t0);
  EXPECT_TRUE(waiting.tick(t0 + 1500ms).ok());
  EXPECT_FALSE(waiting.tick(t0 + 2s).ok());
  EXPECT_EQ(waiting.failure()->stage, HttpStage::Request);
  EXPECT_TRUE(waiting.failure()->stalled);

  // A byte arrives every second from 2 s to 9 s, so the idle limit never trips. The total limit
  // still ends the answer at 10 s, and that failure is not marked stalled.
  HttpAnswer body(limits, accept, take, t0);
  ASSERT_TRUE(body.begin(200, std::nullopt, t0 + 1s).ok());
  for (int i = 2; i <= 9; ++i) ASSERT_TRUE(body.chunk("x", t0 + std::chrono::seconds(i)).ok());
  EXPECT_TRUE(body.tick(t0 + 9500ms).ok());  // bytes keep coming: not idle
  EXPECT_FALSE(body.tick(t0 + 10s).ok());    // but the total limit holds
  EXPECT_EQ(body.failure()->stage, HttpStage::Read);
  EXPECT_FALSE(body.failure()->stalled);

  // After a chunk at 1 s, nothing arrives for 2 s, so at 3 s the idle limit ends the body as
  // stalled.
  HttpAnswer stalled(limits, accept, take, t0);
  ASSERT_TRUE(stalled.begin(200, 100, t0).ok());
  ASSERT_TRUE(stalled.chunk("abc", t0 + 1s).ok());
  EXPECT_FALSE(stalled.tick(t0 + 3s).ok());
  EXPECT_EQ(stalled.failure()->stage, HttpStage::Read);
  EXPECT_TRUE(stalled.failure()->stalled);
}

// The ONNX reader must refuse a model cut anywhere, even by one byte, as well as pages, empty
// input and random bytes. ASSERT_GT shows the real model is above the minimum voice-model size.
TEST(OnnxCheck, WholeModelsPassCutOnesAndPagesDoNot) {
  const std::string& model = silero_model();
  ASSERT_GT(model.size(), kMinVoiceModelBytes);
  EXPECT_TRUE(read_onnx_summary(model).ok());
  EXPECT_FALSE(read_onnx_summary(model.substr(0, model.size() / 2)).ok());
  EXPECT_FALSE(read_onnx_summary(model.substr(0, model.size() - 1)).ok());
  EXPECT_FALSE(read_onnx_summary("<html><body>Moved</body></html>\n").ok());
  EXPECT_FALSE(read_onnx_summary("").ok());
  EXPECT_FALSE(read_onnx_summary(random_bytes(200000)).ok());
}

// --- unpacking, fed directly ----------------------------------------------------

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override { dest_ = app_.app_data_dir().value() / "dest"; }
  Status unpack(const std::vector<Entry>& entries, UnpackLimits limits = {}) {
    return unpack_archive_bytes(make_archive(entries), dest_, limits);
  }
  FakeApp app_;
  fs::path dest_;
};

// With top_folder "model", each case pairs a good first file with one more entry. Links, special
// files, paths that leave the destination and other top folders are refused with these texts,
// while a leading "./" is accepted.
TEST_F(Unpack, OnlyFilesAndFoldersInsideTheDestination) {
  UnpackLimits limits;
  limits.top_folder = "model";
  struct Case {
    const char* name;
    Entry entry;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"file", {"model/a.txt", "abc"}, ""},
      {"dot prefix", {"./model/b.txt", "abc"}, ""},
      {"folder", {"model/sub", "", "", "", AE_IFDIR}, ""},
      {"symbolic link", {"model/l", "", "."}, "entry model/l is a link"},
      {"hard link", {"model/h", "", "", "model/a.txt"}, "entry model/h is a link"},
      {"fifo", {"model/f", "", "", "", AE_IFIFO}, "entry model/f is not a regular file or folder"},
      {"device",
       {"model/d", "", "", "", AE_IFCHR},
       "entry model/d is not a regular file or folder"},
      {"dot-dot", {"model/../x", "x"}, "entry model/../x leaves the destination"},
      {"absolute", {"/tmp/x", "x"}, "entry /tmp/x leaves the destination"},
      {"other top folder", {"silero_vad.onnx/x", "x"}, "entry silero_vad.onnx/x is outside model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case removes dest_ first, so unpack_archive_bytes must create it.
    fs::remove_all(dest_, ec);
    Status s = unpack({{"model/a.txt", "first"}, c.entry}, limits);
    if (c.reason.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().chain();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), c.reason);
    }
  }
  // Even the refused symbolic link must not have been created on disk.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "model" / "l")));
}

// The caps are inclusive: 600 plus 400 bytes is exactly 1000 and passes, while 401 fails. Four
// entries exceed the cap of three. Input that is not an archive gives libarchive's own message.
TEST_F(Unpack, SizeAndEntryCaps) {
  UnpackLimits limits;
  limits.max_bytes = 1000;
  limits.max_entries = 3;
  EXPECT_TRUE(unpack({{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}}, limits).ok());
  EXPECT_EQ(
      unpack({{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}}, limits).error().text(),
      "entry b takes the unpacked size over 1000 bytes");
  EXPECT_EQ(unpack({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, limits).error().text(),
            "the archive holds more than 3 entries");
  EXPECT_EQ(unpack_archive_bytes("not an archive at all", dest_, limits).error().text(),
            "Unrecognized archive format");
}

// --- downloads that fail, each followed by a good one -------------------------------

TEST_F(Download, BrokenVoiceModelsAreNotSaved) {
  // Each broken body must be refused before it replaces the voice model. The padded test model is
  // a whole ONNX model of more than 100000 bytes, so the size bounds do not refuse it.
  testing::install_test_model(data_);
  const std::string& model = silero_model();
  struct Case {
    const char* name;
    Route route;
  } cases[] = {
      {"cut at half, no length, closed cleanly",
       Route{200, "OK", model.substr(0, model.size() / 2), false}},
      {"cut at half, length announced", Route{200, "OK", model, true, model.size() / 2}},
      {"an HTML page", Route{200, "OK", "<html><body>Not here</body></html>"}},
      {"an ONNX model of another kind", Route{200, "OK", padded(test_model(), 100000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/vad", c.route);
    LogCapture logs({kDownloadTarget});
    ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
    // All four cases end in the same logged text, whatever the reason.
    EXPECT_TRUE(logs.has("[asr.download] silero_vad fetch failed: read silero_vad body"));
    EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx"));
    EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx.part"));
  }
  // A good body afterwards is saved, which shows the failures left nothing in the way.
  server_.route("/vad", Route{200, "OK", model});
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  EXPECT_EQ(fs::file_size(models_ / "silero_vad.onnx"), model.size());
}

// Archives that unpack without a whole, usable model are refused with the same outer error; an
// empty cause skips the log check. In the link-loop case both a and b link to ".", and the first
// link met is the one reported.
TEST_F(Download, ArchivesThatDoNotHoldTheModelAreRefused) {
  const std::string folder(kEnglishModel.folder);
  const std::string link_folder = folder + "/loop";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string cause;
  } cases[] = {
      {"wrong top folder",
       {{"other-model/model.int8.onnx", "m"}, {"other-model/tokens.txt", "t"}},
       "entry other-model/model.int8.onnx is outside " + folder},
      {"no tokens", {{folder + "/model.int8.onnx", "m"}}, ""},
      {"empty model file", {{folder + "/model.int8.onnx", ""}, {folder + "/tokens.txt", "t"}}, ""},
      {"replaces the voice model",
       {{"silero_vad.onnx/x", "x"}},
       "entry silero_vad.onnx/x is outside " + folder},
      {"tokens are a web page",
       {{folder + "/model.int8.onnx", test_model()},
        {folder + "/tokens.txt", "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n"}},
       "tokens.txt line 1 is not a symbol and an id: \"<!DOCTYPE html>\""},
      {"model without its metadata",
       {{folder + "/model.int8.onnx",
         read_bytes(fs::path(QV_ASR_TEST_MODEL_DIR) / "bad/no_vocab_size.onnx")},
        {folder + "/tokens.txt", test_tokens()}},
       "model.int8.onnx: no vocab_size in the model's metadata"},
      {"link loop",
       {{folder + "/model.int8.onnx", "m"},
        {folder + "/tokens.txt", "t"},
        {folder + "/a", "", "."},
        {folder + "/b", "", "."}},
       "entry " + folder + "/a is a link"},
  };
  server_.route("/vad", Route{200, "OK", silero_model()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    server_.route(archive_path(), Route{200, "OK", make_archive(c.entries)});
    LogCapture logs({kDownloadTarget});
    Status s = download_model(app_, downloads_, "en", urls());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "unpack to " + models_.string());
    EXPECT_EQ(progress().back().stage, "error");
    if (!c.cause.empty()) {
      EXPECT_EQ(logs.count("[asr.download] download of en failed: unpack to " + models_.string() +
                           ": " + c.cause),
                1u);
    }
    // The voice model fetched at the start must stay as it was.
    EXPECT_EQ(fs::file_size(models_ / "silero_vad.onnx"), silero_model().size());
    expect_nothing_left();
    // The models folder holds exactly the voice model's bytes, so no staging data remains.
    EXPECT_EQ(dir_size(models_), silero_model().size());
  }
  expect_repairable();
}

TEST_F(Download, SizeBombIsStopped) {
  DownloadUrls small = urls();
  // 2 << 20 is 2 MiB, far below the 16 MiB of zeros, which compress to less than 100000 bytes.
  small.max_unpacked_bytes = 2 << 20;
  auto entries = model_entries(1000);
  entries.push_back({std::string(kEnglishModel.folder) + "/zeros", std::string(16 << 20, '\0')});
  const std::string bomb = make_archive(entries);
  ASSERT_LT(bomb.size(), 100000u);
  server_.route(archive_path(), Route{200, "OK", bomb});
  Status s = download_model(app_, downloads_, "en", small);
  EXPECT_EQ(s.error().text(), "unpack to " + models_.string());
  expect_nothing_left();
  expect_repairable();
}

// The server stops sending after 600000 bytes without closing. With a 500 ms idle limit the read
// fails, and the error event reports the 600000 bytes received.
TEST_F(Download, StalledBodyEndsAtTheIdleLimit) {
  const std::string archive = make_archive(model_entries(1300000));
  Route stalled{200, "OK", archive};
  stalled.stall_after = 600000;
  server_.route(archive_path(), stalled);
  DownloadUrls quick = urls();
  quick.archive_limits.idle = 500ms;
  Status s = download_model(app_, downloads_, "en", quick);
  EXPECT_EQ(s.error().text(), "read body chunk");
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().stage, "error");
  EXPECT_EQ(events.back().message, "read body chunk");
  EXPECT_EQ(events.back().downloaded, 600000u);
  expect_nothing_left();
  expect_repairable();
}

TEST_F(Download, FullDiskDuringUnpackIsAnError) {
  const fs::path mount = data_ / "small-disk";
  fs::create_directories(mount);
  // A 4 MiB tmpfs under the data folder; the 8 MiB file below cannot fit on it.
  const std::string cmd = "mount -t tmpfs -o size=4m tmpfs '" + mount.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  }
  // The first app owns the folder the disk is mounted in: it goes after the
  // disk is unmounted.
  const std::shared_ptr<FakeApp> owner = app_;
  // Unmounts on every way out of the test, including a failed ASSERT, since gtest leaves the test
  // body by returning.
  struct Unmount {
    fs::path at;
    ~Unmount() { std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{mount};
  // From here the fixture's helpers work on the small disk, since expect_nothing_left and
  // expect_repairable read app_ and models_.
  app_ = std::make_shared<FakeApp>(mount);
  models_ = mount / "asr-models";

  // Compresses to a few kilobytes, unpacks to more than the disk holds.
  auto entries = model_entries(1000);
  // entries[2] is padding.bin from model_entries.
  entries[2].content = std::string(8 << 20, 'm');
  const std::string archive = make_archive(entries);
  ASSERT_LT(archive.size(), 100000u);
  server_.route(archive_path(), Route{200, "OK", archive});
  LogCapture logs({kDownloadTarget});
  Status s = download_model(app_, downloads_, "en", urls());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "unpack to " + models_.string());
  EXPECT_EQ(progress().back().stage, "error");
  // The logged reason below the outer text begins with "write ", naming the failing write.
  EXPECT_EQ(logs.count("[asr.download] download of en failed: unpack to " + models_.string() +
                       ": write "),
            1u);
  expect_nothing_left();
  // The next call downloads again instead of answering "already present".
  expect_repairable();
}

// Plants what interrupted downloads leave behind: a staging folder with a process-number suffix,
// the archive and a .part voice model. It also plants a file that the downloader did not create.
TEST_F(Download, LeftoversOfInterruptedDownloadsAreRemoved) {
  fs::create_directories(models_);
  const fs::path staging = models_ / ("." + std::string(kEnglishModel.folder) + ".staging-99999");
  fs::create_directories(staging / kEnglishModel.folder);
  std::ofstream(staging / kEnglishModel.folder / "model.int8.onnx") << random_bytes(5000);
  std::ofstream(models_ / kArchiveName) << random_bytes(7000);
  std::ofstream(models_ / "silero_vad.onnx.part") << "half";
  std::ofstream(models_ / "keep.txt") << "not ours";

  remove_download_leftovers(*app_);  // as at start-up
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(models_ / kArchiveName));
  EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx.part"));
  EXPECT_TRUE(fs::exists(models_ / "keep.txt"));
  // keep.txt is removed by hand so that expect_nothing_left_but_the_model later sees only the
  // downloader's files.
  fs::remove(models_ / "keep.txt");

  // And at the start of a download.
  fs::create_directories(staging);
  // Plants a staging folder and an archive again; this time the download itself must clear them.
  std::ofstream(models_ / kArchiveName) << random_bytes(7000);
  expect_repairable();
  EXPECT_FALSE(fs::exists(staging));
  expect_nothing_left_but_the_model();
}

// download_model_async must return while the first download is still held by the 500 ms delay, and
// must call `done` once that download ends.
TEST_F(Download, JoinedCallsReturnAtOnceAndAreAnsweredAtTheEnd) {
  const std::string archive = make_archive(model_entries(400000));
  Route slow{200, "OK", archive};
  slow.delay_ms = 500;
  server_.route(archive_path(), slow);
  // Starts as an error, so the test fails if the thread never stores an outcome.
  Status first = Error("not answered");
  std::thread a([&] { first = download_model(app_, downloads_, "en", urls()); });
  while (server_.requests(archive_path()) == 0) std::this_thread::sleep_for(1ms);

  std::promise<Status> joined;
  auto answer = joined.get_future();
  download_model_async(app_, downloads_, "en", urls(),
                       [&joined](const Status& s) { joined.set_value(s); });
  // The call came back while the download still runs: it holds no thread.
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
  a.join();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answer.get().ok());
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(server_.requests(archive_path()), 1);
}

TEST_F(Download, TwoProcessesShareOneModelStore) {
  const std::string archive = make_archive(model_entries(3000000));
  Route slow{200, "OK", archive};
  slow.delay_ms = 300;
  server_.route(archive_path(), slow);
  // Two processes at once, each with its own download state, one data folder.
  std::vector<pid_t> children;
  // Each child is this test binary started again with the two variables first in its environment.
  // kChildDownload sees them and exits before gtest runs, and the filter matches no test anyway.
  for (int i = 0; i < 2; ++i) {
    const std::string dir_env = "QV_DOWNLOAD_CHILD_DIR=" + data_.string();
    const std::string base_env = "QV_DOWNLOAD_CHILD_BASE=" + server_.base();
    std::vector<std::string> env_strings = {dir_env, base_env};
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // /proc/self/exe gives the path of the running binary; it exists only on Linux.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=NoTest.None";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both children must exit normally with 0, meaning each download_model call succeeded.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_TRUE(model_present(*app_, "en"));
  EXPECT_EQ(fs::file_size(models_ / kEnglishModel.folder / "padding.bin"), 3000000u);
  EXPECT_EQ(server_.requests(archive_path()), 1);  // the second found the model in place
  expect_nothing_left_but_the_model();
}

// tokens.txt is replaced by a page, so the present folder fails the check and is fetched again
// instead of being reported as present. The done message is then null, not "model already
// present".
TEST_F(Download, PresentModelThatCannotBeLoadedIsDownloadedAgain) {
  testing::install_test_model(data_);
  testing::install_silero_model(data_);
  const fs::path tokens = models_ / kEnglishModel.folder / "tokens.txt";
  std::ofstream(tokens, std::ios::trunc) << "<html><body>Not Found</body></html>\n";
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  LogCapture logs({kDownloadTarget});
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  EXPECT_EQ(logs.count("[asr.download] " + (models_ / kEnglishModel.folder).string() +
                       " cannot be used, downloading it again: tokens.txt line 1"),
            1u);
  EXPECT_EQ(progress().back().stage, "done");
  EXPECT_TRUE(progress().back().message.is_null());
  EXPECT_EQ(read_bytes(tokens), test_tokens());
}

// A model of the right shape that the runtime refused when the recogniser
// was built is no longer "already present": the next download fetches it.
TEST_F(Download, ModelTheRuntimeRefusedIsDownloadedAgain) {
  testing::install_test_model(data_);
  testing::install_silero_model(data_);
  const fs::path folder = models_ / kEnglishModel.folder;
  // Swaps in a model that has the right shape but uses an operator the runtime refuses. The
  // failure of build_recognizer is what must mark it for download.
  fs::copy_file(fs::path(QV_ASR_TEST_MODEL_DIR) / "unloadable/unknown_operator.onnx",
                folder / "model.int8.onnx", fs::copy_options::overwrite_existing);
  ASSERT_FALSE(build_recognizer("en", folder, 2).ok());
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  EXPECT_EQ(server_.requests(archive_path()), 1);
  EXPECT_EQ(progress().back().stage, "done");
  EXPECT_TRUE(progress().back().message.is_null());
  EXPECT_EQ(read_bytes(folder / "model.int8.onnx"), test_model());
  EXPECT_TRUE(model_present(*app_, "en"));
  // The model that replaced it now loads.
  EXPECT_TRUE(build_recognizer("en", folder, 2).ok());
}

// An empty voice-activity model, one that is no voice-activity model, and
// one the runtime refused are fetched again; a good one is not.
TEST_F(Download, EmptyOrRefusedVoiceModelIsFetchedAgain) {
  // Each case puts bad content at the voice model's path and expects exactly one new request to
  // /vad. After the loop the good file stays in place and no request follows.
  testing::install_test_model(data_);
  const fs::path vad = models_ / "silero_vad.onnx";
  struct Case {
    const char* name;
    fs::path from;  // empty: an empty file
    bool refused_by_runtime;
  } cases[] = {
      {"empty", {}, false},
      {"the recogniser's model", fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx", false},
      {"refused by the runtime",
       fs::path(QV_ASR_TEST_MODEL_DIR) / "unloadable/vad_unknown_operator.onnx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.from.empty()) {
      // Closing the truncating stream at once leaves a zero-byte file.
      std::ofstream(vad, std::ios::trunc).close();
    } else {
      fs::copy_file(c.from, vad, fs::copy_options::overwrite_existing);
    }
    if (c.refused_by_runtime) {
      // The runtime must refuse the file through make_voice_detector before the download runs.
      ASSERT_FALSE(make_voice_detector(vad.string()).ok());
    }
    const int before = server_.requests("/vad");
    LogCapture logs({kDownloadTarget});
    ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
    EXPECT_EQ(server_.requests("/vad"), before + 1);
    EXPECT_EQ(logs.count("[asr.download] Silero VAD saved ("), 1u);
    EXPECT_EQ(read_bytes(vad), silero_model());
    EXPECT_TRUE(voice_model_present(*app_));
  }
  const int before = server_.requests("/vad");
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  EXPECT_EQ(server_.requests("/vad"), before);
}

// The voice-activity model cannot be fetched: the download still ends in
// "done" as before, but the status tells the page that the detector is
// missing, and Auto stays on the cloud.
TEST_F(Download, WithoutTheVoiceModelAutoStaysOnTheCloud) {
  // The voice-model URL answers 404, yet the stages are the usual three and the call succeeds.
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  DownloadUrls no_vad = urls();
  no_vad.silero_vad = server_.base() + "/vad-missing";
  LogCapture logs({kDownloadTarget});
  ASSERT_TRUE(download_model(app_, downloads_, "en", no_vad).ok());
  EXPECT_TRUE(
      logs.has("[asr.download] silero_vad fetch failed: HTTP 404 Not Found from silero_vad"));
  std::vector<std::string> stages;
  for (const auto& p : progress()) stages.push_back(p.stage);
  EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "extracting", "done"}));

  AsrState state;
  // asr_status reports the recognition model as downloaded and the detector as missing.
  Json status = asr_status(*app_, state).value();
  EXPECT_EQ(status["models"][0]["downloaded"], true);
  EXPECT_EQ(status["models"][0]["vad_downloaded"], false);
  // The path choice is checked only on a machine that can run local recognition; elsewhere it is
  // skipped.
  if (check_capability(*app_).capable) {
    EXPECT_EQ(asr_select_path(*app_, state, "en").value(), "cloud");
  }

  // The next download fetches it, and then Auto may go local.
  ASSERT_TRUE(download_model(app_, downloads_, "en", urls()).ok());
  status = asr_status(*app_, state).value();
  EXPECT_EQ(status["models"][0]["vad_downloaded"], true);
  if (check_capability(*app_).capable) {
    EXPECT_EQ(asr_select_path(*app_, state, "en").value(), "local");
  }
}

// A voice-activity model that cannot be written (a full disk, a read-only
// folder): the log keeps the system's reason, as it does for the archive.
TEST_F(Download, VoiceModelWriteFailureLogsTheReason) {
  // A 64 KiB tmpfs is smaller than the voice model, which gives ENOSPC, and a read-only remount
  // gives EROFS. The log must keep strerror of that errno below the outer text.
  struct Case {
    const char* name;
    const char* size;
    bool read_only;
    int error;
  } cases[] = {
      {"full disk", "64k", false, ENOSPC},
      {"read-only", "1m", true, EROFS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mount = data_ / c.name;
    fs::create_directories(mount);
    const std::string cmd =
        fmt::format("mount -t tmpfs -o size={} tmpfs '{}' 2>/dev/null", c.size, mount.string());
    if (std::system(cmd.c_str()) != 0) {
      // GTEST_SKIP returns from the whole test, so the second case is skipped too.
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
    }
    struct Unmount {
      fs::path at;
      ~Unmount() { std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{mount};
    auto app = std::make_shared<FakeApp>(mount);
    // The recognition model is installed before any remount, so only the voice-model write can
    // fail.
    testing::install_test_model(mount);
    if (c.read_only) {
      ASSERT_EQ(std::system(("mount -o remount,ro '" + mount.string() + "'").c_str()), 0);
    }
    LogCapture logs({kDownloadTarget});
    ASSERT_TRUE(download_model(app, downloads_, "en", urls()).ok());
    const std::string path = (mount / "asr-models" / "silero_vad.onnx").string();
    EXPECT_TRUE(logs.has("[asr.download] silero_vad fetch failed: write " + path));
    EXPECT_TRUE(logs.has("[asr.download] silero_vad failure in full: write " + path + ": " +
                         std::strerror(c.error)));
    // No partial file may remain, even on a full disk.
    EXPECT_FALSE(fs::exists(mount / "asr-models" / "silero_vad.onnx.part"));
  }
}

// A data folder whose name is not UTF-8: the download installs the model and
// the pipeline starts on it, the library opening the files by their bytes.
TEST_F(Download, DataFolderNamedInAnotherEncoding) {
  // A folder name that is not UTF-8, inside the fixture's data folder.
  const fs::path data = data_ / "daten-\xe4";
  auto app = std::make_shared<FakeApp>(data);
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  Status s = download_model(app, downloads_, "en", urls());
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_NE(app->events("asr-download-progress").back().payload_json.find("\"stage\":\"done\""),
            std::string::npos);
  AsrState state;
  EXPECT_EQ(asr_status(*app, state).value()["models"][0]["downloaded"], true);
  LogCapture logs({"quorvel_desktop_lib::asr::recognizer"});
  // The pipeline must start on the installed files, and the recognizer's load line must appear
  // exactly once.
  Status started = start_pipeline(app, state, "en");
  ASSERT_TRUE(started.ok()) << started.error().chain();
  EXPECT_EQ(logs.count("[asr.recognizer] loaded en in "), 1u);
  // The log shows the path as valid UTF-8.
  EXPECT_NE(logs.texts().back().find("daten-\xEF\xBF\xBD"), std::string::npos);
  // Stops the pipeline before the state goes out of scope.
  stop_pipeline(state.pipeline);
}

}  // namespace
}  // namespace qv::asr
