#include "app/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "framework/testing/fake_app.h"

namespace qv::app {
namespace {

struct Answer {
  bool ok;
  std::string json;
};

class Dispatch : public ::testing::Test {
 protected:
  // Calls a command and waits for its one answer (async ones answer later).
  std::optional<Answer> call(const std::string& cmd, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    fw::Invoke inv{cmd, std::move(args), "main", app,
                   fw::Resolver([promise](bool ok, std::string json) {
                     promise->set_value({ok, json});
                   })};
    if (!dispatch_command(inv, state)) return std::nullopt;
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return Answer{false, "<no answer>"};
    return fut.get();
  }
  std::string rejection(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    if (!a) return "<not handled>";
    EXPECT_FALSE(a->ok) << cmd << " resolved with " << a->json;
    return Json::parse(a->json).get<std::string>();
  }

  std::shared_ptr<fw::testing::FakeApp> app = std::make_shared<fw::testing::FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

TEST_F(Dispatch, NamesMatchExactly) {
  for (const char* name : {"ASR_STATUS", "asr_status ", " asr_status", "asr_statu", "nope"})
    EXPECT_FALSE(call(name)) << name;
}

TEST_F(Dispatch, ArgumentErrors) {
  struct Case {
    const char* cmd;
    Json args;
    const char* want;
  } cases[] = {
      {"asr_select_path", Json::object(),
       "invalid args `language` for command `asr_select_path`: command asr_select_path missing "
       "required key "
       "language"},
      {"asr_select_path",
       {{"language", nullptr}},
       "invalid args `language` for command `asr_select_path`: invalid type: null, expected a "
       "string"},
      {"asr_set_mode",
       {{"mode", "Auto"}},
       "invalid args `mode` for command `asr_set_mode`: unknown variant `Auto`, expected one of "
       "`auto`, `local`, "
       "`cloud`"},
      {"set_window_capture_excluded",
       {{"label", "copilot"}},
       "invalid args `excluded` for command `set_window_capture_excluded`: command "
       "set_window_capture_excluded "
       "missing required key excluded"},
      {"set_window_capture_excluded", Json::object(),
       "invalid args `label` for command `set_window_capture_excluded`: command "
       "set_window_capture_excluded "
       "missing required key label"},
      {"set_window_capture_excluded",
       {{"label", "copilot"}, {"excluded", "yes"}},
       "invalid args `excluded` for command `set_window_capture_excluded`: invalid type: string "
       "\"yes\", expected "
       "a boolean"},
      {"start_audio_capture",
       {{"source", 3}},
       "invalid args `source` for command `start_audio_capture`: invalid type: integer `3`, "
       "expected a string"},
      {"start_web_auth_session",
       {{"authUrl", "https://x"}},
       "invalid args `callbackScheme` for command `start_web_auth_session`: command "
       "start_web_auth_session "
       "missing required key callbackScheme"},
      {"asr_download_model",
       {{"language", 5}},
       "invalid args `language` for command `asr_download_model`: invalid type: integer `5`, "
       "expected a string"},
      {"open_stealth_test_window", Json::object(),
       "invalid args `stealthOn` for command `open_stealth_test_window`: command "
       "open_stealth_test_window missing "
       "required key stealthOn"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rejection(c.cmd, c.args), c.want) << c.cmd << " " << c.args.dump();
}

TEST_F(Dispatch, BadModeLeavesTheStoredModeAlone) {
  ASSERT_TRUE(call("asr_set_mode", {{"mode", "cloud"}})->ok);
  rejection("asr_set_mode", {{"mode", "Auto"}});
  std::lock_guard lock(state->asr->mode.mu);
  EXPECT_EQ(state->asr->mode.value, asr::AsrMode::Cloud);
}

TEST_F(Dispatch, FixedErrorsWhateverTheArguments) {
  Json noise = {{"x", 1}, {"authUrl", 2}};
  EXPECT_EQ(rejection("apple_sign_in", noise), "Sign in with Apple is only available on macOS.");
  EXPECT_EQ(rejection("capture_interactive_screenshot", noise),
            "Screenshot capture is only supported on macOS.");
  EXPECT_EQ(rejection("start_web_auth_session",
                      {{"authUrl", "https://a"}, {"callbackScheme", "quorvel"}}),
            "Web auth sessions are only available on macOS.");
}

TEST_F(Dispatch, StopWithNothingRunningResolvesNull) {
  auto a = call("stop_audio_capture", {{"unrelated", true}});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json, "null");
}

TEST_F(Dispatch, StopTakesTheHandleOutAndStopsIt) {
  struct Handle : audio::CaptureHandle {
    explicit Handle(int* n) : stops(n) {}
    Status stop() override {
      ++*stops;
      return {};
    }
    bool ended() const override { return false; }
    int* stops;
  };
  int stops = 0;
  state->audio->value = std::make_unique<Handle>(&stops);
  EXPECT_TRUE(call("stop_audio_capture")->ok);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(state->audio->value, nullptr);
}

// A start still waiting on the sound server holds the capture slot (or the
// pipeline slot); a stop called meanwhile waits behind it on the task pool,
// never in the caller, which is the UI thread, and still stops what was there.
TEST_F(Dispatch, StopBehindABusySlotLeavesTheCallerFree) {
  struct Handle : audio::CaptureHandle {
    explicit Handle(std::atomic<int>* n) : stops(n) {}
    Status stop() override {
      ++*stops;
      return {};
    }
    bool ended() const override { return false; }
    std::atomic<int>* stops;
  };
  std::atomic<int> stops = 0;
  state->audio->value = std::make_unique<Handle>(&stops);
  state->asr->pipeline->value.emplace();
  state->asr->pipeline->value->stop = std::make_shared<std::atomic<bool>>(false);
  struct Case {
    const char* cmd;
    std::mutex& busy;
  } cases[] = {{"stop_audio_capture", state->audio->mu},
               {"asr_pipeline_stop", state->asr->pipeline->mu}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    std::unique_lock busy(c.busy);
    auto answered = std::make_shared<std::promise<bool>>();
    auto dispatched = std::make_shared<std::promise<void>>();
    std::thread caller([&, answered, dispatched] {
      fw::Invoke inv{c.cmd, Json::object(), "main", app,
                     fw::Resolver([answered](bool ok, std::string) { answered->set_value(ok); })};
      dispatch_command(inv, state);
      dispatched->set_value();
    });
    const bool returned =
        dispatched->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the dispatcher waited for the busy slot";
    busy.unlock();
    caller.join();
    auto answer = answered->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(state->audio->value, nullptr);
  EXPECT_FALSE(state->asr->pipeline->value.has_value());
}

// A stop called while its lane is full behind a start that waits on the
// sound server is taken, not refused: the starts waiting there are answered
// that it replaced them, and it stops what the first start made.
TEST_F(Dispatch, AStopIsNeverRefusedByAFullLane) {
  struct Handle : audio::CaptureHandle {
    Status stop() override { return {}; }
    bool ended() const override { return false; }
  };
  std::unique_lock busy(state->audio->mu);  // the first call waits here
  std::vector<std::shared_ptr<std::promise<std::string>>> answers;
  auto fire = [&](const char* cmd, Json args) {
    auto answer = std::make_shared<std::promise<std::string>>();
    answers.push_back(answer);
    fw::Invoke inv{cmd, std::move(args), "main", app,
                   fw::Resolver([answer](bool ok, std::string json) {
                     answer->set_value((ok ? "ok " : "err ") + json);
                   })};
    ASSERT_TRUE(dispatch_command(inv, state));
  };
  fire("stop_audio_capture", Json::object());
  // The first call leaves the lane once a worker takes it; the lane then
  // holds kMaxWaiting more. Starts with a bad source never reach a server.
  for (std::size_t i = 0; i <= CommandLane::kMaxWaiting; ++i)
    fire("start_audio_capture", {{"source", 3}});
  fire("stop_audio_capture", {{"pad", std::string(1000, 'x')}});
  state->audio->value = std::make_unique<Handle>();
  busy.unlock();

  std::map<std::string, int> counts;
  for (auto& a : answers) {
    auto f = a->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ++counts[f.get()];
  }
  const std::string replaced = "err \"replaced by a later stop before it ran\"";
  const std::string full = "err \"too many commands are waiting to run\"";
  // Whether the first start was still waiting or already refused depends on
  // when a worker took the first stop; either way the last stop ran.
  EXPECT_EQ(counts["ok null"], 2);
  EXPECT_EQ(counts[replaced] + counts[full], int(CommandLane::kMaxWaiting) + 1);
  EXPECT_GE(counts[replaced], int(CommandLane::kMaxWaiting) - 1);
  EXPECT_LE(counts[full], 2);
  EXPECT_EQ(state->audio->value, nullptr);
}

// A capture that counts its stops and never meets a sound server.
struct CountedCapture : audio::CaptureHandle {
  explicit CountedCapture(std::shared_ptr<std::atomic<int>> n) : stops(std::move(n)) {}
  Status stop() override {
    ++*stops;
    return {};
  }
  bool ended() const override { return false; }
  std::shared_ptr<std::atomic<int>> stops;
};

// Waits until both lanes have run everything queued so far.
void drain_lanes(fw::AppHandle& app, AppState& state) {
  for (CommandLane* lane : {state.capture_lane.get(), state.pipeline_lane.get()}) {
    auto ran = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(lane->run(app.tasks(), [ran] { ran->set_value(); }));
    ASSERT_EQ(ran->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
}

Owners used_by(std::initializer_list<const char*> labels) {
  Owners o;
  for (const char* l : labels) o.reused(l);
  return o;
}

// A page that ends takes with it the capture and the pipeline that no other
// page uses; what another window's page also uses keeps running.
TEST_F(Dispatch, ALostPageStopsWhatNoOtherPageUses) {
  using L = std::initializer_list<const char*>;
  struct Case {
    L capture_users;
    L pipeline_users;
    const char* lost;
    bool capture_stops, pipeline_stops;
  } cases[] = {
      {{"copilot"}, {"copilot"}, "copilot", true, true},
      {{"copilot"}, {"copilot"}, "main", false, false},
      {{"main"}, {"copilot"}, "main", true, false},
      {{"main"}, {"copilot"}, "copilot", false, true},
      {{"main", "copilot"}, {"copilot"}, "copilot", false, true},
      {{"main", "copilot"}, {"main", "copilot"}, "main", false, false},
      {{}, {}, "main", false, false},
  };
  for (const auto& c : cases) {
    Owners capture_users = used_by(c.capture_users);
    Owners pipeline_users = used_by(c.pipeline_users);
    SCOPED_TRACE(quoted_labels(capture_users.labels()) + " / " +
                 quoted_labels(pipeline_users.labels()) + " lost " + c.lost);
    auto stops = std::make_shared<std::atomic<int>>(0);
    state->audio->value = std::make_unique<CountedCapture>(stops);
    state->capture_owners.value = capture_users;
    state->asr->pipeline->value.emplace();
    state->asr->pipeline->value->stop = std::make_shared<std::atomic<bool>>(false);
    auto pipeline_stop = state->asr->pipeline->value->stop;
    state->pipeline_owners.value = pipeline_users;

    stop_for_lost_page(*app, c.lost, state);
    drain_lanes(*app, *state);

    EXPECT_EQ(*stops, c.capture_stops ? 1 : 0);
    EXPECT_EQ(state->audio->value == nullptr, c.capture_stops);
    EXPECT_EQ(pipeline_stop->load(), c.pipeline_stops);
    EXPECT_EQ(state->asr->pipeline->value.has_value(), !c.pipeline_stops);
    // The lost page uses nothing any more; the others keep what they use.
    capture_users.clear();
    pipeline_users.clear();
    for (const char* l : c.capture_users)
      if (std::string(l) != c.lost) capture_users.reused(l);
    for (const char* l : c.pipeline_users)
      if (std::string(l) != c.lost) pipeline_users.reused(l);
    EXPECT_EQ(state->capture_owners.value.labels(), capture_users.labels());
    EXPECT_EQ(state->pipeline_owners.value.labels(), pipeline_users.labels());
  }
}

// A start from another page while a capture runs leaves the capture as it is
// and makes that page one of its users: the page that made it can end without
// stopping it, and the capture stops with the last of them. A stop from any
// page stops it and leaves no user behind.
TEST_F(Dispatch, APageThatReusesACaptureKeepsItRunning) {
  auto stops = std::make_shared<std::atomic<int>>(0);
  state->audio->value = std::make_unique<CountedCapture>(stops);
  state->capture_owners.value.made("copilot");
  auto from = [&](const char* label, const char* cmd, Json args) {
    auto promise = std::make_shared<std::promise<bool>>();
    fw::Invoke inv{cmd, std::move(args), label, app,
                   fw::Resolver([promise](bool ok, std::string) { promise->set_value(ok); })};
    EXPECT_TRUE(dispatch_command(inv, state));
    auto answer = promise->get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  };
  EXPECT_TRUE(from("main", "start_audio_capture", {{"source", "mic"}}));
  EXPECT_EQ(state->capture_owners.value.labels(), (std::set<std::string>{"copilot", "main"}));
  stop_for_lost_page(*app, "copilot", state);
  drain_lanes(*app, *state);
  EXPECT_EQ(*stops, 0);
  stop_for_lost_page(*app, "main", state);
  drain_lanes(*app, *state);
  EXPECT_EQ(*stops, 1);
  EXPECT_EQ(state->audio->value, nullptr);

  // A bad source changes nothing, not even who uses the capture.
  state->audio->value = std::make_unique<CountedCapture>(stops);
  state->capture_owners.value.made("copilot");
  EXPECT_FALSE(from("main", "start_audio_capture", {{"source", "nope"}}));
  EXPECT_EQ(state->capture_owners.value.labels(), std::set<std::string>{"copilot"});

  EXPECT_TRUE(from("main", "start_audio_capture", Json::object()));
  EXPECT_TRUE(from("main", "stop_audio_capture", Json::object()));
  EXPECT_EQ(*stops, 2);
  EXPECT_TRUE(state->capture_owners.value.labels().empty());
  state->pipeline_owners.value.made("copilot");
  EXPECT_TRUE(from("main", "asr_pipeline_stop", Json::object()));
  EXPECT_TRUE(state->pipeline_owners.value.labels().empty());
}

// A destroyed window's page stops nothing, and no longer keeps the capture
// or the pipeline running for the other page's end.
TEST_F(Dispatch, AClosedWindowsPageNoLongerUsesWhatItUsed) {
  auto stops = std::make_shared<std::atomic<int>>(0);
  state->audio->value = std::make_unique<CountedCapture>(stops);
  state->capture_owners.value = used_by({"main", "copilot"});
  state->pipeline_owners.value = used_by({"copilot"});
  forget_closed_window(*app, "copilot", state);
  drain_lanes(*app, *state);
  EXPECT_EQ(*stops, 0);
  EXPECT_EQ(state->capture_owners.value.labels(), std::set<std::string>{"main"});
  EXPECT_TRUE(state->pipeline_owners.value.labels().empty());
  // A new window of that label whose page dies did not use either.
  stop_for_lost_page(*app, "copilot", state);
  drain_lanes(*app, *state);
  EXPECT_EQ(*stops, 0);
  stop_for_lost_page(*app, "main", state);
  drain_lanes(*app, *state);
  EXPECT_EQ(*stops, 1);
}

TEST_F(Dispatch, UnknownWindowForCaptureExclusion) {
  EXPECT_EQ(rejection("set_window_capture_excluded", {{"label", "nope"}, {"excluded", true}}),
            "window 'nope' not found");
}

}  // namespace
}  // namespace qv::app
