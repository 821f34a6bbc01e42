// Leaving the application's pages: addresses the page asks to open go to the
// system's handler (the shell's open command and the link-opening script).
#pragma once

#include <string>

#include "framework/result.h"

namespace qv::fw::gtk {

// Opens `url` in the system's default handler for its scheme. Any thread; the
// launch happens on the UI thread.
Status open_in_system_handler(const std::string& url);

}  // namespace qv::fw::gtk
