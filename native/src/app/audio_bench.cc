// Audio figures:
// 1. Throughput of our sinc converter (microphone and loopback settings) in
//    multiples of real time, beside libsoxr (HQ, VHQ and 32-bit) and
//    libsamplerate at its best quality, on the same stereo input at 48 and
//    44.1 kHz, mixed down and reduced to 16 kHz, each on one core.
// 2. The delay from a click played into a sink (from the moment it is handed
//    to the server) to the "audio-pcm" block that carries it, through the
//    whole capture, loopback and microphone.
// 3. How often the capture path wakes while sound plays: context switches of
//    the capture's threads (and of the sound server) per second, and the CPU
//    they use.
// 2 and 3 run on a private PulseAudio server and then on a private PipeWire
// stack (pipewire-pulse), each with the sinks "speakers" and "micsink", and
// end with the two servers' figures side by side.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <samplerate.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/audio_sink.h"
#include "audio/commands.h"
#include "audio/pcm.h"
#include "audio/resampler.h"
#include "audio/testing/pulse_server.h"
#include "audio/testing/signal.h"
#include "framework/log.h"
#include "framework/testing/fake_app.h"

namespace qv::audio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;  // of the click-delay playback
constexpr int kSeconds = 60;
constexpr int kClicks = 40;  // of the click-delay playback, one every 0.53 s

// 60 s of stereo speech-band material at `rate`: tones plus noise.
std::vector<float> make_input(std::uint32_t rate) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  auto a = testing::sine(220, rate, std::size_t{rate} * kSeconds, 0.3, 2);
  auto b = testing::sine(3100, rate, std::size_t{rate} * kSeconds, 0.2, 2);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i] + noise(rng);
  return a;
}

struct Figure {
  std::string name;
  double realtime;
  std::size_t out;
};

// The CPU time this thread has used, in seconds: on a shared machine wall
// time would count the time other processes ran.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class Fn>
Figure measure(std::string name, Fn&& convert) {
  // Best of three runs, to keep a stray hiccup out of the figure.
  double best = 1e9;
  std::size_t out = 0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = thread_cpu_seconds();
    out = convert();
    best = std::min(best, thread_cpu_seconds() - t0);
  }
  return {std::move(name), kSeconds / best, out};
}

// Feeds `stereo` in 10 ms device buffers, mixed down and cut into blocks of
// rate / 10, to `convert`, which returns the samples it produced.
template <class Convert>
std::size_t by_blocks(const std::vector<float>& stereo, std::uint32_t rate, Convert&& convert) {
  PendingBlocks pending(2, rate / 10, 4);
  std::size_t total = 0;
  const std::size_t step = rate / 100 * 2;
  for (std::size_t at = 0; at + step <= stereo.size(); at += step) {
    pending.append(std::span<const float>(stereo).subspan(at, step));
    while (auto block = pending.next()) total += convert(*block);
  }
  return total;
}

std::size_t ours(const std::vector<float>& stereo, std::uint32_t rate,
                 const SincSettings& settings) {
  auto r = SincResampler::create(settings);
  if (!r) return 0;
  std::vector<float> out;
  return by_blocks(stereo, rate, [&](const std::vector<float>& block) -> std::size_t {
    if (!r->process_into(block, out)) return 0;
    return out.size();
  });
}

std::size_t with_soxr(const std::vector<float>& stereo, std::uint32_t rate, unsigned long recipe) {
  soxr_error_t err = nullptr;
  soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // one thread, as our converter
  soxr_t s = soxr_create(rate, 16000, 1, &err, nullptr, &q, &rt);
  if (err != nullptr) return 0;
  std::vector<float> out(4000);
  auto total = by_blocks(stereo, rate, [&](const std::vector<float>& block) {
    std::size_t idone = 0, odone = 0;
    soxr_process(s, block.data(), block.size(), &idone, out.data(), out.size(), &odone);
    return odone;
  });
  soxr_delete(s);
  return total;
}

std::size_t with_libsamplerate(const std::vector<float>& stereo, std::uint32_t rate) {
  int err = 0;
  SRC_STATE* s = src_new(SRC_SINC_BEST_QUALITY, 1, &err);
  if (s == nullptr) return 0;
  std::vector<float> out(4000);
  auto total = by_blocks(stereo, rate, [&](const std::vector<float>& block) {
    SRC_DATA d{};
    d.data_in = block.data();
    d.input_frames = static_cast<long>(block.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = 16000.0 / rate;
    src_process(s, &d);
    return static_cast<std::size_t>(d.output_frames_gen);
  });
  src_delete(s);
  return total;
}

void throughput() {
  const std::uint32_t rates[] = {48000, 44100};
  std::vector<Figure> columns[2];
  for (int c = 0; c < 2; ++c) {
    const std::uint32_t rate = rates[c];
    const auto input = make_input(rate);
    columns[c] = {
        measure("ours, microphone (256 taps, 256 phases)",
                [&] { return ours(input, rate, mic_sinc_settings(rate)); }),
        measure("ours, loopback (128 taps, 128 phases)",
                [&] { return ours(input, rate, loopback_sinc_settings(rate)); }),
        measure("libsoxr SOXR_HQ", [&] { return with_soxr(input, rate, SOXR_HQ); }),
        measure("libsoxr SOXR_VHQ", [&] { return with_soxr(input, rate, SOXR_VHQ); }),
        measure("libsoxr SOXR_32_BITQ", [&] { return with_soxr(input, rate, SOXR_32_BITQ); }),
        measure("libsamplerate SRC_SINC_BEST_QUALITY",
                [&] { return with_libsamplerate(input, rate); }),
    };
  }
  std::printf(
      "converter throughput, %d s of stereo mixed down and converted to 16 kHz mono, one thread\n"
      "(x real time by thread CPU time; samples out in brackets):\n",
      kSeconds);
  std::printf("  %-40s %22s %22s\n", "", "48 kHz", "44.1 kHz");
  for (std::size_t i = 0; i < columns[0].size(); ++i) {
    std::printf("  %-40s %10.0f x (%8zu) %10.0f x (%8zu)\n", columns[0][i].name.c_str(),
                columns[0][i].realtime, columns[0][i].out, columns[1][i].realtime,
                columns[1][i].out);
  }
}

// Records when each "audio-pcm" block arrives.
class TimedApp : public fw::testing::FakeApp {
 protected:
  Status send_event(std::string_view event, std::string payload) override {
    const auto now = Clock::now();
    if (event == "audio-pcm") {
      auto block = testing::parse_pcm_payload(payload);
      float peak = 0;
      for (float v : block.data) peak = std::max(peak, std::abs(v));
      std::lock_guard lock(mu_);
      arrivals_.push_back({now, peak});
    }
    return FakeApp::send_event(event, std::move(payload));
  }

 public:
  struct Arrival {
    Clock::time_point at;
    float peak;
  };
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }

 private:
  std::mutex mu_;
  std::vector<Arrival> arrivals_;
};

struct Delays {
  double median = 0, p95 = 0, max = 0, playback_latency = 0;
};

std::optional<Delays> click_delay(const char* source, const char* sink) {
  auto app = std::make_shared<TimedApp>();
  auto slot = std::make_shared<CaptureSlot>();
  auto pipeline = std::make_shared<asr::PipelineSlot>();
  auto on_chunk = [app, pipeline](std::span<const float> block) {
    app::forward_audio_chunk(*app, pipeline, block);
  };
  if (auto started = start_audio_capture(slot, std::string(source), on_chunk); !started) {
    std::printf("click-to-event delay, %s: skipped, capture failed: %s\n", source,
                started.error().text().c_str());
    return std::nullopt;
  }

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(30'000, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int err = 0;
  pa_simple* out = pa_simple_new(nullptr, "qv-bench", PA_STREAM_PLAYBACK, sink, "click", &spec,
                                 nullptr, &attr, &err);
  if (out == nullptr) {
    std::printf("click-to-event delay: skipped, playback failed: %s\n", pa_strerror(err));
    (void)stop_audio_capture(slot);
    return std::nullopt;
  }
  // 10 ms writes; every 53rd (every 0.53 s, so clicks fall at every place in a block) carries a 2
  // ms click at its start.
  std::vector<float> silence(kRate / 100, 0.0f);
  std::vector<float> click = silence;
  std::fill(click.begin(), click.begin() + kRate / 500, 0.9f);
  std::vector<Clock::time_point> written;
  std::vector<double> latencies;  // the server's playback latency at each click, ms
  for (int i = 0; i < 53 * kClicks; ++i) {
    const bool is_click = i % 53 == 25;
    if (is_click) {
      latencies.push_back(static_cast<double>(pa_simple_get_latency(out, &err)) / 1000.0);
      written.push_back(Clock::now());
    }
    const auto& buf = is_click ? click : silence;
    pa_simple_write(out, buf.data(), buf.size() * sizeof(float), &err);
  }
  pa_simple_drain(out, &err);
  pa_simple_free(out);
  std::this_thread::sleep_for(400ms);
  (void)stop_audio_capture(slot);

  // Each click's block is the first loud block arriving after the click was
  // written: no block can carry it sooner, and the next click comes 530 ms
  // later. (Matching from the moment the server's latency says it is heard
  // misses blocks that beat that estimate and takes the next click's: PipeWire
  // reports up to 140 ms for a click captured 50 ms after its write.)
  const auto arrivals = app->arrivals();
  std::vector<double> delays;
  for (auto t : written) {
    for (const auto& a : arrivals) {
      if (a.at >= t && a.peak > 0.3f) {
        delays.push_back(std::chrono::duration<double, std::milli>(a.at - t).count());
        break;
      }
    }
  }
  if (delays.empty()) {
    std::printf("click-to-event delay, %s: no click arrived (%zu blocks)\n", source,
                arrivals.size());
    return std::nullopt;
  }
  std::sort(delays.begin(), delays.end());
  std::sort(latencies.begin(), latencies.end());
  const Delays d{delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back(),
                 latencies[latencies.size() / 2]};
  std::printf(
      "click-to-event delay, %-6s over %zu clicks: median %.1f ms, p95 %.1f ms, min %.1f ms, "
      "max %.1f ms (the server reports a playback latency of %.1f ms, median)\n",
      source, delays.size(), d.median, d.p95, delays.front(), d.max, d.playback_latency);
  return d;
}

// Voluntary and involuntary context switches and CPU ticks of a task
// (/proc/<pid>/task/<tid>).
struct TaskCounts {
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
  std::uint64_t ticks = 0;
};

TaskCounts task_counts(const std::filesystem::path& task) {
  TaskCounts c;
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      c.voluntary = std::stoull(line.substr(line.find(':') + 1));
    else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      c.involuntary = std::stoull(line.substr(line.find(':') + 1));
  }
  std::ifstream stat(task / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing bracket: state is 3, utime 14, stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) c.ticks += std::stoull(field);
  }
  return c;
}

// The counts of every thread of process `pid` but `skip`, by thread id.
std::map<std::string, TaskCounts> process_counts(pid_t pid, pid_t skip) {
  std::map<std::string, TaskCounts> out;
  std::error_code ec;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string tid = entry.path().filename().string();
    if (tid == std::to_string(skip)) continue;
    out[tid] = task_counts(entry.path());
  }
  return out;
}

// Sums the growth of the threads present at both samples.
TaskCounts growth(const std::map<std::string, TaskCounts>& before,
                  const std::map<std::string, TaskCounts>& after) {
  TaskCounts d;
  for (const auto& [tid, b] : before) {
    auto it = after.find(tid);
    if (it == after.end()) continue;
    d.voluntary += it->second.voluntary - b.voluntary;
    d.involuntary += it->second.involuntary - b.involuntary;
    d.ticks += it->second.ticks - b.ticks;
  }
  return d;
}

// The counts of every thread of the server's processes, by process and thread id.
std::map<std::string, TaskCounts> server_counts(const std::vector<pid_t>& pids) {
  std::map<std::string, TaskCounts> out;
  for (pid_t pid : pids) {
    for (auto& [tid, c] : process_counts(pid, 0)) out[std::to_string(pid) + "/" + tid] = c;
  }
  return out;
}

struct Wakeups {
  double per_second = 0, cpu = 0, server_per_second = 0, server_cpu = 0;
};

// Wakeups of the capture path over 10 s while `sink` plays a quiet tone: every
// thread of this process but the main one (which only sleeps here) is the
// capture's (the sound server's event thread, the capture threads; the fake
// application emits inline).
std::optional<Wakeups> wakeups(const char* source, const char* sink,
                               const std::vector<pid_t>& server) {
  constexpr int kWindow = 10;
  auto tone = testing::sine(440, kRate, std::size_t{kRate} * (kWindow + 4), 0.05, 2);
  testing::Player player(sink, tone, kRate, 2);
  std::this_thread::sleep_for(500ms);
  auto app = std::make_shared<fw::testing::FakeApp>();
  auto slot = std::make_shared<CaptureSlot>();
  auto pipeline = std::make_shared<asr::PipelineSlot>();
  auto on_chunk = [app, pipeline](std::span<const float> block) {
    app::forward_audio_chunk(*app, pipeline, block);
  };
  if (auto started = start_audio_capture(slot, std::string(source), on_chunk); !started) {
    std::printf("capture wakeups, %s: skipped, capture failed: %s\n", source,
                started.error().text().c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(1s);
  const pid_t self = ::getpid();
  const auto ours0 = process_counts(self, self);
  const auto server0 = server_counts(server);
  const std::size_t blocks0 = app->events("audio-pcm").size();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kWindow));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto ours = growth(ours0, process_counts(self, self));
  const auto theirs = growth(server0, server_counts(server));
  const std::size_t blocks = app->events("audio-pcm").size() - blocks0;
  (void)stop_audio_capture(slot);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf(
      "capture wakeups, %-6s over %.1f s: %.0f/s voluntary + %.0f/s involuntary, CPU %.2f %% of a "
      "core, %.1f blocks/s; sound server %.0f/s voluntary, CPU %.2f %%\n",
      source, seconds, ours.voluntary / seconds, ours.involuntary / seconds,
      100.0 * ours.ticks / tick / seconds, blocks / seconds, theirs.voluntary / seconds,
      100.0 * theirs.ticks / tick / seconds);
  return Wakeups{(ours.voluntary + ours.involuntary) / seconds, 100.0 * ours.ticks / tick / seconds,
                 theirs.voluntary / seconds, 100.0 * theirs.ticks / tick / seconds};
}

// The capture figures of one server.
struct ServerFigures {
  const char* server;
  std::map<std::string, Delays> delays;    // by source
  std::map<std::string, Wakeups> wakeups;  // by source
};

constexpr std::pair<const char*, const char*> kSources[] = {{"system", "speakers"},
                                                            {"mic", "micsink"}};

std::optional<ServerFigures> capture_figures(testing::ServerKind kind) {
  const char* name = testing::server_name(kind);
  std::printf("\n-- capture on a private %s server --\n", name);
  testing::BareServer server(
      {"module-null-sink sink_name=speakers", "module-null-sink sink_name=micsink"}, kind);
  if (!server.status().ok()) {
    std::printf("%s: skipped, %s\n", name, server.status().error().text().c_str());
    return std::nullopt;
  }
  if (!server.pactl("set-default-sink speakers") ||
      !server.pactl("set-default-source micsink.monitor")) {
    std::printf("%s: skipped, the defaults could not be set\n", name);
    return std::nullopt;
  }
  testing::ScopedEnv env("PULSE_SERVER", server.address());
  ServerFigures f{name, {}, {}};
  for (const auto& [source, sink] : kSources) {
    if (auto d = click_delay(source, sink)) f.delays[source] = *d;
  }
  for (const auto& [source, sink] : kSources) {
    if (auto w = wakeups(source, sink, server.pids())) f.wakeups[source] = *w;
  }
  return f;
}

void print_side_by_side(const std::vector<ServerFigures>& servers) {
  std::printf("\ncapture, side by side:\n  %-44s", "");
  for (const auto& s : servers) std::printf(" %12s", s.server);
  std::printf("\n");
  auto row = [&](const std::string& label, auto value) {
    std::printf("  %-44s", label.c_str());
    for (const auto& s : servers) {
      if (auto v = value(s)) {
        std::printf(" %12.2f", *v);
      } else {
        std::printf(" %12s", "-");
      }
    }
    std::printf("\n");
  };
  for (const auto& [source, sink] : kSources) {
    const std::string src = source;
    auto delay = [&](double Delays::*field) {
      return [&src, field](const ServerFigures& s) -> std::optional<double> {
        auto it = s.delays.find(src);
        if (it == s.delays.end()) return std::nullopt;
        return it->second.*field;
      };
    };
    auto wake = [&](double Wakeups::*field) {
      return [&src, field](const ServerFigures& s) -> std::optional<double> {
        auto it = s.wakeups.find(src);
        if (it == s.wakeups.end()) return std::nullopt;
        return it->second.*field;
      };
    };
    row(src + ": click-to-block median (ms)", delay(&Delays::median));
    row(src + ": click-to-block p95 (ms)", delay(&Delays::p95));
    row(src + ": click-to-block max (ms)", delay(&Delays::max));
    row(src + ": reported playback latency (ms)", delay(&Delays::playback_latency));
    row(src + ": capture wakeups (/s)", wake(&Wakeups::per_second));
    row(src + ": capture CPU (% of a core)", wake(&Wakeups::cpu));
    row(src + ": sound server wakeups (/s)", wake(&Wakeups::server_per_second));
    row(src + ": sound server CPU (% of a core)", wake(&Wakeups::server_cpu));
  }
}

}  // namespace
}  // namespace qv::audio

// With the argument "capture" only the capture figures (2 and 3) are taken.
int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // keep the capture's info lines out of the figures
  if (argc < 2 || std::string(argv[1]) != "capture") qv::audio::throughput();
  namespace testing = qv::audio::testing;
  std::vector<qv::audio::ServerFigures> servers;
  for (auto kind : {testing::ServerKind::PulseAudio, testing::ServerKind::PipeWire}) {
    if (auto f = qv::audio::capture_figures(kind)) servers.push_back(std::move(*f));
  }
  qv::audio::print_side_by_side(servers);
  return 0;
}
