#include "framework/gtk/navigation.h"

#include "framework/gtk/ui_thread.h"

#include <gio/gio.h>

namespace qv::fw::gtk {

Status open_in_system_handler(const std::string& url) {
  return run_ui([&]() -> Status {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string text = err ? err->message : "cannot open " + url;
      g_clear_error(&err);
      return Error(text);
    }
    return {};
  });
}

}  // namespace qv::fw::gtk
