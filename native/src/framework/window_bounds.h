// Bounds for window sizes and positions that come from pages or settings:
// whatever number arrives (negative, NaN, infinite, beyond int), what reaches
// the toolkit is an int within the screen.
#pragma once

namespace qv::fw {

// A rectangle in logical pixels: a monitor's work area, or the bounding box
// of all monitors.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Size {
  int width = 0, height = 0;
};

struct Point {
  int x = 0, y = 0;
};

// The largest side a window gets when no work area is known (X11 coordinates
// are 16-bit signed).
inline constexpr int kMaxWindowSide = 32767;
// How much of a window a position keeps on the screen (all of a smaller window).
inline constexpr int kMinVisible = 32;

// `value` as an int in [lo, hi]: NaN gives lo, anything beyond either end that end.
int clamp_to_int(double value, int lo, int hi);

// A window size of at least 1 × 1 and at most the work area (at most
// kMaxWindowSide when the area is empty).
Size bounded_size(double width, double height, const Area& work_area);

// A position for a window of `window` size at which at least kMinVisible
// pixels of it on each axis stay within `screen`.
Point bounded_position(double x, double y, Size window, const Area& screen);

}  // namespace qv::fw
