// Global shortcuts as X11 key grabs on the root window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

#include <gdk/gdk.h>

namespace qv::fw::gtk {

// UI thread only.
class X11Shortcuts {
 public:
  using Handler = std::function<void(const Accelerator&, ShortcutState)>;
  explicit X11Shortcuts(Handler handler) : handler_(std::move(handler)) {}
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the key combination; its presses and releases go to the handler.
  // Fails for an unknown key, a key not on this keyboard, or a combination
  // another client holds.
  Status add(const std::string& accelerator);

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);

  struct Grab {
    Accelerator acc;
    unsigned keycode;
    unsigned mods;
  };
  Handler handler_;
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace qv::fw::gtk
