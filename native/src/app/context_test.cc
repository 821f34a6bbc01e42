/*
 * These tests build the context against an empty asset table and check what comes from the
 * compiled-in configuration. They cover the main window's settings and product identity, the three
 * logo icons, and which commands the default capability grants to each window. They also check the
 * copilot overlay's settings and which words the stealth flag accepts.
 */
#include "app/context.h"

#include <gtest/gtest.h>

#include "app/stealth.h"
#include "app/windows.h"

namespace qv::app {
namespace {

TEST(Context, MainWindowAndIdentity) {
  fw::AssetTable assets;
  auto ctx = build_app_context(assets);
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_EQ(ctx->config.product_name, "Quorvel");
  EXPECT_EQ(ctx->config.version, "1.3.0");
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& main = ctx->config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.width, 720);
  EXPECT_EQ(main.height, 670);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.transparent);
  EXPECT_FALSE(main.always_on_top);
  // 32 x 32 pixels x 4 bytes of RGBA gives 4096.
  EXPECT_EQ(ctx->default_icon.rgba.size(), 4096u);
}

TEST(Context, IconSetFromTheLogo) {
  fw::AssetTable assets;
  auto ctx = build_app_context(assets);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->icons.size(), 3u);
  // This follows the order given in icons.h, smallest first.
  const int sides[] = {32, 128, 256};
  for (std::size_t i = 0; i < 3; ++i) {
    const fw::Icon& icon = ctx->icons[i];
    int side = sides[i];
    EXPECT_EQ(icon.width, side);
    EXPECT_EQ(icon.height, side);
    ASSERT_EQ(icon.rgba.size(), std::size_t(side * side * 4));
    // Rounded corners are transparent; the middle of the mark is opaque.
    EXPECT_EQ(icon.rgba[3], 0) << side;
    // The offset of the centre pixel's first byte: for side 32 it is (16 * 32 + 16) * 4 = 2112, so
    // its alpha is at 2115.
    std::size_t middle = (std::size_t(side / 2) * side + side / 2) * 4;
    EXPECT_EQ(icon.rgba[middle + 3], 255) << side;
  }
  // The default icon must carry the same pixels as the first bundle icon.
  EXPECT_EQ(ctx->default_icon.rgba, ctx->icons[0].rgba);
}

TEST(Context, GrantsOfTheDefaultCapability) {
  fw::AssetTable assets;
  auto ctx = build_app_context(assets);
  ASSERT_TRUE(ctx);
  const auto& g = ctx->grants;
  // Each of the three window labels must get every listed command and none of the refused ones.
  for (const char* label : {"main", "copilot", "stealth-test"}) {
    for (const char* cmd :
         {"plugin:window|set_size", "plugin:window|center", "plugin:window|set_always_on_top",
          "plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
          "plugin:window|start_dragging", "plugin:window|current_monitor",
          "plugin:window|get_all_windows", "plugin:event|listen", "plugin:event|unlisten",
          "plugin:app|version", "plugin:shell|open"})
      EXPECT_TRUE(g.allows(cmd, label)) << cmd << " from " << label;
    for (const char* cmd :
         {"plugin:window|set_title", "plugin:window|set_position", "plugin:window|minimize",
          "plugin:shell|execute", "plugin:shell|spawn", "plugin:global-shortcut|register"})
      EXPECT_FALSE(g.allows(cmd, label)) << cmd << " from " << label;
  }
  // A label that merely starts with "main" gets nothing, so labels are matched exactly.
  EXPECT_FALSE(g.allows("plugin:window|show", "mainx"));
  // The grant table holds three entries under current_monitor.
  EXPECT_EQ(g.rows().at("plugin:window|current_monitor").size(), 3u);
}

TEST(Context, OverlaySettings) {
  auto s = copilot_window_settings();
  EXPECT_EQ(s.label, "copilot");
  EXPECT_EQ(s.width, 600);
  EXPECT_EQ(s.height, 700);
  EXPECT_EQ(s.min_width, 320);
  EXPECT_EQ(s.min_height, 240);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.transparent);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.skip_taskbar);
  // Unlike the main window, the overlay is not centred.
  EXPECT_FALSE(s.center);
}

TEST(Stealth, FlagTakesOnlyTheExactWords) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", true}, {"on", true}, {"ON", false}, {"True", false},
               {"", false}, {"yes", false}, {"0", false}, {" on", false}};
  for (const auto& c : cases) EXPECT_EQ(stealth_flag(c.value), c.on) << "'" << c.value << "'";
}

}  // namespace
}  // namespace qv::app
