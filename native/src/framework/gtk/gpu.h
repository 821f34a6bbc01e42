// Whether web content is drawn with the GPU. Without a usable GPU, WebKit's
// accelerated compositing runs on Mesa's software GL (llvmpipe): the page is
// laid out long before its pixels reach the window, and the GL contexts cost
// memory in every web process. Such machines draw without it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>

typedef struct _WebKitSettings WebKitSettings;

namespace qv::fw::gtk {

// Where the probe looks; the defaults are the running system's.
struct GpuProbe {
  std::filesystem::path dev_dri = "/dev/dri";
  std::filesystem::path sys_drm = "/sys/class/drm";
  std::function<const char*(const char*)> getenv = [](const char* name) {
    return static_cast<const char*>(std::getenv(name));
  };
};

// True when GL would run on real hardware: a DRM render node this process may
// open, driven by a hardware driver, and no request in the environment for
// Mesa's software renderer. Cheap (a directory listing and a link read per
// node), so it costs start-up nothing worth measuring.
bool has_hardware_gpu(const GpuProbe& probe = {});

// Sets a web view's hardware-acceleration policy: never on a machine without
// a GPU, WebKit's default otherwise. The machine is probed once per process.
void set_acceleration_policy(WebKitSettings* settings);

}  // namespace qv::fw::gtk
