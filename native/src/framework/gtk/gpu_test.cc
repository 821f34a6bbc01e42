/*
 * Runs has_hardware_gpu against throwaway directory trees instead of the real /dev/dri and
 * /sys/class/drm. For each Node, FakeMachine makes a file under dev/dri. When a driver is named,
 * it also adds a device/driver symlink under sys/class/drm pointing at a folder with that driver's
 * name. It then hands out a GpuProbe aimed at these trees, with getenv answered from a map. The
 * cases cover card versus render nodes, virtual drivers, a node without a driver link and the
 * software-GL environment overrides.
 */
#include "framework/gtk/gpu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qv::fw::gtk {
namespace {

namespace fs = std::filesystem;

struct Node {
  std::string name;    // entry under /dev/dri
  std::string driver;  // kernel driver behind it; empty: no sysfs entry
};

struct Case {
  const char* what;
  std::vector<Node> nodes;
  std::map<std::string, std::string> env;
  bool gpu;
};

class FakeMachine {
 public:
  explicit FakeMachine(const std::vector<Node>& nodes) {
    char tmpl[] = "/tmp/qv-gpu-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl, giving each case a fresh folder so no case sees
    // another's nodes.
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "dev/dri");
    fs::create_directories(root_ / "sys/bus/drivers");
    for (const auto& n : nodes) {
      // A one-byte regular file is enough: the probe checks only the entry's name and read-write
      // access.
      std::ofstream(root_ / "dev/dri" / n.name).put('\0');
      if (n.driver.empty()) continue;
      fs::create_directories(root_ / "sys/bus/drivers" / n.driver);
      fs::create_directories(root_ / "sys/class/drm" / n.name / "device");
      fs::create_symlink(root_ / "sys/bus/drivers" / n.driver,
                         root_ / "sys/class/drm" / n.name / "device/driver");
    }
  }
  ~FakeMachine() { fs::remove_all(root_); }
  GpuProbe probe(const std::map<std::string, std::string>& env) const {
    GpuProbe p;
    p.dev_dri = root_ / "dev/dri";
    p.sys_drm = root_ / "sys/class/drm";
    // env is captured by copy, so the probe stays usable after the caller's map is gone.
    p.getenv = [env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    return p;
  }

 private:
  fs::path root_;
};

TEST(Gpu, TellsHardwareFromSoftwareRendering) {
  const std::vector<Case> cases = {
      {"no render node", {{"card0", "simpledrm"}}, {}, false},
      {"hardware render node", {{"card0", "i915"}, {"renderD128", "i915"}}, {}, true},
      {"virtual render node only", {{"renderD128", "vgem"}}, {}, false},
      {"virtual and hardware nodes", {{"renderD128", "vkms"}, {"renderD129", "amdgpu"}}, {}, true},
      {"node whose driver is unknown", {{"renderD128", ""}}, {}, true},
      {"software GL forced", {{"renderD128", "i915"}}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false},
      {"software GL not forced", {{"renderD128", "i915"}}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
      {"llvmpipe asked for", {{"renderD128", "amdgpu"}}, {{"GALLIUM_DRIVER", "llvmpipe"}}, false},
      {"hardware gallium driver asked for",
       {{"renderD128", "amdgpu"}},
       {{"GALLIUM_DRIVER", "radeonsi"}},
       true},
  };
  for (const auto& c : cases) {
    FakeMachine machine(c.nodes);
    EXPECT_EQ(has_hardware_gpu(machine.probe(c.env)), c.gpu) << c.what;
  }
}

TEST(Gpu, NoDriFolderMeansNoGpu) {
  GpuProbe p;
  // Iterating the missing folder sets an error code, which ends the loop, so the answer is false.
  p.dev_dri = "/nonexistent/dev/dri";
  p.sys_drm = "/nonexistent/sys/class/drm";
  p.getenv = [](const char*) -> const char* { return nullptr; };
  EXPECT_FALSE(has_hardware_gpu(p));
}

}  // namespace
}  // namespace qv::fw::gtk
