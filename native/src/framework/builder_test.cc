// The Builder hands its parts to whichever back end it is given.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/testing/fake_app.h"

namespace qv::fw {
namespace {

using testing::fake_backend;
using testing::FakeApp;

TEST(Builder, HandsItsPartsToTheBackEnd) {
  auto state = std::make_shared<int>(7);
  int shortcut_calls = 0;
  bool set_up = false;
  Builder builder(fake_backend());
  builder.automation(true)
      .plugin_shell()
      .plugin_global_shortcut(
          [&](AppHandle&, const Accelerator&, ShortcutState) { ++shortcut_calls; })
      .manage(state)
      .invoke_handler([](Invoke& call) { return call.cmd == "known"; })
      .setup([&](App& app) -> Status {
        set_up = true;
        return app.register_shortcut("CommandOrControl+Shift+S");
      });
  AppContext context;
  context.config.identifier = "org.example.test";

  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built) << built.error().text();
  auto app = built.value();
  auto* fake = dynamic_cast<FakeApp*>(app.get());
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(app->state<int>(), state);
  EXPECT_EQ(app->shared(), app);
  EXPECT_EQ(fake->options.context.config.identifier, "org.example.test");
  EXPECT_TRUE(fake->options.shell);
  EXPECT_TRUE(fake->options.automation);
  ASSERT_TRUE(fake->options.shortcut.has_value());
  (*fake->options.shortcut)(*app, Accelerator{}, ShortcutState::Pressed);
  EXPECT_EQ(shortcut_calls, 1);
  Invoke known{"known", Json::object(), "main", nullptr, Resolver([](bool, std::string) {})};
  EXPECT_TRUE(fake->options.handler(known));

  fake->exit(3);
  EXPECT_EQ(app->run(), 3);
  EXPECT_TRUE(set_up);
  EXPECT_EQ(fake->shortcuts, std::vector<std::string>{"CommandOrControl+Shift+S"});
}

TEST(Builder, ReportsWhatKeepsTheAppFromStarting) {
  AppContext context;
  auto no_backend = Builder(BackendFactory{}).build(context);
  ASSERT_FALSE(no_backend);
  EXPECT_EQ(no_backend.error().text(), "no back end to build the application with");

  auto failing = Builder(fake_backend([](FakeApp& app) {
                   app.init_status = Error("cannot open the display");
                 })).build(context);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "cannot open the display");
}

}  // namespace
}  // namespace qv::fw
