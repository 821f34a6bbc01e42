// The Builder hands its parts to whichever back end it is given.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/testing/fake_app.h"

namespace qv::fw {
namespace {

using testing::fake_backend;
using testing::FakeApp;

// The back end starts (init) with the managed state and its own handle in
// place, and the setup hook waits for the event loop.
TEST(Builder, TheBackEndStartsWithItsStateInPlace) {
  // A managed state whose identity is checked from inside the back end's init.
  auto state = std::make_shared<int>(7);
  std::shared_ptr<int> state_at_init;
  std::shared_ptr<App> self_at_init;
  bool set_up = false;
  // fake_backend's callback configures the FakeApp it makes; on_init records what the app holds
  // during init and checks that setup has not run yet.
  Builder builder(fake_backend([&](FakeApp& fake) {
    fake.on_init = [&](FakeApp& app) {
      state_at_init = app.state<int>();
      // The handle seen during init must be the same App that build later hands back.
      self_at_init = app.shared();
      EXPECT_FALSE(set_up);
    };
  }));
  // The setup hook registers a shortcut, which shows up in fake->shortcuts once the hook has run.
  builder.manage(state).setup([&](App& app) -> Status {
    set_up = true;
    return app.register_shortcut("CommandOrControl+Shift+S");
  });
  AppContext context;
  context.config.identifier = "org.example.test";

  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built) << built.error().text();
  auto app = built.value();
  EXPECT_EQ(state_at_init, state);
  EXPECT_EQ(self_at_init, app);
  // Only an int was managed, so asking for a double gives null.
  EXPECT_EQ(app->state<double>(), nullptr);
  // Building does not run setup; it waits for run.
  EXPECT_FALSE(set_up);

  auto* fake = dynamic_cast<FakeApp*>(app.get());
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->options.context.config.identifier, "org.example.test");
  // Exit is asked for before run, so run returns code 3, having run setup on the way.
  fake->exit(3);
  EXPECT_EQ(app->run(), 3);
  EXPECT_TRUE(set_up);
  EXPECT_EQ(fake->shortcuts, std::vector<std::string>{"CommandOrControl+Shift+S"});
}

// Plugins and automation are off unless asked for; what is asked for reaches
// the back end, and its handlers are the ones given.
TEST(Builder, PluginsAreOffUnlessAskedFor) {
  // A Builder given only a back end leaves every option off or empty.
  auto plain = Builder(fake_backend()).build(AppContext{});
  ASSERT_TRUE(plain) << plain.error().text();
  const AppOptions& none = dynamic_cast<FakeApp&>(*plain.value()).options;
  EXPECT_FALSE(none.shell);
  EXPECT_FALSE(none.automation);
  EXPECT_FALSE(none.shortcut.has_value());
  EXPECT_FALSE(none.single_instance.has_value());
  EXPECT_FALSE(none.handler);
  EXPECT_FALSE(none.setup);
  EXPECT_FALSE(none.page_lost);
  EXPECT_FALSE(none.window_closed);

  int shortcut_calls = 0, launches = 0;
  std::vector<std::string> lost, closed;
  auto full =
      Builder(fake_backend())
          .automation(true)
          .plugin_shell()
          .plugin_global_shortcut([&](AppHandle&, const Accelerator& acc, ShortcutState) {
            EXPECT_EQ(acc.key, "s");
            ++shortcut_calls;
          })
          .single_instance([&](AppHandle&) { ++launches; })
          .on_page_lost([&](AppHandle&, const std::string& label) { lost.push_back(label); })
          .on_window_closed([&](AppHandle&, const std::string& label) { closed.push_back(label); })
          .invoke_handler([](Invoke& call) { return call.cmd == "known"; })
          .build(AppContext{});
  ASSERT_TRUE(full) << full.error().text();
  auto& app = *full.value();
  const AppOptions& all = dynamic_cast<FakeApp&>(app).options;
  EXPECT_TRUE(all.shell);
  EXPECT_TRUE(all.automation);
  // Each stored handler is called once through the options to show it is the callback that was
  // given.
  ASSERT_TRUE(all.shortcut.has_value());
  (*all.shortcut)(app, Accelerator{false, false, false, false, "s", "S"}, ShortcutState::Pressed);
  EXPECT_EQ(shortcut_calls, 1);
  ASSERT_TRUE(all.single_instance.has_value());
  (*all.single_instance)(app);
  EXPECT_EQ(launches, 1);
  ASSERT_TRUE(all.page_lost);
  all.page_lost(app, "copilot");
  EXPECT_EQ(lost, std::vector<std::string>{"copilot"});
  ASSERT_TRUE(all.window_closed);
  all.window_closed(app, "main");
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  // Closing a window does not also report it as lost.
  EXPECT_EQ(lost, std::vector<std::string>{"copilot"});
  Resolver ignore([](bool, std::string) {});
  // These calls carry no app; the handler reads only cmd.
  Invoke known{"known", Json::object(), "main", nullptr, ignore};
  Invoke other{"other", Json::object(), "main", nullptr, ignore};
  EXPECT_TRUE(all.handler(known));
  EXPECT_FALSE(all.handler(other));
}

TEST(Builder, ReportsWhatKeepsTheAppFromStarting) {
  AppContext context;
  // An empty BackendFactory is refused before anything is built.
  auto no_backend = Builder(BackendFactory{}).build(context);
  ASSERT_FALSE(no_backend);
  EXPECT_EQ(no_backend.error().text(), "no back end to build the application with");

  auto failing = Builder(fake_backend([](FakeApp& app) {
                   // A non-ok init status from the back end fails the build with that error's
                   // text.
                   app.init_status = Error("cannot open the display");
                 })).build(context);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "cannot open the display");

  // A factory that returns a null App is reported as making no application.
  auto nothing = Builder([](AppOptions) { return std::shared_ptr<App>(); }).build(context);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "the back end made no application");
}

}  // namespace
}  // namespace qv::fw
