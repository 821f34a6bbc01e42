#include "asr/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "asr/catalog.h"
#include "asr/testing/http_server.h"
#include "asr/testing/log_capture.h"
#include "framework/json.h"
#include "framework/testing/fake_app.h"

namespace qv::asr {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using testing::HttpServer;
using testing::LogCapture;
using testing::Route;
using namespace std::chrono_literals;

const std::string kArchiveName = std::string(kEnglishModel.folder) + ".tar.bz2";
const std::string kDownloadTarget = "quorvel_desktop_lib::asr::download";

struct Entry {
  std::string path;
  std::string content;
  std::string symlink;  // a link to this target instead of a file
};

std::string make_archive(const std::vector<Entry>& entries) {
  std::size_t total = 0;
  for (auto& e : entries) total += e.content.size();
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
  buf.resize(used);
  return buf;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<Entry> model_entries(std::size_t model_bytes) {
  const std::string folder(kEnglishModel.folder);
  return {{folder + "/model.int8.onnx", random_bytes(model_bytes), ""},
          {folder + "/tokens.txt", "<blk> 0\n", ""}};
}

struct Progress {
  std::uint64_t downloaded, total;
  std::string stage;
  Json message;
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<FakeApp>();
    data_ = app_->app_data_dir().value();
    models_ = data_ / "asr-models";
    server_.route("/vad", Route{200, "OK", "vad-bytes"});
  }

  DownloadUrls urls() const { return {server_.base() + "/models", server_.base() + "/vad"}; }
  std::string archive_url() const { return server_.base() + "/models/" + kArchiveName; }
  std::string archive_path() const { return "/models/" + kArchiveName; }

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
    EXPECT_FALSE(model_present(*app_, "en"));
    EXPECT_FALSE(fs::exists(models_ / kArchiveName));
    std::error_code ec;
    for (auto& e : fs::directory_iterator(models_, ec)) {
      EXPECT_TRUE(e.path().filename() == "silero_vad.onnx") << "left behind: " << e.path();
    }
  }

  HttpServer server_;
  std::shared_ptr<FakeApp> app_;
  fs::path data_, models_;
};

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
  for (const auto& c : cases) {
    ProgressRation ration(c.announced);
    std::vector<std::uint64_t> got;
    for (auto n : c.chunks) {
      if (ration.on_chunk(n)) got.push_back(ration.received());
    }
    EXPECT_EQ(got, c.reported) << c.announced;
  }
}

TEST(DownloadRules, StatusTexts) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST_F(Download, SuccessWithAndWithoutLength) {
  const std::string archive = make_archive(model_entries(1300000));
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
    std::error_code ec;
    fs::remove_all(models_, ec);
    app_->clear_events();
    server_.route(archive_path(), Route{200, "OK", archive, announced});
    LogCapture logs({kDownloadTarget});

    Status done = download_model(app_, "en-US", urls());
    ASSERT_TRUE(done.ok()) << done.error().chain();

    auto events = progress();
    ASSERT_GE(events.size(), 3u);
    const std::uint64_t size = archive.size();
    const std::uint64_t total = announced ? size : 0;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].stage, "downloading");
      EXPECT_EQ(events[i].total, total);
      EXPECT_TRUE(events[i].message.is_null());
      EXPECT_TRUE(events[i].downloaded - last > kProgressStep || events[i].downloaded == total)
          << events[i].downloaded;
      last = events[i].downloaded;
    }
    if (announced) {
      EXPECT_EQ(events[events.size() - 3].downloaded, size);
    }
    EXPECT_EQ(app_->events("asr-download-progress")[events.size() - 2].payload_json,
              R"({"language":"en","bytes_downloaded":)" + std::to_string(size) +
                  R"(,"bytes_total":)" + std::to_string(total) +
                  R"(,"stage":"extracting","message":null})");
    EXPECT_EQ(events.back().stage, "done");
    EXPECT_EQ(events.back().downloaded, size);
    EXPECT_TRUE(events.back().message.is_null());

    EXPECT_TRUE(model_present(*app_, "en"));
    EXPECT_EQ(fs::file_size(models_ / kEnglishModel.folder / "model.int8.onnx"), 1300000u);
    EXPECT_FALSE(fs::exists(models_ / kArchiveName));
    std::ifstream vad(models_ / "silero_vad.onnx");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(vad), {}), "vad-bytes");
    const auto texts = logs.texts();
    EXPECT_EQ(texts,
              (std::vector<std::string>{"[asr.download] fetching Silero VAD: " + urls().silero_vad,
                                        "[asr.download] Silero VAD saved (9 bytes) to " +
                                            (models_ / "silero_vad.onnx").string(),
                                        "[asr.download] " + archive_url() + " \xE2\x86\x92 " +
                                            (models_ / kArchiveName).string(),
                                        "[asr.download] en extracted to " + models_.string()}));
  }
}

TEST_F(Download, RedirectsAreFollowedUpToTen) {
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  Route moved{302, "Found", ""};
  moved.location = server_.base() + archive_path();
  server_.route("/moved/" + kArchiveName, moved);
  ASSERT_TRUE(download_model(app_, "en", {server_.base() + "/moved", urls().silero_vad}).ok());
  EXPECT_TRUE(model_present(*app_, "en"));

  std::error_code ec;
  fs::remove_all(models_ / kEnglishModel.folder, ec);
  app_->clear_events();
  Route loop{302, "Found", ""};
  loop.location = server_.base() + "/loop/" + kArchiveName;
  server_.route("/loop/" + kArchiveName, loop);
  Status s = download_model(app_, "en", {server_.base() + "/loop", urls().silero_vad});
  EXPECT_EQ(s.error().text(), "GET " + server_.base() + "/loop/" + kArchiveName);
  EXPECT_EQ(server_.requests("/loop/" + kArchiveName), 11);  // the first and ten redirects
  EXPECT_TRUE(app_->events().empty());
  expect_nothing_left();
}

TEST_F(Download, NotFound) {
  Status s = download_model(app_, "en", urls());
  EXPECT_EQ(s.error().text(), "HTTP 404 Not Found from " + archive_url());
  ASSERT_EQ(app_->events("asr-download-progress").size(), 1u);
  EXPECT_EQ(app_->events("asr-download-progress")[0].payload_json,
            R"({"language":"en","bytes_downloaded":0,"bytes_total":0,"stage":"error",)"
            R"("message":"HTTP 404 Not Found"})");
  expect_nothing_left();
}

TEST_F(Download, ConnectionDroppedMidBody) {
  const std::string archive = make_archive(model_entries(1300000));
  server_.route(archive_path(), Route{200, "OK", archive, true, 700000});
  Status s = download_model(app_, "en", urls());
  EXPECT_EQ(s.error().text(), "read body chunk");
  for (auto& p : progress()) EXPECT_EQ(p.stage, "downloading");
  expect_nothing_left();
}

TEST_F(Download, DamagedArchive) {
  server_.route(archive_path(), Route{200, "OK", "BZh91AY&SY" + random_bytes(5000)});
  Status s = download_model(app_, "en", urls());
  const std::string want = "unpack to " + models_.string();
  EXPECT_EQ(s.error().text(), want);
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].stage, "extracting");
  EXPECT_EQ(events.back().stage, "error");
  EXPECT_EQ(events.back().message, want);
  expect_nothing_left();
}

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
    Status s = download_model(app_, "en", urls());
    EXPECT_EQ(s.error().text(), "unpack to " + models_.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.must_not_exist)));
    EXPECT_EQ(progress().back().stage, "error");
    expect_nothing_left();
  }
}

TEST_F(Download, ModelAlreadyPresent) {
  fs::create_directories(models_ / kEnglishModel.folder);
  std::ofstream(models_ / kEnglishModel.folder / "model.int8.onnx") << "m";
  std::ofstream(models_ / kEnglishModel.folder / "tokens.txt") << "t";
  std::ofstream(models_ / "silero_vad.onnx") << "v";
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(download_model(app_, "EN", urls()).ok());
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
  EXPECT_EQ(download_model(app_, "fr", urls()).error().text(), "language fr has no local model");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(server_.total_requests(), 0);
  EXPECT_FALSE(fs::exists(models_));
}

TEST_F(Download, VoiceModelFailuresOnlyWarn) {
  fs::create_directories(models_ / kEnglishModel.folder);
  std::ofstream(models_ / kEnglishModel.folder / "model.int8.onnx") << "m";
  std::ofstream(models_ / kEnglishModel.folder / "tokens.txt") << "t";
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
  server_.route("/vad-dropped", Route{200, "OK", random_bytes(100000), true, 50000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    if (c.folder_in_the_way) fs::create_directories(models_ / "silero_vad.onnx");
    LogCapture logs({kDownloadTarget});
    ASSERT_TRUE(download_model(app_, "en", {server_.base() + "/models", c.url}).ok());
    EXPECT_TRUE(logs.has("[asr.download] silero_vad fetch failed: " + c.warning));
    auto events = progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "model already present");
    EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx.part"));
    if (!c.folder_in_the_way) {
      EXPECT_FALSE(fs::exists(models_ / "silero_vad.onnx"));
    }
  }
}

TEST_F(Download, FailedEmissionIsLoggedAndTheDownloadGoesOn) {
  server_.route(archive_path(), Route{200, "OK", make_archive(model_entries(1000))});
  app_->fail_emit = true;
  LogCapture logs({kDownloadTarget});
  ASSERT_TRUE(download_model(app_, "en", urls()).ok());
  EXPECT_EQ(logs.count("[asr.download] emit progress failed: emit failed"),
            3u);  // 100%, extracting, done
  EXPECT_TRUE(model_present(*app_, "en"));
}

TEST_F(Download, OverlappingCallsShareOneDownload) {
  const std::string archive = make_archive(model_entries(400000));
  Route slow{200, "OK", archive};
  slow.delay_ms = 300;
  server_.route(archive_path(), slow);
  Status first, second;
  std::thread a([&] { first = download_model(app_, "en", urls()); });
  while (server_.requests(archive_path()) == 0) std::this_thread::sleep_for(1ms);
  std::thread b([&] { second = download_model(app_, "en", urls()); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(server_.requests(archive_path()), 1);
  EXPECT_EQ(progress().back().stage, "done");
  std::size_t dones = 0;
  for (auto& p : progress()) dones += p.stage == "done";
  EXPECT_EQ(dones, 1u);
  EXPECT_TRUE(model_present(*app_, "en"));
}

}  // namespace
}  // namespace qv::asr
