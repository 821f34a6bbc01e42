/*
 * Runs one GTK window holding one WebKit view. Public operations may be called from any thread and
 * are carried out on the UI thread through run_ui, while the state read off that thread (event
 * handlers, last load, the destroyed flag) sits under mu_ with load_cv_ waking load waiters. build
 * creates the window and the view and wires their signals; each document load gets a fresh random
 * key, installed into the bridge script when the load starts and adopted when it commits, so
 * receive can refuse calls from any document but the current one. When the page's process ends,
 * life_ chooses between reloading the start page, showing the error page, or waiting for a click.
 */
#include "framework/gtk/web_window.h"

#include <sys/random.h>

#include <algorithm>

#include "framework/gtk/gpu.h"
#include "framework/gtk/navigation.h"
#include "framework/gtk/scripts.h"
#include "framework/gtk/ui_thread.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/origin.h"
#include "framework/window_bounds.h"

// Toolkit headers last: Xlib defines macros that clash with our own names.
#include "framework/gtk/gdk_x11.h"

namespace qv::fw::gtk {

namespace {
// The same name serves the handler registration, its signal detail and the bridge script's
// `window.webkit.messageHandlers.qv`.
constexpr const char* kHandlerName = "qv";
}  // namespace

// Sixteen random bytes as 32 lowercase hex digits; a failed or short getrandom read gives an empty
// string instead.
std::string random_key() {
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string key;
  // Two digits per byte, zero-padded: 0x0a gives "0a".
  for (unsigned char b : random) key += fmt::format("{:02x}", b);
  return key;
}

// payload_json is spliced in as it is, so it must already be valid JSON text; only the event name
// is encoded here.
std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.dispatchEvent(new CustomEvent(\"qv-native-event\",{detail:{event:" +
         page_json(Json(std::string(event))) + ",payload:" + payload_json + "}}));";
}

// ---- window operations (any thread, carried out on the UI thread) -------------

template <class F>
Status WebWindow::on_ui(F fn) {
  // Capturing by reference is sound because run_ui either runs the lambda inline or blocks until
  // the UI thread has run it. window_ is null once the destroy signal has run, so later operations
  // fail instead of touching a freed widget.
  return run_ui([&]() -> Status {
    if (!window_) return Error("window is destroyed");
    fn();
    return {};
  });
}

Status WebWindow::show() {
  return on_ui([this] { gtk_widget_show_all(GTK_WIDGET(window_)); });
}
Status WebWindow::hide() {
  return on_ui([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}
Status WebWindow::set_focus() {
  return on_ui([this] { gtk_window_present_with_time(window_, GDK_CURRENT_TIME); });
}
// The requested size is bounded by the work area of the window's monitor before the resize.
Status WebWindow::set_size(double w, double h) {
  return on_ui([=, this] {
    Size size = bounded_size(w, h, work_area());
    gtk_window_resize(window_, size.width, size.height);
  });
}
// The position is bounded against the union of all monitors, using the window's current size.
Status WebWindow::set_position(double x, double y) {
  return on_ui([=, this] {
    Size size;
    gtk_window_get_size(window_, &size.width, &size.height);
    Point p = bounded_position(x, y, size, screen_area());
    gtk_window_move(window_, p.x, p.y);
  });
}
// With no monitor found centring does nothing yet still succeeds. A 1920-wide work area at x 0 and
// an 800-wide window give x = 0 + (1920 - 800) / 2 = 560.
Status WebWindow::center() {
  return on_ui([this] {
    GdkRectangle area{};
    if (!monitor_workarea(&area)) return;
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  });
}
Status WebWindow::set_always_on_top(bool on) {
  return on_ui([=, this] { gtk_window_set_keep_above(window_, on); });
}
// Uses the pointer's current position in root coordinates and button 1 as the drag's start.
Status WebWindow::start_dragging() {
  return on_ui([this] {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  });
}
Status WebWindow::toggle_maximize() {
  return on_ui([this] {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  });
}
// The window gets an extra reference because gdk_event_free drops the event's window reference.
// The synthetic delete event reaches the delete-event handler, so event handlers can cancel this
// close as they can the window manager's.
Status WebWindow::close() {
  return on_ui([this] {
    // Goes through the same path as the window manager's close button.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  });
}
// A missing monitor is an empty result, not an error. Coordinates are scaled to device pixels: a
// 1280-wide monitor at scale 2 reports 2560.
Result<std::optional<MonitorInfo>> WebWindow::current_monitor() {
  return run_ui([this]() -> Result<std::optional<MonitorInfo>> {
    if (!window_) return Error("window is destroyed");
    GdkMonitor* mon = monitor();
    if (!mon) return std::optional<MonitorInfo>();
    GdkRectangle geo{};
    gdk_monitor_get_geometry(mon, &geo);
    int scale = gdk_monitor_get_scale_factor(mon);
    const char* model = gdk_monitor_get_model(mon);
    return std::optional<MonitorInfo>(MonitorInfo{model ? model : "", geo.x * scale, geo.y * scale,
                                                  geo.width * scale, geo.height * scale,
                                                  double(scale)});
  });
}
Result<bool> WebWindow::is_visible() {
  return run_ui([this]() -> Result<bool> {
    if (!window_) return Error("window is destroyed");
    return bool(gtk_widget_get_visible(GTK_WIDGET(window_)));
  });
}
// The script is copied into the lambda; while a load is running it is queued and run when the load
// finishes.
Status WebWindow::eval(const std::string& script) {
  return on_ui([this, script] {
    // A script sent while a page is still loading would run in the document
    // that is being replaced; it waits for the page instead.
    if (loading_)
      pending_scripts_.push_back(script);
    else
      run_script(script);
  });
}
// Answered under mu_ on the calling thread, without a trip to the UI thread.
Result<std::uint64_t> WebWindow::loads_ended() {
  std::lock_guard lock(mu_);
  if (destroyed_) return Error("window is destroyed");
  return last_load_.count;
}
// Refused on the UI thread because last_load_ only advances in load_changed on that thread, so
// waiting there could only time out. Callers pass a count read from loads_ended before starting
// the load; destruction also ends the wait.
Result<PageLoad> WebWindow::wait_for_load(std::uint64_t after, std::chrono::milliseconds timeout) {
  if (on_ui_thread()) return Error("cannot wait for a page load on the UI thread");
  std::unique_lock lock(mu_);
  if (!load_cv_.wait_for(lock, timeout, [&] { return destroyed_ || last_load_.count > after; }))
    return Error("no page load ended in time");
  if (destroyed_) return Error("window is destroyed");
  return last_load_;
}
Result<std::uint64_t> WebWindow::native_handle() {
  return run_ui([this]() -> Result<std::uint64_t> {
    if (!window_) return Error("window is destroyed");
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return Error("the window has no X11 window");
    return std::uint64_t(gdk_x11_window_get_xid(gw));
  });
}
// A handler added during a fire runs only from the next fire on, since fire works on a copy.
void WebWindow::on_event(EventHandler handler) {
  std::lock_guard lock(mu_);
  handlers_.push_back(std::move(handler));
}

// ---- UI thread ------------------------------------------------------------------

bool WebWindow::fire(WindowEvent ev) {
  // Handlers are copied under the lock and called outside it, so a handler may call on_event or
  // other locked methods without deadlock.
  std::vector<EventHandler> hs;
  {
    std::lock_guard lock(mu_);
    hs = handlers_;
  }
  bool cancel = false;
  // Each handler runs even after an earlier one has asked to cancel, because h(ev) is evaluated
  // before the `||`.
  for (auto& h : hs) cancel = h(ev) || cancel;
  return cancel;
}

// Before the window is realised there is no GdkWindow, so the primary monitor is used, else
// monitor 0; with no monitors at all the result may be null.
GdkMonitor* WebWindow::monitor() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw) return gdk_display_get_monitor_at_window(display, gw);
  return gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                  : gdk_display_get_monitor(display, 0);
}

Area WebWindow::work_area() {
  GdkRectangle r{};
  if (!monitor_workarea(&r)) return {};
  return {r.x, r.y, r.width, r.height};
}

// With zero monitors the area stays all zero.
Area WebWindow::screen_area() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  int n = gdk_display_get_n_monitors(display);
  GdkRectangle all{};
  for (int i = 0; i < n; ++i) {
    GdkRectangle geo{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geo);
    if (i == 0)
      all = geo;
    else
      gdk_rectangle_union(&all, &geo, &all);
  }
  return {all.x, all.y, all.width, all.height};
}

bool WebWindow::monitor_workarea(GdkRectangle* area) {
  GdkMonitor* mon = monitor();
  if (!mon) return false;
  gdk_monitor_get_workarea(mon, area);
  return true;
}

void WebWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Drops the script when the view is gone, when it is meant for an earlier document (the document
// number has moved on) or when the view now shows a page outside the application.
void WebWindow::deliver(const std::string& script, std::uint64_t document) {
  if (!view_ || document != document_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri && is_app_page(uri)) run_script(script);
}

void WebWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// ucm_ and shell_ must be set before install_scripts, which reads both. After the view is created
// with the manager, the local reference is dropped and ucm_ stays usable only through the view's.
void WebWindow::build(const WindowSettings& s, WebKitWebContext* ctx, bool automation, bool shell) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, s.title.c_str());
  // The label as the X11 window role (WM_WINDOW_ROLE), so the desktop and
  // tools can tell the program's windows apart.
  gtk_window_set_role(window_, s.label.c_str());
  // The settings' sizes and position are bounded like a page's requests.
  Size size = bounded_size(s.width, s.height, work_area());
  gtk_window_set_default_size(window_, size.width, size.height);
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_decorated(window_, s.decorations);
  gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, s.skip_taskbar);
  gtk_window_set_keep_above(window_, s.always_on_top);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, s.focus);
  // A minimum given for only one side gets 1 for the other before bounding.
  if (s.min_width || s.min_height) {
    GdkGeometry hints{};
    Size min = bounded_size(s.min_width.value_or(1), s.min_height.value_or(1), work_area());
    hints.min_width = min.width;
    hints.min_height = min.height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The position is applied only when both coordinates are given.
  if (s.x && s.y) {
    Point p = bounded_position(*s.x, *s.y, size, screen_area());
    gtk_window_move(window_, p.x, p.y);
  }
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  ucm_ = ucm;
  shell_ = shell;
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                         nullptr);
  g_signal_connect(ucm,
                   (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);
  // The first key becomes next_key_ and is adopted when the first load commits.
  install_scripts(random_key());

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  set_acceleration_policy(settings);
  if (s.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  keep_on_app_pages(view_);

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // A true result stops the close; fire gives true when any handler asked to
                     // cancel.
                     return static_cast<WebWindow*>(self)->fire(WindowEvent::CloseRequested);
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<WebWindow*>(self)->load_changed(event);
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                  gpointer self) -> gboolean {
                     // Kept so the finished load reports the address that failed rather than the
                     // error page's.
                     static_cast<WebWindow*>(self)->failed_uri_ = uri ? uri : "";
                     return FALSE;
                   }),
                   this);
  // Before the view's own handler, which has no page to hand the press to
  // once the error page's process has ended.
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     return static_cast<WebWindow*>(self)->button_pressed(*event);
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<WebWindow*>(self)->process_ended(reason);
      }),
      this);
  g_signal_connect(window_, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WebWindow*>(self)->fire(WindowEvent::Focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<WebWindow*>(self);
                     // Requires that the window is already owned by a shared_ptr; the local
                     // reference keeps it alive while window_destroyed drops the host's.
                     auto keep = w->shared_from_this();  // outlives the registry entry
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     {
                       std::lock_guard lock(w->mu_);
                       w->destroyed_ = true;
                     }
                     w->load_cv_.notify_all();
                     w->fire(WindowEvent::Destroyed);
                     // destroyed_ is set and waiters woken before the host is told, so a waiter
                     // never sees a destroyed window as still open.
                     w->host_->window_destroyed(w->label_);
                   }),
                   this);

  // The start address is kept for reloads after a page's process ends and for "Try again".
  start_url_ = app_page_url(s.url);
  webkit_web_view_load_uri(view_, start_url_.c_str());
  if (s.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (s.focus) gtk_window_present(window_);
  }
}

// ---- bridge ---------------------------------------------------------------------

// Each document gets a key of its own: the next one's scripts are installed
// when its load starts, and once it commits, calls still arriving from the
// document it replaced (a page's pending window requests) are refused.
void WebWindow::load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view_);
    // Tells life_ whether this load is the error page, by comparing the address with
    // page_ended_url.
    life_.load_started(uri && uri == page_ended_url());
    loading_ = true;
    failed_uri_.clear();
    // The fresh key goes only into scripts for the incoming document; the outgoing one keeps the
    // old key until commit.
    install_scripts(random_key());
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // From here on, calls still carrying the previous key fail read_call's key check.
    document_key_ = next_key_;
    ++document_;
    host_->document_changed(label_);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  loading_ = false;
  {
    std::lock_guard lock(mu_);
    const char* uri = webkit_web_view_get_uri(view_);
    // A recorded failure wins over the view's current address.
    last_load_.url = !failed_uri_.empty() ? failed_uri_ : uri ? uri : "";
    ++last_load_.count;
  }
  load_cv_.notify_all();
  // Moved out first and cleared, since a moved-from vector's contents are unspecified.
  auto scripts = std::move(pending_scripts_);
  pending_scripts_.clear();
  for (const auto& script : scripts) run_script(script);
}

// A crash, the memory limit or the kernel's out-of-memory killer took the
// page: the view keeps its last picture and answers nothing until it loads
// again. The host stops what the page had started, then the window's own page
// loads afresh; one that keeps ending gets the error page instead. When the
// error page's own process ends, nothing loads until the user asks: a click
// on what is left of it is "Try again".
void WebWindow::process_ended(WebKitWebProcessTerminationReason reason) {
  if (!view_) return;
  auto keep = shared_from_this();  // should the host drop the window meanwhile
  // Any reason other than the memory limit or an API termination counts as a crash.
  PageEnd end = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::ExceededMemoryLimit
                : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? PageEnd::TerminatedByApi
                                                                   : PageEnd::Crashed;
  const AfterPageEnd next = life_.process_ended(PageRestarts::Clock::now());
  auto lg = log::target("quorvel_desktop_lib::framework");
  switch (next) {
    case AfterPageEnd::LoadPage:
      lg->warn("{}", page_end_warning(label_, end));
      break;
    case AfterPageEnd::ShowErrorPage:
      lg->error("{}", page_end_error(label_, end));
      break;
    case AfterPageEnd::Wait:
      lg->warn("{}", error_page_end_warning(label_, end));
      break;
  }
  // The dead document listens to nothing any more, and events meant for it
  // are not sent to whatever comes next.
  ++document_;
  host_->document_changed(label_);
  // Scripts sent from now on wait for the page that replaces it.
  loading_ = true;
  // The host may close the window here, which is why view_ is checked again right after.
  host_->page_lost(label_);
  if (!view_) return;  // the host closed the window meanwhile
  // On Wait nothing is loaded and loading_ stays true, so eval keeps queueing until a later load
  // finishes.
  if (next == AfterPageEnd::LoadPage) {
    webkit_web_view_load_uri(view_, start_url_.c_str());
  } else if (next == AfterPageEnd::ShowErrorPage) {
    std::string html = page_ended_html(host_->product_name(), start_url_);
    std::string url = page_ended_url();
    webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), url.c_str());
  }
}

// Acts only on a single primary press while life_ is waiting; double-press events have another
// type and are ignored. Returning true keeps the view's own handler from seeing the press.
bool WebWindow::button_pressed(const GdkEventButton& event) {
  if (!life_.waiting() || !view_ || event.type != GDK_BUTTON_PRESS ||
      event.button != GDK_BUTTON_PRIMARY)
    return false;
  log::target("quorvel_desktop_lib::framework")
      ->info("[page] window '{}': \"Try again\" asked for, loading its page", label_);
  // False: the start page is loading, not the error page.
  life_.load_started(false);
  webkit_web_view_load_uri(view_, start_url_.c_str());
  return true;
}

void WebWindow::install_scripts(std::string key) {
  // Our scripts run only in the application's own pages. WebKit's patterns
  // cannot name a port, so the development server's is matched by its host
  // here and by its full origin inside the bridge's script.
  static const std::string kAppPattern = std::string(kAppOrigin) + "*";
  static const std::string kDevPattern = [] {
    std::string_view dev = dev_server_origin();
    if (dev.empty()) return std::string();
    auto host_start = dev.find("://") + 3;
    auto host_end = dev.find_first_of(":/", host_start);
    return std::string(dev.substr(0, host_end)) + "/*";
  }();
  // WebKit reads this as a null-terminated list, so without a development server it holds the
  // application pattern alone.
  const char* const kOwnPages[] = {kAppPattern.c_str(),
                                   kDevPattern.empty() ? nullptr : kDevPattern.c_str(), nullptr};
  auto add_script = [&](const std::string& code) {
    WebKitUserScript* script =
        webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
  };
  // All scripts are removed first, so each document gets exactly one bridge script, carrying its
  // own key.
  webkit_user_content_manager_remove_all_scripts(ucm_);
  add_script(internals_script(label_, key));
  add_script(kDragRegionScript);
  if (shell_) add_script(kLinkOpeningScript);
  next_key_ = std::move(key);
}

// A message that is not a string still reaches receive as nullopt, so the page gets a rejection
// instead of an unanswered promise. TRUE tells WebKit the reply will be sent through `reply`.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!jsc_value_is_string(value)) {
    w->receive(std::nullopt, reply, jsc_value_get_context(value));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  w->receive(std::string(text ? text : ""), reply, jsc_value_get_context(value));
  g_free(text);
  return TRUE;
}

void WebWindow::receive(const std::optional<std::string>& message, WebKitScriptMessageReply* reply,
                        JSCContext* js) {
  // The reply and the JavaScript context are referenced because the resolver may answer later,
  // from any thread; send drops both references after returning the value.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // The reply goes back on the UI thread, whichever thread answers.
  Resolver resolver([reply, js](bool ok, std::string json) {
    auto send = [reply, js, ok, json = std::move(json)] {
      std::string text =
          std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + json + "}";
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_ui_thread())
      send();
    else
      post_ui(std::move(send));
  });

  // The address is read when the message arrives, not when it is answered.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  auto request = [&]() -> Result<CallRequest> {
    // The document is checked before the message, so a call from a foreign page is refused as
    // foreign whatever it contains.
    if (!uri || !is_app_page(uri)) return Error(kForeignDocumentText);
    if (!message) return Error(malformed_call_text("the message is not a string"));
    // Calls carry the key of the document they were made in: one that was
    // not given the current key is not the page shown now (another site's
    // frame, or one of ours that is being replaced).
    return read_call(*message, document_key_);
  }();
  // The rejection travels through the resolver, so the page's promise rejects with this text.
  if (!request) return resolver.reject(request.error().text());
  // The document number travels with the call so that later scripts can be matched against the
  // current document in deliver.
  host_->handle_call(Invoke{std::move(request->cmd), std::move(request->args), label_,
                            host_->app_handle(), resolver, document_});
}

}  // namespace qv::fw::gtk
