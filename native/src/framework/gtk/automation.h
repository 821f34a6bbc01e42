// Driving the web views with WebKitWebDriver.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

// Lets automation sessions drive the web views of `context`. Sessions see the
// application as `name`; a session's browsing context is the view `main_view`
// returns when the session asks for one (null when there is none).
void allow_automation(WebKitWebContext* context, std::string name,
                      std::function<WebKitWebView*()> main_view);

}  // namespace qv::fw::gtk
