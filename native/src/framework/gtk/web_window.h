// A labelled top-level window holding one web view, and its half of the
// command bridge: the script-message handler, the key of each document and
// the delivery of events to the page.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge.h"
#include "framework/page_end.h"
#include "framework/window.h"
#include "framework/window_bounds.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

// 128 random bits as hex; empty if the system has none to give.
std::string random_key();

// The script that dispatches `event` with its serialised payload to a page.
std::string event_script(std::string_view event, const std::string& payload_json);

// What a web window needs from the application that owns it. UI thread only.
class WindowHost {
 public:
  // The application that calls from pages reach.
  virtual std::shared_ptr<AppHandle> app_handle() = 0;
  // A call from the page the window shows now, its origin and key checked:
  // the host routes it, and it is answered through its resolver.
  virtual void handle_call(Invoke call) = 0;
  // The window's widgets are gone; the host drops the window.
  virtual void window_destroyed(const std::string& label) = 0;
  // The window shows a new document, which listens to nothing yet.
  virtual void document_changed(const std::string& label) = 0;
  // The web process behind the window's page has ended; the window loads its
  // page again (or the error page) once the host has been told.
  virtual void page_lost(const std::string& label) = 0;
  // The application's name, as the error page shows it.
  virtual const std::string& product_name() const = 0;

 protected:
  ~WindowHost() = default;
};

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(WindowHost* host, std::string label) : host_(host), label_(std::move(label)) {}
  ~WebWindow() override = default;

  const std::string& label() const override { return label_; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_size(double w, double h) override;
  Status set_position(double x, double y) override;
  Status center() override;
  Status set_always_on_top(bool on) override;
  Status start_dragging() override;
  Status toggle_maximize() override;
  Status close() override;
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Result<bool> is_visible() override;
  Status eval(const std::string& script) override;
  Result<std::uint64_t> loads_ended() override;
  Result<PageLoad> wait_for_load(std::uint64_t after, std::chrono::milliseconds timeout) override;
  Result<std::uint64_t> native_handle() override;
  void on_event(EventHandler handler) override;

  // UI thread only.
  void build(const WindowSettings& s, WebKitWebContext* ctx, bool automation, bool shell);
  WebKitWebView* view() const { return view_; }
  // Runs an event script (see event_script) in the page shown now, if that is
  // still `document` (a listener's) and one of the application's pages.
  void deliver(const std::string& script, std::uint64_t document);
  // Destroys the widgets, if still there.
  void destroy();

 private:
  template <class F>
  Status on_ui(F fn);
  bool fire(WindowEvent ev);
  GdkMonitor* monitor();
  bool monitor_workarea(GdkRectangle* area);
  // The work area of the window's monitor, and the bounding box of all monitors
  // (logical pixels; empty when unknown).
  Area work_area();
  Area screen_area();
  void run_script(const std::string& script);
  void load_changed(WebKitLoadEvent event);
  // The web process behind the page has ended.
  void process_ended(WebKitWebProcessTerminationReason reason);
  // A button pressed on the view; true when it is taken for "Try again".
  bool button_pressed(const GdkEventButton& event);
  void install_scripts(std::string key);
  // A message from the page (nullopt: not a string).
  void receive(const std::optional<std::string>& message, WebKitScriptMessageReply* reply,
               JSCContext* js);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WindowHost* host_;
  std::string label_;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::mutex mu_;
  std::vector<EventHandler> handlers_;
  // Ended page loads (written on the UI thread, under mu_).
  std::condition_variable load_cv_;
  PageLoad last_load_;
  bool destroyed_ = false;
  std::string failed_uri_;  // UI thread only: of the load under way, if it failed
  // UI thread only: whether a page load is under way, and the scripts that wait for it.
  bool loading_ = true;
  WebKitUserContentManager* ucm_ = nullptr;  // owned by the web view
  bool shell_ = false;
  std::string next_key_;        // given to the document being loaded
  std::string document_key_;    // of the document shown now
  std::uint64_t document_ = 0;  // which of the window's loads is shown now
  std::vector<std::string> pending_scripts_;
  std::string start_url_;  // the page the window was built with
  PageLife life_;          // UI thread only
};

}  // namespace qv::fw::gtk
