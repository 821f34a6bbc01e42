#include "framework/window_bounds.h"

#include <algorithm>
#include <cmath>

namespace qv::fw {

int clamp_to_int(double value, int lo, int hi) {
  if (std::isnan(value)) return lo;
  // Clamped while still a double, so the conversion is always defined.
  return static_cast<int>(std::clamp(value, double(lo), double(hi)));
}

namespace {

int side_limit(int area_side) { return area_side > 0 ? area_side : kMaxWindowSide; }

// The range of the window's start on one axis.
int bounded_start(double value, int window_side, int screen_start, int screen_side) {
  if (screen_side <= 0) return clamp_to_int(value, -kMaxWindowSide, kMaxWindowSide);
  int visible = std::min({kMinVisible, std::max(window_side, 1), screen_side});
  // In 64 bits: the ends may lie beyond int for a huge screen and window.
  long long lo = (long long)screen_start - std::max(window_side, 1) + visible;
  long long hi = (long long)screen_start + screen_side - visible;
  lo = std::clamp<long long>(lo, -kMaxWindowSide, kMaxWindowSide);
  hi = std::clamp<long long>(hi, lo, kMaxWindowSide);
  return clamp_to_int(value, int(lo), int(hi));
}

}  // namespace

Size bounded_size(double width, double height, const Area& work_area) {
  return {clamp_to_int(width, 1, side_limit(work_area.width)),
          clamp_to_int(height, 1, side_limit(work_area.height))};
}

Point bounded_position(double x, double y, Size window, const Area& screen) {
  return {bounded_start(x, window.width, screen.x, screen.width),
          bounded_start(y, window.height, screen.y, screen.height)};
}

}  // namespace qv::fw
