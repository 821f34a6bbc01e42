// Global shortcuts as X11 key grabs on the root window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

#include <gdk/gdk.h>

namespace qv::fw::gtk {

// The X keysym of an accelerator's key name, whatever its case: "s", "F5",
// "escape", "Enter", "PageUp", "ArrowLeft", a single character such as ",".
// 0 when there is none.
unsigned long keysym_for_key(std::string_view key);

// UI thread only.
class X11Shortcuts {
 public:
  using Handler = std::function<void(const Accelerator&, ShortcutState)>;
  explicit X11Shortcuts(Handler handler) : handler_(std::move(handler)) {}
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the key combination; its presses and releases go to the handler,
  // once each: the key's auto-repeat while it is held is not reported.
  // Fails for an unknown key, a key not on this keyboard, or a combination
  // another client holds.
  Status add(const std::string& accelerator);

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static bool is_repeat(void* xevent);

  struct Grab {
    Accelerator acc;
    unsigned keycode;
    unsigned mods;
    bool held = false;  // pressed and not yet released
  };
  Handler handler_;
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace qv::fw::gtk
