/*
 * Tests the bridge: that a Resolver and its copies answer once, which URLs may be opened, how
 * EventRegistry scopes listeners to one document, and how built-in window commands check the
 * window and their arguments before touching it. call_builtin runs one command from window "main"
 * with a fresh registry and records every answer its sink receives.
 */
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/app.h"
#include "framework/testing/fake_app.h"

namespace qv::fw {
namespace {

TEST(Resolver, AnswersExactlyOnce) {
  int calls = 0;
  std::string last;
  Resolver r([&](bool ok, std::string json) {
    ++calls;
    last = (ok ? "ok:" : "err:") + json;
  });
  // The copy answers first; the later resolve on the original is ignored because both share one
  // state.
  Resolver copy = r;
  copy.reject("boom \"x\"");
  r.resolve(Json(5));
  EXPECT_EQ(calls, 1);
  // The error text comes out as a JSON string with its inner quotes escaped.
  EXPECT_EQ(last, R"(err:"boom \"x\"")");
  EXPECT_TRUE(r.answered());
}

TEST(Bridge, OpensOnlyWebMailAndPhoneAddresses) {
  for (auto url : {"http://a.b", "https://a.b/x", "mailto:x@y.z", "tel:+123"})
    EXPECT_TRUE(is_openable_url(url)) << url;
  // Each refused entry fails for its own reason: another scheme, nothing after the scheme, an
  // empty text, or upper-case letters.
  for (auto url :
       {"file:///etc/passwd", "javascript:alert(1)", "https://", "", "HTTP://A.B", "ftp://x"})
    EXPECT_FALSE(is_openable_url(url)) << url;
}

TEST(Bridge, EventRegistryTracksListenersPerDocument) {
  EventRegistry reg;
  const Listener main{"main", 1}, copilot{"copilot", 1};
  long a = reg.listen(main, "audio-pcm");
  reg.listen(copilot, "audio-pcm");
  reg.listen(copilot, "asr-transcript");
  // Listeners come back in label order, "copilot" before "main", not in the order they listened.
  EXPECT_EQ(reg.listeners("audio-pcm"), (std::vector<Listener>{copilot, main}));
  reg.unlisten(main, "audio-pcm", a);
  EXPECT_EQ(reg.listeners("audio-pcm"), (std::vector<Listener>{copilot}));
  // forget drops every event of the label at once.
  reg.forget("copilot");
  EXPECT_TRUE(reg.listeners("audio-pcm").empty());
  EXPECT_TRUE(reg.listeners("asr-transcript").empty());

  // The window's next document starts with no listeners, and the old one's
  // late calls touch nothing of the new one's.
  long old_id = reg.listen(main, "audio-pcm");
  const Listener next{"main", 2};
  // Document 2 of "main" replaces document 1's entry, dropping its audio-pcm listener.
  reg.listen(next, "screenshot-requested");
  EXPECT_TRUE(reg.listeners("audio-pcm").empty());
  // The old document's late unlisten names the right label but the wrong document, so document 2's
  // listener stays.
  reg.unlisten(main, "screenshot-requested", old_id);
  EXPECT_EQ(reg.listeners("screenshot-requested"), (std::vector<Listener>{next}));
}

struct Answer {
  int count = 0;
  bool ok = false;
  std::string json;
};

// Runs a built-in command from the window "main" of `app`, which is granted
// the window module's default set and every command with arguments.
Answer call_builtin(const std::shared_ptr<testing::FakeApp>& app, const std::string& cmd,
                    Json args) {
  // Static, so the table is resolved once for every call; it grants "main" the window defaults
  // plus each command the tests call with arguments.
  static const GrantTable grants = GrantTable::resolve({Capability{
      "default",
      {"main"},
      {"core:window:default", "core:window:allow-show", "core:window:allow-hide",
       "core:window:allow-set-focus", "core:window:allow-center", "core:window:allow-close",
       "core:window:allow-start-dragging", "core:window:allow-set-size",
       "core:window:allow-set-position", "core:window:allow-set-always-on-top"}}});
  // Each call gets a new EventRegistry, so no listener carries over between calls.
  EventRegistry events;
  BuiltinContext ctx{&grants, &events, "1.3.0", "Quorvel", "com.example", nullptr};
  Answer out;
  Invoke call{cmd,
              std::move(args),
              "main",
              app,
              Resolver([&out](bool ok, std::string json) {
                ++out.count;
                out.ok = ok;
                out.json = std::move(json);
              }),
              1};
  handle_builtin(ctx, call);
  return out;
}

TEST(BuiltinWindowCommands, BadArgumentsAreRefusedBeforeTheWindowIsTouched) {
  auto app = std::make_shared<testing::FakeApp>();
  auto main = std::make_shared<testing::FakeWindow>("main");
  app->windows["main"] = main;
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"set_size", Json::object(),
       "invalid args `width` for command `plugin:window|set_size`: expected a number"},
      {"set_size",
       {{"width", 640}},
       "invalid args `height` for command `plugin:window|set_size`: expected a number"},
      {"set_size",
       {{"width", "640"}, {"height", 480}},
       "invalid args `width` for command `plugin:window|set_size`: expected a number"},
      {"set_size",
       {{"width", 640}, {"height", INFINITY}},
       "invalid args `height` for command `plugin:window|set_size`: expected a number"},
      {"set_size",
       {{"width", nullptr}, {"height", true}},
       "invalid args `width` for command `plugin:window|set_size`: expected a number"},
      {"set_position",
       {{"y", 10}},
       "invalid args `x` for command `plugin:window|set_position`: expected a number"},
      {"set_position",
       {{"x", 10}, {"y", Json::array({1})}},
       "invalid args `y` for command `plugin:window|set_position`: expected a number"},
      {"set_position",
       {{"x", -NAN}, {"y", 0}},
       "invalid args `x` for command `plugin:window|set_position`: expected a number"},
      {"set_always_on_top", Json::object(),
       "invalid args `value` for command `plugin:window|set_always_on_top`: expected a boolean"},
      {"set_always_on_top",
       {{"value", 1}},
       "invalid args `value` for command `plugin:window|set_always_on_top`: expected a boolean"},
      {"set_always_on_top",
       {{"value", "true"}},
       "invalid args `value` for command `plugin:window|set_always_on_top`: expected a boolean"},
      // The addressed window is looked up before any other argument is read.
      {"set_size", {{"label", "gone"}}, "window not found: gone"},
      {"set_always_on_top", {{"label", "gone"}, {"value", true}}, "window not found: gone"},
      {"show", {{"label", "gone"}}, "window not found: gone"},
      {"hide", {{"label", ""}}, "window not found: "},
      {"set_focus", {{"label", "Main"}}, "window not found: Main"},
      {"center", {{"label", "gone"}}, "window not found: gone"},
      {"close", {{"label", "gone"}}, "window not found: gone"},
      {"start_dragging", {{"label", "gone"}}, "window not found: gone"},
      {"internal_toggle_maximize", {{"label", "gone"}}, "window not found: gone"},
      {"is_visible", {{"label", "gone"}}, "window not found: gone"},
      {"current_monitor", {{"label", "gone"}}, "window not found: gone"},
      {"inner_size", {{"label", "gone"}}, "window not found: gone"},
      // Granted commands this platform has no handler for.
      {"inner_size", Json::object(), "window.inner_size is not supported on this platform"},
      {"title", {{"label", "main"}}, "window.title is not supported on this platform"},
  };
  for (const auto& c : cases) {
    Answer out = call_builtin(app, "plugin:window|" + c.cmd, c.args);
    EXPECT_EQ(out.count, 1) << c.cmd << " " << c.args;
    EXPECT_FALSE(out.ok) << c.cmd << " " << c.args;
    // Errors are compared as page_json of the expected text, the form reject sends to the sink.
    EXPECT_EQ(out.json, page_json(Json(c.error))) << c.cmd << " " << c.args;
  }
  // No case reached the window: each was stopped by the window lookup, an argument check, or as
  // unsupported.
  EXPECT_TRUE(main->calls().empty());
}

TEST(BuiltinWindowCommands, GoodArgumentsReachTheAddressedWindow) {
  auto app = std::make_shared<testing::FakeApp>();
  auto main = std::make_shared<testing::FakeWindow>("main");
  auto copilot = std::make_shared<testing::FakeWindow>("copilot");
  app->windows["main"] = main;
  app->windows["copilot"] = copilot;
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"set_size", {{"width", 640}, {"height", 480.5}}, "null"},
      {"set_position", {{"x", -20}, {"y", 0}, {"label", "copilot"}}, "null"},
      {"set_always_on_top", {{"value", true}, {"label", 5}}, "null"},  // not a text: the caller
      {"is_visible", {{"label", "copilot"}}, "true"},
      {"current_monitor", Json::object(),
       R"({"name":"fake","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
       R"("scaleFactor":1.0})"},
      {"get_all_windows", {{"label", "gone"}}, R"(["copilot","main"])"},
  };
  // Each case must resolve once with the exact JSON text; get_all_windows ignores its label
  // argument and lists both windows.
  for (const auto& c : cases) {
    Answer out = call_builtin(app, "plugin:window|" + c.cmd, c.args);
    EXPECT_EQ(out.count, 1) << c.cmd;
    EXPECT_TRUE(out.ok) << c.cmd << " " << out.json;
    EXPECT_EQ(out.json, c.answer) << c.cmd;
  }
  // set_always_on_top's numeric label fell back to the caller, so that call is recorded on "main",
  // not "copilot".
  EXPECT_EQ(main->calls(),
            (std::vector<std::string>{"set_size 640 480.5", "set_always_on_top true"}));
  EXPECT_EQ(copilot->calls(), (std::vector<std::string>{"set_position -20 0"}));
}

TEST(Accelerator, ParsesModifiersAndKey) {
  // CommandOrControl sets ctrl, and the key comes back in lower case.
  auto acc = parse_accelerator("CommandOrControl+Shift+S");
  ASSERT_TRUE(acc);
  EXPECT_TRUE(acc->ctrl);
  EXPECT_TRUE(acc->shift);
  EXPECT_FALSE(acc->alt);
  EXPECT_EQ(acc->key, "s");
  // An unknown modifier and "Ctrl++" both fail to parse.
  EXPECT_FALSE(parse_accelerator("Hyper+S"));
  EXPECT_FALSE(parse_accelerator("Ctrl++"));
}

}  // namespace
}  // namespace qv::fw
