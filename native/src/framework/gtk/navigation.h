// Leaving the application's pages: addresses the page asks to open go to the
// system's handler (the shell's open command, the link-opening script and the
// windows' navigation policy).
#pragma once

#include <string>

#include "framework/result.h"

#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

// Opens `url` in the system's default handler for its scheme, with the
// session's own display back end (see remember_session_backend). Any thread;
// the launch happens on the UI thread.
Status open_in_system_handler(const std::string& url);

// Keeps the session's GDK_BACKEND (null: unset) for the programs we start,
// before start-up replaces it with the back end our windows use. UI thread,
// before any launch.
void remember_session_backend(const char* value);

// Keeps `view` on the application's own pages. A navigation or a new-window
// request to an http, https, mailto or tel address that the user's own
// gesture started goes to the system's handler (the same check as the shell's
// open) and the view stays where it is; any other navigation away from the
// application's pages, and every request for a new window, is refused.
void keep_on_app_pages(WebKitWebView* view);

}  // namespace qv::fw::gtk
