/*
 * Tests that window sizes and positions given as any double, including NaN, infinities and values
 * beyond int, end up inside the work area or screen, or within the X11 limit when no area is
 * known.
 */
#include "framework/window_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::fw {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WindowBounds, SizesStayWithinTheWorkArea) {
  // Sizes are held to [1, 1600] and [1, 973]; the area's origin plays no part in size.
  const Area area{0, 27, 1600, 973};
  struct Case {
    double w, h;
    int want_w, want_h;
  } cases[] = {
      {720, 670, 720, 670},   {1e9, 1e9, 1600, 973},
      {3e9, 5e10, 1600, 973}, {-5, -1e12, 1, 1},
      {0, 0.5, 1, 1},         {kNaN, kNaN, 1, 1},
      {kInf, -kInf, 1600, 1}, {1600.9, 972.2, 1600, 972},
  };
  for (const auto& c : cases) {
    Size s = bounded_size(c.w, c.h, area);
    EXPECT_EQ(s.width, c.want_w) << c.w;
    EXPECT_EQ(s.height, c.want_h) << c.h;
  }
}

TEST(WindowBounds, SizesWithoutAWorkAreaStayWithinX11Limits) {
  // With an empty area both sides fall back to kMaxWindowSide; 2147483648 is one past INT_MAX.
  Size s = bounded_size(1e300, 2147483648.0, Area{});
  EXPECT_EQ(s.width, kMaxWindowSide);
  EXPECT_EQ(s.height, kMaxWindowSide);
}

TEST(WindowBounds, PositionsKeepPartOfTheWindowOnTheScreen) {
  const Area screen{0, 0, 1600, 1000};
  // For 480 × 360, x ranges from 32 - 480 = -448 to 1600 - 32 = 1568, and y from -328 to 968.
  const Size window{480, 360};
  struct Case {
    double x, y;
    int want_x, want_y;
  } cases[] = {
      {120, 120, 120, 120},           {-100, -50, -100, -50},  // partly off the left and top edges
      {-1e9, -3e10, -448, -328},       // all but 32 px of the window off screen
      {1e9, 4294967296.0, 1568, 968},  // beyond INT_MAX
      {kNaN, kInf, -448, 968},
  };
  for (const auto& c : cases) {
    // NaN takes the low end of the range and infinity the high end.
    Point p = bounded_position(c.x, c.y, window, screen);
    EXPECT_EQ(p.x, c.want_x) << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.y;
  }
}

TEST(WindowBounds, ASmallWindowStaysWhollyOnTheScreen) {
  // A window smaller than kMinVisible must stay whole: y ranges 0 to 1080 - 20 = 1060 and x from
  // -1920 to 1600 - 10 = 1590.
  Point p = bounded_position(-500, 5000, Size{10, 20}, Area{-1920, 0, 3520, 1080});
  EXPECT_EQ(p.x, -500);
  EXPECT_EQ(p.y, 1060);
  p = bounded_position(-5000, -5000, Size{10, 20}, Area{-1920, 0, 3520, 1080});
  EXPECT_EQ(p.x, -1920);
  EXPECT_EQ(p.y, 0);
}

}  // namespace
}  // namespace qv::fw
