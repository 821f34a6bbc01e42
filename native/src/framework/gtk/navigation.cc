#include "framework/gtk/navigation.h"

#include <optional>

#include "framework/bridge.h"
#include "framework/gtk/ui_thread.h"
#include "framework/log.h"
#include "framework/origin.h"

#include <gio/gio.h>

namespace qv::fw::gtk {
namespace {

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

// The session's GDK_BACKEND as start-up found it; UI thread only.
std::optional<std::string> session_backend;

// WebKit asks the same question for a frame inside the page as for the page
// itself and does not say which: a navigation that no one asked for (a frame
// loading, a script redirect or click, an automation driver's load) is
// refused, and only one that the user's own press or key started is handed to
// the system. The navigation's type says nothing of who started it: a script's
// `a.click()` is a link click too.
bool user_started(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (is_openable_url(target) && user_started(action)) {
    auto opened = open_in_system_handler(target);
    if (!opened)
      logger()->warn("[navigation] cannot open {}: {}", log::excerpt(target),
                     opened.error().text());
  } else {
    logger()->warn("[navigation] refused to leave the application for {}", log::excerpt(target));
  }
  return TRUE;
}

}  // namespace

void remember_session_backend(const char* value) {
  session_backend = value ? std::optional<std::string>(value) : std::nullopt;
}

Status open_in_system_handler(const std::string& url) {
  return run_ui([&]() -> Status {
    GAppLaunchContext* launch = g_app_launch_context_new();
    if (session_backend)
      g_app_launch_context_setenv(launch, "GDK_BACKEND", session_backend->c_str());
    else
      g_app_launch_context_unsetenv(launch, "GDK_BACKEND");
    GError* err = nullptr;
    bool launched = g_app_info_launch_default_for_uri(url.c_str(), launch, &err);
    g_object_unref(launch);
    if (!launched) {
      std::string text = err ? err->message : "cannot open " + url;
      g_clear_error(&err);
      return Error(text);
    }
    return {};
  });
}

void keep_on_app_pages(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

}  // namespace qv::fw::gtk
