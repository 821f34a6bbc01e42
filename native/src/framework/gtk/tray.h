// The tray icon and its menu. Self-contained: the application only shows one
// and drops it; how it reaches the panel stays inside tray.cc.
#pragma once

#include <memory>

#include "framework/app.h"

namespace qv::fw::gtk {

// UI thread only. Dropping the tray removes the icon.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Shows the icon with `settings.tooltip` and its menu; a chosen item's id goes
// to `settings.on_menu` with `app`, which must outlive the tray.
Result<std::unique_ptr<Tray>> show_tray(AppHandle& app, TraySettings settings);

}  // namespace qv::fw::gtk
