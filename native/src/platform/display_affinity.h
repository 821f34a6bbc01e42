// Keeping a window out of screen capture. The affinity values are those of the
// Windows design; on X11 no server can leave a window out of another client's
// capture, so only WDA_NONE (the state every window is in) can be granted.
#pragma once

#include <cstdint>

#include "framework/result.h"

namespace qv::platform {

inline constexpr std::uint32_t WDA_NONE = 0x0;
inline constexpr std::uint32_t WDA_EXCLUDEFROMCAPTURE = 0x11;

// Succeeds or fails with the system's description of why.
Result<void> set_window_display_affinity(std::uint64_t window, std::uint32_t affinity);

}  // namespace qv::platform
