/*
 * Grants only WDA_NONE; a zero window fails with EBADF's text, any other affinity as unsupported.
 */
#include "platform/display_affinity.h"

#include <cerrno>
#include <cstring>

namespace qv::platform {

Result<void> set_window_display_affinity(std::uint64_t window, std::uint32_t affinity) {
  if (window == 0) return Error(std::strerror(EBADF));
  if (affinity == WDA_NONE) return {};
  return Error(std::strerror(EOPNOTSUPP));
}

}  // namespace qv::platform
