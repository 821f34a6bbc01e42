// Keeping a window out of screen capture. On X11 no server can leave a window
// out of another client's capture, so only kCaptureIncluded (the state every
// window is in) can be granted.
#pragma once

#include <cstdint>

#include "framework/result.h"

namespace qv::platform {

// A window's capture state, with the values the stealth log line writes.
inline constexpr std::uint32_t kCaptureIncluded = 0x0;
inline constexpr std::uint32_t kCaptureExcluded = 0x11;

// Succeeds or fails with the system's description of why.
Result<void> set_capture_exclusion(std::uint64_t window, std::uint32_t state);

}  // namespace qv::platform
