// The GTK 3 + WebKitGTK 4.1 back end of the desktop framework.
#pragma once

#include <memory>
#include <string>

#include "framework/app.h"

namespace qv::fw::gtk {

// The back end's factory, for fw::Builder: an App that wires the web windows,
// the app:// scheme, the system's handler for links, X11 shortcuts, the tray
// and automation around one GTK main loop.
std::shared_ptr<App> make_app(AppOptions options);

// Shows a failure that ends start-up in a dialog titled `product`, and returns
// when the user has closed it. Does nothing before the display is open or off
// the UI thread: standard error then carries the message alone.
void show_startup_failure(const std::string& product, const std::string& message);

}  // namespace qv::fw::gtk
