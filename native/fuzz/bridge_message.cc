// The bridge from a raw message string, as a page's handler receives it:
// decoding (key, command, arguments), the grant check and the built-in
// commands, or the application's command table with its argument readers,
// into a fake application with two fake windows (no display). Every call must
// be answered exactly once, in time, with valid UTF-8 JSON.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/commands.h"
#include "app/context.h"
#include "framework/bridge.h"
#include "framework/message.h"
#include "framework/testing/fake_app.h"

namespace {

using namespace std::chrono_literals;
using qv::Error;
using qv::Json;
using qv::Result;
using qv::Status;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "bridge_message: %s %s\n", what, detail.c_str());
  std::abort();
}

// A window that does nothing and says so truthfully.
class FakeWindow final : public qv::fw::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status hide() override { return {}; }
  Status set_focus() override { return {}; }
  Status set_size(double, double) override { return {}; }
  Status set_position(double, double) override { return {}; }
  Status center() override { return {}; }
  Status set_always_on_top(bool) override { return {}; }
  Status start_dragging() override { return {}; }
  Status toggle_maximize() override { return {}; }
  Status close() override { return {}; }
  Result<std::optional<qv::fw::MonitorInfo>> current_monitor() override {
    return std::optional<qv::fw::MonitorInfo>(qv::fw::MonitorInfo{"fake", 0, 0, 1920, 1080, 1.0});
  }
  Result<bool> is_visible() override { return true; }
  Status eval(const std::string&) override { return {}; }
  Result<std::uint64_t> loads_ended() override { return std::uint64_t{1}; }
  Result<qv::fw::PageLoad> wait_for_load(std::uint64_t, std::chrono::milliseconds) override {
    return Error("no page loads here");
  }
  Result<std::uint64_t> native_handle() override { return Error("no native window"); }
  void on_event(EventHandler) override {}

 private:
  std::string label_;
};

// Commands whose bodies reach outside this process (sound server, network,
// speech library). Their names are fuzzed like any other, but they are
// answered here instead of run.
const std::set<std::string, std::less<>> kOutside = {"start_audio_capture", "asr_download_model",
                                                     "asr_pipeline_start"};

constexpr const char* kDocumentKey = "3f2a9c0e5b7d41e8a6c2f0b9d8e7a615";

struct Fixture {
  std::shared_ptr<qv::fw::testing::FakeApp> app = std::make_shared<qv::fw::testing::FakeApp>();
  std::shared_ptr<qv::app::AppState> state = std::make_shared<qv::app::AppState>();
  qv::fw::EventRegistry events;
  qv::fw::BuiltinContext builtins;
  qv::fw::CommandHandler handler = [this](qv::fw::Invoke& call) {
    return qv::app::dispatch_command(call, state);
  };

  Fixture() {
    for (const char* label : {"main", "copilot"})
      app->windows[label] = std::make_shared<FakeWindow>(label);
    static const qv::fw::AssetTable no_assets;
    auto ctx = qv::app::build_app_context(no_assets);
    if (!ctx) fail("no application context:", ctx.error().text());
    static const qv::fw::GrantTable grants = ctx.value().grants;
    builtins.grants = &grants;
    builtins.events = &events;
    builtins.version = "1.3.0";
    builtins.name = "Quorvel";
    builtins.identifier = "com.quorvel.desktop";
    // Nothing is ever handed to the system's handler from here.
    builtins.open_url = [](const std::string&) -> Status { return {}; };
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  bool ok = false;
  std::string json;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string message(reinterpret_cast<const char*>(data), size);
  auto answer = std::make_shared<Answer>();
  qv::fw::Resolver resolver([answer](bool ok, std::string json) {
    std::lock_guard lock(answer->mu);
    ++answer->count;
    answer->ok = ok;
    answer->json = std::move(json);
    answer->cv.notify_all();
  });

  // The calling window: granted and present, granted but gone, or neither.
  static const char* const kLabels[] = {"main", "stealth-test", "settings"};
  const char* label = kLabels[size % 3];

  // As the web window reads a message and hands the call over, and the
  // application routes it.
  auto request = qv::fw::read_call(message, kDocumentKey);
  const bool routed = request.ok();
  if (!routed) {
    resolver.reject(request.error().text());
  } else if (kOutside.count(request->cmd) != 0) {
    resolver.reject("not run by the fuzzer");
  } else {
    qv::fw::Invoke call{
        std::move(request->cmd), std::move(request->args), label, f.app, resolver, 1};
    qv::fw::route_call(f.builtins, f.handler, call);
  }

  if (routed && !Json::accept(message)) fail("a message that is not valid JSON reached a command");

  std::unique_lock lock(answer->mu);
  if (!answer->cv.wait_for(lock, 10s, [&] { return answer->count > 0; }))
    fail("no answer within 10 s");
  if (answer->count != 1) fail("answered more than once");
  Json parsed = Json::parse(answer->json, nullptr, false);
  if (parsed.is_discarded()) fail("the answer is not valid UTF-8 JSON:", answer->json);
  if (!answer->ok && !parsed.is_string()) fail("a rejection without a text:", answer->json);
  return 0;
}
