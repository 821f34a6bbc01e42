// The bundle's icon set, made from the product's logo (native/config/icons,
// rendered by scripts/make-icons.sh) and compiled in at build time.
#pragma once

#include <vector>

#include "framework/app.h"

namespace qv::app {

// 32 × 32, 128 × 128 and 256 × 256 (128 × 128 @2x), in that order; 8-bit
// RGBA, rows top to bottom.
std::vector<fw::Icon> bundle_icons();

}  // namespace qv::app
