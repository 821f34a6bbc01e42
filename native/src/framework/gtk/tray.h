// The tray icon and its menu. Self-contained: the application only shows one
// and drops it; how it reaches the panel stays inside tray.cc.
#pragma once

#include <memory>
#include <vector>

#include "framework/app.h"

namespace qv::fw::gtk {

// UI thread only. Dropping the tray removes the icon.
class Tray {
 public:
  virtual ~Tray() = default;
};

// Shows `icons` (one image per size) with `settings.tooltip` as title and tooltip, and its menu; a
// chosen item's id goes to `settings.on_menu` and a left click on the icon to
// `settings.on_icon`, with `app`, which must outlive the tray.
Result<std::unique_ptr<Tray>> show_tray(AppHandle& app, TraySettings settings,
                                        std::vector<Icon> icons);

}  // namespace qv::fw::gtk
