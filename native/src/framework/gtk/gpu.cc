#include "framework/gtk/gpu.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/log.h"

#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

namespace {

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

bool truthy(const char* v) {
  if (!v) return false;
  std::string_view s(v);
  return s == "1" || s == "true" || s == "yes";
}

// Mesa's software rasterisers, as named in GALLIUM_DRIVER.
bool software_gallium(const char* v) {
  if (!v) return false;
  std::string_view s(v);
  return s == "llvmpipe" || s == "softpipe" || s == "swr";
}

// Kernel drivers that expose a render node without any rendering hardware
// behind it (Mesa draws through llvmpipe on them).
bool virtual_driver(std::string_view name) {
  static constexpr std::array<std::string_view, 2> kVirtual{"vgem", "vkms"};
  return std::find(kVirtual.begin(), kVirtual.end(), name) != kVirtual.end();
}

}  // namespace

bool has_hardware_gpu(const GpuProbe& probe) {
  if (truthy(probe.getenv("LIBGL_ALWAYS_SOFTWARE"))) return false;
  if (software_gallium(probe.getenv("GALLIUM_DRIVER"))) return false;
  // Iterated with error codes throughout: nothing here may throw into GTK's callers.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(probe.dev_dri, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& path = it->path();
    std::string node = path.filename().string();
    if (!node.starts_with("renderD")) continue;
    // Mesa opens the node for reading and writing; one we may not open is no GPU to us.
    if (::access(path.c_str(), R_OK | W_OK) != 0) continue;
    std::error_code link_ec;
    auto driver =
        std::filesystem::read_symlink(probe.sys_drm / node / "device" / "driver", link_ec);
    if (!link_ec && virtual_driver(driver.filename().string())) continue;
    return true;
  }
  return false;
}

void set_acceleration_policy(WebKitSettings* settings) {
  static const bool gpu = [] {
    bool found = has_hardware_gpu();
    if (!found) logger()->info("no GPU found: web content is drawn without hardware acceleration");
    return found;
  }();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace qv::fw::gtk
