/*
 * Collects the Builder's settings and hands them in one AppOptions to the back end's factory,
 * which makes the App. build then copies the managed-state map into it and gives it a weak pointer
 * to itself before calling init(). Each setter only records its value, and a second call replaces
 * the first; nothing takes effect until build.
 */
#include "framework/app.h"

namespace qv::fw {

Builder& Builder::plugin_shell() {
  shell_ = true;
  return *this;
}
Builder& Builder::plugin_global_shortcut(ShortcutHandler handler) {
  shortcut_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}

Builder& Builder::single_instance(SecondLaunchHandler handler) {
  single_instance_ = std::move(handler);
  return *this;
}

Builder& Builder::on_page_lost(PageLostHandler handler) {
  page_lost_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_closed(WindowClosedHandler handler) {
  window_closed_ = std::move(handler);
  return *this;
}

// Fails without a factory, when the factory returns null, or with init()'s own error.
Result<std::shared_ptr<App>> Builder::build(AppContext context) {
  if (!backend_) return Error("no back end to build the application with");
  auto app = backend_(AppOptions{std::move(context), handler_, setup_, shell_, shortcut_,
                                 automation_, single_instance_, page_lost_, window_closed_});
  if (!app) return Error("the back end made no application");
  app->states_ = states_;
  // Set before init() so that shared() already works inside init().
  app->self_ = app;
  auto st = app->init();
  if (!st) return st.take_error();
  return app;
}

}  // namespace qv::fw
