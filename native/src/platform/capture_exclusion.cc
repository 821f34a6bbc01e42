/*
 * Grants only the included capture state; a zero window fails with EBADF's text, others as
 * unsupported.
 */
#include "platform/capture_exclusion.h"

#include <cerrno>
#include <cstring>

namespace qv::platform {

Result<void> set_capture_exclusion(std::uint64_t window, std::uint32_t state) {
  if (window == 0) return Error(std::strerror(EBADF));
  if (state == kCaptureIncluded) return {};
  return Error(std::strerror(EOPNOTSUPP));
}

}  // namespace qv::platform
