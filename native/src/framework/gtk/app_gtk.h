// The GTK 3 + WebKitGTK 4.1 back end of the desktop framework.
#pragma once

#include <memory>

#include "framework/app.h"

namespace qv::fw::gtk {

// The back end's factory, for fw::Builder: an App that wires the web windows,
// the app:// scheme, the system's handler for links, X11 shortcuts, the tray
// and automation around one GTK main loop.
std::shared_ptr<App> make_app(AppOptions options);

}  // namespace qv::fw::gtk
