/*
 * Enables WebDriver automation on a web context and answers its sessions. allow_automation keeps
 * the application name and a view supplier in a heap Target, which is freed when its
 * automation-started handler is disconnected. On each session, on_automation_started names the
 * application and hooks create-web-view, so a request for a browsing context gets whatever
 * main_view yields.
 */
#include "framework/gtk/automation.h"

namespace qv::fw::gtk {
namespace {

struct Target {
  std::string name;
  std::function<WebKitWebView*()> main_view;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<Target*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->name.c_str());
  webkit_application_info_set_version(info, 1, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Target*>(d)->main_view();
                   }),
                   target);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::string name,
                      std::function<WebKitWebView*()> main_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The target lives as long as the web context.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started),
      new Target{std::move(name), std::move(main_view)},
      +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
}

}  // namespace qv::fw::gtk
