// Capture against a real sound server, PulseAudio or PipeWire
// (scripts/pulse-test-server.sh, scripts/pipewire-test-server.sh): the
// loopback reads the monitor of the default sink "speakers", and the
// microphone the default source "micsink.monitor". What the two servers make
// of a device differ (PipeWire's null sinks keep float32 at 48 kHz whatever
// they are asked for), so the expected device lines come from what the server
// reports, and tones are played with the sink's own channels.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "app/audio_sink.h"
#include "audio/commands.h"
#include "audio/loopback.h"
#include "audio/mic.h"
#include "audio/testing/pulse_server.h"
#include "audio/testing/signal.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/log_capture.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::LogCapture;

constexpr const char* kMicNoDevice =
    "no default input device — check System Settings → Sound → Input";

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::require_server();
    ASSERT_TRUE(server.ok()) << server.error().text();
    defaults_.emplace();
  }

  void TearDown() override {
    stop_capture();
    defaults_.reset();
  }

  // What the command table does for start_audio_capture.
  Status start(const std::optional<std::string>& source) {
    return start_audio_capture(slot_, source,
                               [app = app_, pipeline = pipeline_](std::span<const float> block) {
                                 app::forward_audio_chunk(*app, pipeline, block);
                               });
  }

  void stop_capture() { EXPECT_TRUE(stop_audio_capture(slot_).ok()); }

  // With a capture running: plays a 48 kHz stereo tone into `sink`, lets the
  // last blocks through, then stops the capture.
  void play_tone_then_stop(const char* sink, double freq, std::size_t frames, double amplitude,
                           std::uint16_t channels = 2, std::uint32_t rate = 48000) {
    std::this_thread::sleep_for(300ms);
    {
      auto tone = testing::sine(freq, rate, frames, amplitude, channels);
      testing::Player player(sink, tone, rate, channels);
      EXPECT_TRUE(player.wait().ok());
    }
    std::this_thread::sleep_for(500ms);
    stop_capture();
  }

  bool slot_empty() {
    std::lock_guard lock(slot_->mu);
    return slot_->value == nullptr;
  }

  std::vector<testing::PcmBlock> blocks() {
    std::vector<testing::PcmBlock> out;
    for (const auto& e : app_->events("audio-pcm"))
      out.push_back(testing::parse_pcm_payload(e.payload_json));
    return out;
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<CaptureSlot> slot_ = std::make_shared<CaptureSlot>();
  std::shared_ptr<asr::PipelineSlot> pipeline_ = std::make_shared<asr::PipelineSlot>();
  std::optional<testing::DefaultsGuard> defaults_;
};

// Checks that a played tone of `amplitude` at `freq` Hz lasting `seconds`
// arrived whole: blocks of 1600 samples after the first, the tone's blocks
// consecutive, at the right level and frequency and without a lost sample.
void expect_tone(const std::vector<testing::PcmBlock>& blocks, double freq, double amplitude,
                 double seconds) {
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_LT(blocks[0].samples, 1600u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].sample_rate, 16000);
    EXPECT_EQ(blocks[i].data.size(), blocks[i].samples);
    if (i > 0) {
      EXPECT_EQ(blocks[i].samples, 1600u) << "block " << i;
    }
  }
  // Blocks after the first that the tone fills entirely. (An idle null sink
  // delivers nothing, so the first block may already carry the tone's start.)
  std::vector<std::size_t> full;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    if (testing::tone_amplitude(blocks[i].data, freq, 16000) > 0.95 * amplitude) full.push_back(i);
  }
  const auto expected = static_cast<std::size_t>(seconds * 10);
  ASSERT_GE(full.size(), expected - 2) << "blocks carrying the tone";
  ASSERT_LE(full.size(), expected);
  EXPECT_EQ(full.back() - full.front() + 1, full.size()) << "tone blocks are not consecutive";
  std::vector<float> joined;
  for (std::size_t i : full)
    joined.insert(joined.end(), blocks[i].data.begin(), blocks[i].data.end());
  // One fit over all blocks: a lost or repeated sample at a block boundary
  // would break the phase and lower the fitted level.
  const double level_db = 20 * std::log10(testing::tone_amplitude(joined, freq, 16000) / amplitude);
  EXPECT_NEAR(level_db, 0.0, 0.5);
  const double other_db =
      20 * std::log10(testing::tone_amplitude(joined, freq * 1.5, 16000) / amplitude);
  EXPECT_LT(other_db, -40.0);
}

// The loopback's device line for a sink the server describes so: integer
// formats are read as they are, every other one as float.
std::string mix_format_line(const testing::DeviceSpec& d) {
  static const std::map<std::string, std::string> read_as = {
      {"s16le", "bits=16 type=Int"}, {"s24le", "bits=24 type=Int"}, {"s32le", "bits=32 type=Int"}};
  const auto it = read_as.find(d.format);
  return "info|[audio.win] mix_format: rate=" + std::to_string(d.rate) +
         " channels=" + std::to_string(d.channels) + " " +
         (it != read_as.end() ? it->second : "bits=32 type=Float");
}

// The microphone's device line for a source the server describes so.
std::string mic_device_line(const std::string& source, const testing::DeviceSpec& d) {
  static const std::map<std::string, std::string> names = {
      {"s16le", "I16"},    {"float32le", "F32"}, {"s32le", "I32"}, {"s24le", "I24"},
      {"s24-32le", "I24"}, {"u8", "U8"},         {"alaw", "ALAW"}, {"ulaw", "ULAW"}};
  return "info|[audio.mic] device=Some(\"" + source + "\") rate=" + std::to_string(d.rate) +
         " channels=" + std::to_string(d.channels) + " fmt=" + names.at(d.format);
}

struct DeviceCase {
  const char* name;
  const char* sink_args;  // empty: the server's own sink
};

TEST_F(PulseCapture, LoopbackDeliversWhatTheDefaultSinkPlays) {
  const DeviceCase cases[] = {
      {"speakers", ""},
      {"qv_f32", "format=float32le rate=48000 channels=2"},
      {"qv_s24", "format=s24le rate=32000 channels=1"},
      // Eight channels: the stream takes the device's own channel map.
      {"qv_8ch", "format=float32le rate=48000 channels=8"},
      // Formats we have no conversion for arrive as float from the server.
      {"qv_s24in32", "format=s24-32le rate=48000"},
      {"qv_alaw", "format=alaw rate=8000"},
      {"qv_u8out", "format=u8 rate=8000 channels=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::NullSink> sink;
    if (*c.sink_args) {
      sink.emplace(c.name, c.sink_args);
      ASSERT_TRUE(sink->status().ok()) << sink->status().error().text();
    }
    ASSERT_TRUE(testing::set_default_sink(c.name).ok());
    auto spec = testing::sink_spec(c.name);
    ASSERT_TRUE(spec.ok()) << spec.error().text();
    LogCapture log(kLoopbackLogTarget);
    app_->clear_events();
    auto pipeline_feed = std::make_shared<BoundedQueue<AudioChunk>>(asr::kFeedCapacity);
    pipeline_->value.emplace();
    pipeline_->value->feed = pipeline_feed;

    ASSERT_TRUE(start("system").ok());
    EXPECT_EQ(log.count_line(mix_format_line(*spec)), 1u);
    EXPECT_EQ(log.count_line("info|[audio.win] starting WASAPI loopback"), 1u);
    play_tone_then_stop(c.name, 1000, 48000, 0.5, spec->channels);
    expect_tone(blocks(), 1000, 0.5, 1.0);
    // Every block with samples went to recognition first.
    std::size_t fed = 0;
    while (pipeline_feed->try_pop()) ++fed;
    EXPECT_EQ(fed, std::min(blocks().size(), asr::kFeedCapacity));
    pipeline_->value.reset();
  }
}

TEST_F(PulseCapture, MicrophoneDeliversWhatTheDefaultSourceHears) {
  const DeviceCase cases[] = {
      {"micsink", ""},
      {"qv_micf32", "format=float32le rate=48000 channels=1"},
      {"qv_mic8ch", "format=float32le rate=48000 channels=8"},
      // Formats without a conversion of ours arrive as float from the server.
      {"qv_mics32", "format=s32le rate=48000"},
      {"qv_mics24", "format=s24le rate=44100 channels=1"},
      {"qv_micu8", "format=u8 rate=16000 channels=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::NullSink> sink;
    if (*c.sink_args) {
      sink.emplace(c.name, c.sink_args);
      ASSERT_TRUE(sink->status().ok()) << sink->status().error().text();
    }
    const std::string source = std::string(c.name) + ".monitor";
    ASSERT_TRUE(testing::set_default_source(source).ok());
    auto spec = testing::source_spec(source);
    ASSERT_TRUE(spec.ok()) << spec.error().text();
    LogCapture log(kMicLogTarget);
    app_->clear_events();
    ASSERT_TRUE(start("Microphone").ok());
    EXPECT_EQ(log.count_line(mic_device_line(source, *spec)), 1u);
    EXPECT_EQ(log.count_line("info|[audio.mic] starting input stream on device <default>"), 1u);
    play_tone_then_stop(c.name, 700, 72000, 0.4, spec->channels);
    expect_tone(blocks(), 700, 0.4, 1.5);
  }
}

// A server without devices either has no defaults, or offers its placeholder
// sink "auto_null" and its monitor (PulseAudio's module-always-sink, and
// PipeWire's session manager always): neither is a device.
TEST_F(PulseCapture, MissingDevicesAndAStoppedServerFailTheStart) {
  const std::vector<std::string> servers[] = {{}, {"module-always-sink"}};
  for (const auto& modules : servers) {
    SCOPED_TRACE(modules.empty() ? "no modules" : modules[0]);
    testing::BareServer bare(modules);
    ASSERT_TRUE(bare.status().ok()) << bare.status().error().text();
    testing::ScopedEnv env("PULSE_SERVER", bare.address());
    LogCapture log(kLoopbackLogTarget);

    auto mic = start("mic");
    ASSERT_FALSE(mic.ok());
    EXPECT_EQ(mic.error().text(), kMicNoDevice);
    auto sys = start(std::nullopt);
    ASSERT_FALSE(sys.ok());
    EXPECT_EQ(sys.error().text(),
              "WASAPI: no default render device: the sound server has no default sink");
    EXPECT_EQ(log.count_line("error|[audio.win] capture loop error: " + sys.error().text()), 1u);
    EXPECT_TRUE(slot_empty());
  }

  testing::BareServer bare;
  ASSERT_TRUE(bare.status().ok()) << bare.status().error().text();
  testing::ScopedEnv env("PULSE_SERVER", bare.address());
  bare.stop();
  auto mic = start("mic");
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error().text(), kMicNoDevice);
  auto sys = start("sys");
  ASSERT_FALSE(sys.ok());
  EXPECT_EQ(sys.error().text(), "WASAPI: no default render device: Connection refused");
  EXPECT_TRUE(slot_empty());
}

// A socket that takes connections and never answers: a sound server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/qv-silent-%d", ::getpid());
    path_ = addr.sun_path;
    ::unlink(path_.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 8) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:" + path_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string path_;
};

TEST_F(PulseCapture, MicrophoneThatNeverStartsTimesOut) {
  SilentServer hung;
  ASSERT_TRUE(hung.ok());
  testing::ScopedEnv env("PULSE_SERVER", hung.address());
  auto started = start("mic");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "mic init timed out — check microphone permission");
  EXPECT_TRUE(slot_empty());
}

TEST_F(PulseCapture, StopWhileNothingPlaysEndsBothLoopbackThreads) {
  LogCapture log(kLoopbackLogTarget);
  ASSERT_TRUE(start("screen").ok());
  std::this_thread::sleep_for(300ms);
  stop_capture();
  EXPECT_TRUE(slot_empty());
  auto lines = log.lines();
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_EQ(log.count_line("info|[audio.win] stopping"), 2u);  // stop, then the handle's release
  EXPECT_EQ(log.count_line("info|[audio.win] capture loop exited"), 1u);
  EXPECT_EQ(log.count_line("info|[audio.win] resample loop exited"), 1u);
  EXPECT_LT(at("info|[audio.win] stopping"), at("info|[audio.win] capture loop exited"));
  EXPECT_LT(at("info|[audio.win] stopping"), at("info|[audio.win] resample loop exited"));
  auto spec = testing::sink_spec("speakers");
  ASSERT_TRUE(spec.ok()) << spec.error().text();
  EXPECT_EQ(
      log.count_line("info|[audio.win] loopback init: src_rate=" + std::to_string(spec->rate) +
                     " channels=" + std::to_string(spec->channels)),
      1u);
}

TEST_F(PulseCapture, StopEndsTheMicrophoneWorker) {
  auto spec = testing::source_spec("micsink.monitor");
  ASSERT_TRUE(spec.ok()) << spec.error().text();
  LogCapture log(kMicLogTarget);
  ASSERT_TRUE(start("MIC").ok());
  EXPECT_EQ(log.count_line("info|[audio.mic] started ok rate=" + std::to_string(spec->rate) +
                           " channels=" + std::to_string(spec->channels)),
            1u);
  std::this_thread::sleep_for(250ms);
  stop_capture();
  auto lines = log.lines();
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_EQ(log.count_line("info|[audio.mic] stopping"), 2u);
  EXPECT_EQ(log.count_line("info|[audio.mic] worker exited"), 1u);
  EXPECT_LT(at("info|[audio.mic] stopping"), at("info|[audio.mic] worker exited"));
}

TEST_F(PulseCapture, StartWhileRunningKeepsTheRunningCapture) {
  LogCapture log("quorvel_desktop_lib::audio");
  ASSERT_TRUE(start("mic").ok());
  ASSERT_TRUE(start("system").ok());
  EXPECT_EQ(log.count_line("info|[audio] starting source=Mic"), 1u);
  EXPECT_EQ(log.count_line("info|[audio] start called but stream already running"), 1u);
  EXPECT_EQ(log.count_line("info|[audio] starting source=System"), 0u);
  {
    std::lock_guard lock(slot_->mu);
    auto* running = dynamic_cast<ThreadCapture*>(slot_->value.get());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(&running->source(), &mic_source());
  }
  auto bad = start(" Mic");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "unknown audio source:  mic");
  EXPECT_FALSE(slot_empty());
}

TEST_F(PulseCapture, MicrophoneThatDisappearsIsLoggedAndStillStops) {
  std::optional<testing::NullSink> sink;
  sink.emplace("qv_gone", "");
  ASSERT_TRUE(sink->status().ok());
  ASSERT_TRUE(testing::set_default_source("qv_gone.monitor").ok());
  LogCapture log(kMicLogTarget);
  ASSERT_TRUE(start("mic").ok());
  std::this_thread::sleep_for(200ms);
  sink.reset();  // unloads the sink and with it the source
  for (int i = 0; i < 50 && log.lines().size() < 4; ++i) std::this_thread::sleep_for(100ms);
  stop_capture();
  std::size_t errors = 0;
  for (const auto& line : log.lines())
    errors += line.rfind("warning|[audio.mic] stream error: ", 0) == 0;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(log.count_line("info|[audio.mic] worker exited"), 1u);
}

TEST_F(PulseCapture, TwoKilohertzMicrophoneEmitsBlocks) {
  testing::NullSink sink("qv_mic2k", "format=float32le rate=2000 channels=1");
  ASSERT_TRUE(sink.status().ok()) << sink.status().error().text();
  ASSERT_TRUE(testing::set_default_source("qv_mic2k.monitor").ok());
  // PipeWire keeps its null sinks at its own rate.
  auto spec = testing::source_spec("qv_mic2k.monitor");
  ASSERT_TRUE(spec.ok()) << spec.error().text();
  LogCapture log(kMicLogTarget);
  ASSERT_TRUE(start("mic").ok());
  EXPECT_EQ(log.count_line("info|[audio.mic] started ok rate=" + std::to_string(spec->rate) +
                           " channels=" + std::to_string(spec->channels)),
            1u);
  play_tone_then_stop("qv_mic2k", 300, 3000, 0.4, spec->channels, 2000);
  EXPECT_EQ(log.count_line("error|[audio.mic] worker error: create resampler"), 0u);
  expect_tone(blocks(), 300, 0.4, 1.5);
}

// The threads of this process, from /proc.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A private server whose default sink and source are a null sink, so that it
// can be stopped (SIGSTOP) or killed without touching the shared test server.
class PrivateServer {
 public:
  PrivateServer()
      : server_({"module-null-sink sink_name=hsink", "module-null-sink sink_name=hmic"}) {
    if (!server_.status().ok()) return;
    ok_ = server_.pactl("set-default-sink hsink").ok() &&
          server_.pactl("set-default-source hmic.monitor").ok();
    env_.emplace("PULSE_SERVER", server_.address());
  }
  bool ok() const { return ok_; }
  testing::BareServer& server() { return server_; }
  // New starts go to the shared test server again; captures started here stay here.
  void leave() { env_.reset(); }

 private:
  testing::BareServer server_;
  bool ok_ = false;
  std::optional<testing::ScopedEnv> env_;
};

struct HangCase {
  const char* source;
  const char* error;  // of a start while the server is stopped
};
const HangCase kHangCases[] = {
    {"mic", "mic init timed out — check microphone permission"},
    {"system", "WASAPI: no default render device: the sound server did not answer in time"},
};

TEST_F(PulseCapture, StoppedServerDuringStartFailsInTimeAndLeavesNoThread) {
  PrivateServer server;
  ASSERT_TRUE(server.ok());
  const std::size_t threads = thread_count();
  server.server().signal(SIGSTOP);
  for (const auto& c : kHangCases) {
    SCOPED_TRACE(c.source);
    const auto t0 = std::chrono::steady_clock::now();
    auto started = start(c.source);
    const double took = seconds_since(t0);
    std::printf("start(%s) with the server stopped returned after %.3f s\n", c.source, took);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(), c.error);
    EXPECT_LT(took, 7.0);
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(thread_count(), threads);
  }
  server.server().signal(SIGCONT);
  // The same server, answering again, starts both kinds.
  for (const auto& c : kHangCases) {
    ASSERT_TRUE(start(c.source).ok()) << c.source;
    stop_capture();
  }
}

TEST_F(PulseCapture, StoppedServerDuringStopReturnsAndLeavesNoThread) {
  PrivateServer server;
  ASSERT_TRUE(server.ok());
  const std::size_t threads = thread_count();
  for (const auto& c : kHangCases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(start(c.source).ok());
    std::this_thread::sleep_for(300ms);
    server.server().signal(SIGSTOP);
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    stop_capture();
    const double took = seconds_since(t0);
    std::printf("stop(%s) with the server stopped returned after %.3f s\n", c.source, took);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(thread_count(), threads);
    server.server().signal(SIGCONT);
  }
}

TEST_F(PulseCapture, CaptureWhoseServerDiesIsLoggedAndTheNextStartWorks) {
  struct Case {
    const char* source;
    const char* target;
    const char* logged;  // the start of the line that reports the loss
    const char* started;
    const char* sink;  // where the next capture hears a tone
  } cases[] = {
      {"system", kLoopbackLogTarget,
       "error|[audio.win] capture loop error: loopback stream failed: ",
       "info|[audio] starting source=System", "speakers"},
      {"mic", kMicLogTarget,
       "warning|[audio.mic] stream error: ", "info|[audio] starting source=Mic", "micsink"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    LogCapture log(c.target);
    LogCapture audio_log("quorvel_desktop_lib::audio");
    PrivateServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(start(c.source).ok());
    server.leave();
    std::this_thread::sleep_for(300ms);
    server.server().signal(SIGKILL);
    const auto logged = [&] {
      for (const auto& line : log.lines())
        if (line.rfind(c.logged, 0) == 0) return true;
      return false;
    };
    for (int i = 0; i < 10000 && !logged(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(logged());
    // As soon as the loss is logged the dead capture leaves the slot: the next
    // start, on a working server, starts afresh.
    const std::size_t threads_before = thread_count();
    ASSERT_TRUE(start(c.source).ok());
    EXPECT_EQ(audio_log.count_line("info|[audio] start called but stream already running"), 0u);
    EXPECT_EQ(
        audio_log.count_line("info|[audio] previous capture ended on its own; starting afresh"),
        1u);
    EXPECT_EQ(audio_log.count_line(c.started), 2u);
    app_->clear_events();
    play_tone_then_stop(c.sink, 1000, 48000, 0.5);
    expect_tone(blocks(), 1000, 0.5, 1.0);
    // The dead capture's threads are gone, and so are the new capture's.
    EXPECT_LE(thread_count(), threads_before);
  }
}

TEST_F(PulseCapture, CapturedDeviceThatDisappearsEndsTheCaptureAndTheNextStartWorks) {
  struct Case {
    const char* source;
    const char* target;
  } cases[] = {{"system", kLoopbackLogTarget}, {"mic", kMicLogTarget}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    LogCapture audio_log("quorvel_desktop_lib::audio");
    LogCapture log(c.target);
    {
      testing::NullSink sink("qv_unplug", "");
      ASSERT_TRUE(sink.status().ok());
      ASSERT_TRUE(testing::set_default_sink("qv_unplug").ok());
      ASSERT_TRUE(testing::set_default_source("qv_unplug.monitor").ok());
      ASSERT_TRUE(start(c.source).ok());
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(testing::set_default_sink("speakers").ok());
      ASSERT_TRUE(testing::set_default_source("micsink.monitor").ok());
    }  // unloads the sink under the running capture
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(slot_->mu);
      ended = slot_->value && slot_->value->ended();
    }
    EXPECT_TRUE(ended);
    ASSERT_TRUE(start(c.source).ok());
    EXPECT_EQ(
        audio_log.count_line("info|[audio] previous capture ended on its own; starting afresh"),
        1u);
    {
      std::lock_guard lock(slot_->mu);
      ASSERT_TRUE(slot_->value);
      EXPECT_FALSE(slot_->value->ended());
    }
    stop_capture();
  }
}

TEST_F(PulseCapture, ChangeOfTheDefaultSinkDuringLoopbackIsLogged) {
  LogCapture log(kLoopbackLogTarget);
  ASSERT_TRUE(start("system").ok());
  ASSERT_TRUE(testing::set_default_sink("micsink").ok());
  const std::string line =
      "warning|[audio.win] default render device changed to micsink; still capturing speakers";
  for (int i = 0; i < 30 && log.count_line(line) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.count_line(line), 1u);
  stop_capture();
}

// A float device may deliver NaN and infinity; none of it reaches the page or
// recognition, and the sound around it arrives as played.
TEST_F(PulseCapture, NonFiniteSamplesFromAFloatDeviceArriveAsZero) {
  testing::NullSink sink("qv_nonfinite", "format=float32le rate=48000 channels=2");
  ASSERT_TRUE(sink.status().ok()) << sink.status().error().text();
  ASSERT_TRUE(testing::set_default_sink("qv_nonfinite").ok());
  ASSERT_TRUE(testing::set_default_source("qv_nonfinite.monitor").ok());
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  auto tone = testing::sine(1000, 48000, 48000, 0.5, 2);
  std::size_t planted = 0;
  for (std::size_t i = 4801; i < tone.size(); i += 997) tone[i] = specials[planted++ % 3];
  for (const char* source : {"system", "mic"}) {
    SCOPED_TRACE(source);
    app_->clear_events();
    auto feed = std::make_shared<BoundedQueue<AudioChunk>>(asr::kFeedCapacity);
    pipeline_->value.emplace();
    pipeline_->value->feed = feed;
    ASSERT_TRUE(start(source).ok());
    std::this_thread::sleep_for(300ms);
    {
      testing::Player player("qv_nonfinite", tone, 48000, 2);
      EXPECT_TRUE(player.wait().ok());
    }
    std::this_thread::sleep_for(500ms);
    stop_capture();
    pipeline_->value.reset();

    auto non_finite = [](std::span<const float> block) {
      return std::count_if(block.begin(), block.end(), [](float v) { return !std::isfinite(v); });
    };
    const auto got = blocks();
    std::size_t bad = 0, loud = 0;
    for (const auto& b : got) {
      bad += non_finite(b.data);
      loud += testing::tone_amplitude(b.data, 1000, 16000) > 0.4;
    }
    EXPECT_EQ(bad, 0u) << "non-finite samples reached the page";
    EXPECT_GE(loud, 8u) << "the tone around them";
    std::size_t fed = 0, bad_fed = 0;
    while (auto block = feed->try_pop()) {
      ++fed;
      bad_fed += non_finite(*block);
    }
    EXPECT_GT(fed, 0u);
    EXPECT_EQ(bad_fed, 0u) << "non-finite samples reached recognition";
  }
}

// After the sound server stalls (a suspended laptop, a busy machine) the
// capture goes on with what the server delivers, and nothing is logged as
// dropped while the capture queue has room. PulseAudio catches up with all
// that it played meanwhile. PipeWire (0.3.65) does not: right after the stall
// it loses a varying part of the tone for every client (parec, recording
// beside the capture, got 47 to 59 of the 60 blocks), so there the capture
// must only go on through the stall.
TEST_F(PulseCapture, AudioPlayedAcrossAServerStallArrivesWhole) {
  struct Case {
    const char* source;
    const char* sink;
    const char* target;
  } cases[] = {{"system", "hsink", kLoopbackLogTarget}, {"mic", "hmic", kMicLogTarget}};
  constexpr double kSeconds = 6.0;
  constexpr auto kToneBlocks = static_cast<std::size_t>(kSeconds * 10);
  auto tone = testing::sine(1000, 48000, static_cast<std::size_t>(48000 * kSeconds), 0.5, 2);
  const auto is_tone = [](std::span<const float> block) {
    return testing::tone_amplitude(block, 1000, 16000) > 0.45;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    PrivateServer server;
    ASSERT_TRUE(server.ok());
    LogCapture log(c.target);
    app_->clear_events();
    ASSERT_TRUE(start(c.source).ok());
    std::this_thread::sleep_for(300ms);
    {
      testing::Player player(c.sink, tone, 48000, 2);
      // Stall the server for 3 s while the tone plays.
      for (int i = 0; i < 300 && app_->events("audio-pcm").size() < 15; ++i)
        std::this_thread::sleep_for(100ms);
      server.server().signal(SIGSTOP);
      std::this_thread::sleep_for(3s);
      server.server().signal(SIGCONT);
      EXPECT_TRUE(player.wait().ok());
    }
    const auto tone_blocks = [&] {
      std::size_t n = 0;
      for (const auto& b : blocks()) n += is_tone(b.data);
      return n;
    };
    // The backlog may take a while to come through on a busy machine: wait
    // until the count stops growing for 2 s.
    for (std::size_t last = 0, still = 0; still < 20 && tone_blocks() < kToneBlocks - 2;) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = tone_blocks();
      still = now == last ? still + 1 : 0;
      last = now;
    }
    stop_capture();
    // Every 100 ms of the tone, but for the blocks that its start and end, and
    // a gap where the player ran dry after the stall, share with silence; on
    // PipeWire, more than the half before and after the stall.
    const std::size_t least = testing::server_kind() == testing::ServerKind::PulseAudio
                                  ? kToneBlocks - 4
                                  : kToneBlocks / 2;
    EXPECT_GE(tone_blocks(), least);
    EXPECT_LE(tone_blocks(), kToneBlocks);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("dropping audio"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::audio
