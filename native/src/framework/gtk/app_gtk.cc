// GTK 3 + WebKitGTK 4.1 back end of the desktop framework.
#include <sys/random.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "framework/app.h"
#include "framework/gtk/scripts.h"
#include "framework/gtk/ui_thread.h"
#include "framework/log.h"

// Toolkit headers last: Xlib defines macros that clash with our own names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
#undef Status
#undef None
#undef Always
#undef Never

namespace qv::fw {
namespace gtk {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost/";
constexpr const char* kHandlerName = "qv";

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

// 128 random bits as hex; empty if the system has none to give.
std::string random_key() {
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string key;
  for (unsigned char b : random) key += fmt::format("{:02x}", b);
  return key;
}

class GtkApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkApp* app, std::string label) : app_(app), label_(std::move(label)) {}
  ~WebWindow() override = default;

  const std::string& label() const override { return label_; }

  Status show() override {
    return on_ui([this] { gtk_widget_show_all(GTK_WIDGET(window_)); });
  }
  Status hide() override {
    return on_ui([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
  }
  Status set_focus() override {
    return on_ui([this] { gtk_window_present_with_time(window_, GDK_CURRENT_TIME); });
  }
  Status set_size(double w, double h) override {
    return on_ui(
        [=, this] { gtk_window_resize(window_, std::max(1, int(w)), std::max(1, int(h))); });
  }
  Status set_position(double x, double y) override {
    return on_ui([=, this] { gtk_window_move(window_, int(x), int(y)); });
  }
  Status center() override {
    return on_ui([this] {
      GdkRectangle area{};
      if (!monitor_workarea(&area)) return;
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    });
  }
  Status set_always_on_top(bool on) override {
    return on_ui([=, this] { gtk_window_set_keep_above(window_, on); });
  }
  Status start_dragging() override {
    return on_ui([this] {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    });
  }
  Status toggle_maximize() override {
    return on_ui([this] {
      if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
      else
        gtk_window_maximize(window_);
    });
  }
  Status close() override;
  Result<std::optional<MonitorInfo>> current_monitor() override {
    return run_ui([this]() -> Result<std::optional<MonitorInfo>> {
      if (!window_) return Error("window is destroyed");
      GdkMonitor* mon = monitor();
      if (!mon) return std::optional<MonitorInfo>();
      GdkRectangle geo{};
      gdk_monitor_get_geometry(mon, &geo);
      int scale = gdk_monitor_get_scale_factor(mon);
      const char* model = gdk_monitor_get_model(mon);
      return std::optional<MonitorInfo>(MonitorInfo{model ? model : "", geo.x * scale,
                                                    geo.y * scale, geo.width * scale,
                                                    geo.height * scale, double(scale)});
    });
  }
  Result<bool> is_visible() override {
    return run_ui([this]() -> Result<bool> {
      if (!window_) return Error("window is destroyed");
      return bool(gtk_widget_get_visible(GTK_WIDGET(window_)));
    });
  }
  Status eval(const std::string& script) override {
    return on_ui([this, script] {
      // A script sent while a page is still loading would run in the document
      // that is being replaced; it waits for the page instead.
      if (loading_)
        pending_scripts_.push_back(script);
      else
        run_script(script);
    });
  }
  Result<std::uint64_t> native_handle() override {
    return run_ui([this]() -> Result<std::uint64_t> {
      if (!window_) return Error("window is destroyed");
      gtk_widget_realize(GTK_WIDGET(window_));
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
      if (!gw || !GDK_IS_X11_WINDOW(gw)) return Error("the window has no X11 window");
      return std::uint64_t(gdk_x11_window_get_xid(gw));
    });
  }
  void on_event(EventHandler handler) override {
    std::lock_guard lock(mu_);
    handlers_.push_back(std::move(handler));
  }

  // UI thread only.
  void build(const WindowSettings& s, WebKitWebContext* ctx, bool automation, bool shell);
  WebKitWebView* view() const { return view_; }
  bool fire(WindowEvent ev) {
    std::vector<EventHandler> hs;
    {
      std::lock_guard lock(mu_);
      hs = handlers_;
    }
    bool cancel = false;
    for (auto& h : hs) cancel = h(ev) || cancel;
    return cancel;
  }

 private:
  template <class F>
  Status on_ui(F fn) {
    return run_ui([&]() -> Status {
      if (!window_) return Error("window is destroyed");
      fn();
      return {};
    });
  }
  GdkMonitor* monitor() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw) return gdk_display_get_monitor_at_window(display, gw);
    return gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                    : gdk_display_get_monitor(display, 0);
  }
  bool monitor_workarea(GdkRectangle* area) {
    GdkMonitor* mon = monitor();
    if (!mon) return false;
    gdk_monitor_get_workarea(mon, area);
    return true;
  }

  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  Result<std::string> url() override {
    return run_ui([this]() -> Result<std::string> {
      if (!view_) return Error("window is destroyed");
      const char* uri = webkit_web_view_get_uri(view_);
      return std::string(uri ? uri : "");
    });
  }
  Result<bool> is_loading() override {
    return run_ui([this]() -> Result<bool> {
      if (!view_) return Error("window is destroyed");
      return loading_ || !pending_scripts_.empty();
    });
  }

  // Each document gets a key of its own: the next one's scripts are installed
  // when its load starts, and once it commits, calls still arriving from the
  // document it replaced (a page's pending window requests) are refused.
  void load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
      loading_ = true;
      install_scripts(random_key());
    }
    if (event == WEBKIT_LOAD_COMMITTED) document_key_ = next_key_;
    if (event != WEBKIT_LOAD_FINISHED) return;
    loading_ = false;
    auto scripts = std::move(pending_scripts_);
    pending_scripts_.clear();
    for (const auto& script : scripts) run_script(script);
  }

  // UI thread only.
  void install_scripts(std::string key) {
    // Our scripts run only in the application's own pages.
    static const char* const kOwnPages[] = {"app://localhost/*", nullptr};
    auto add_script = [&](const std::string& code) {
      WebKitUserScript* script =
          webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
      webkit_user_content_manager_add_script(ucm_, script);
      webkit_user_script_unref(script);
    };
    webkit_user_content_manager_remove_all_scripts(ucm_);
    add_script(internals_script(label_, key));
    add_script(kDragRegionScript);
    if (shell_) add_script(kLinkOpeningScript);
    next_key_ = std::move(key);
  }
  // Whether a call carrying `key` comes from the document shown now.
  bool from_current_document(const std::string& key) const {
    return !document_key_.empty() && key == document_key_;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  GtkApp* app_;
  std::string label_;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::mutex mu_;
  std::vector<EventHandler> handlers_;
  // UI thread only: whether a page load is under way, and the scripts that wait for it.
  bool loading_ = true;
  WebKitUserContentManager* ucm_ = nullptr;  // owned by the web view
  bool shell_ = false;
  std::string next_key_;      // given to the document being loaded
  std::string document_key_;  // of the document shown now
  std::vector<std::string> pending_scripts_;

  friend class GtkApp;
};

class GtkApp final : public App {
 public:
  GtkApp(AppContext ctx, CommandHandler handler, SetupHook setup, bool shell,
         std::optional<ShortcutHandler> shortcut, bool automation)
      : ctx_(std::move(ctx)),
        handler_(std::move(handler)),
        setup_(std::move(setup)),
        shell_(shell),
        shortcut_handler_(std::move(shortcut)),
        automation_(automation) {
    builtins_.grants = &ctx_.grants;
    builtins_.events = &events_;
    builtins_.version = ctx_.config.version;
    builtins_.name = ctx_.config.product_name;
    builtins_.identifier = ctx_.config.identifier;
    builtins_.open_url = [](const std::string& url) -> Status {
      return run_ui([&]() -> Status {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
          std::string text = err ? err->message : "cannot open " + url;
          g_clear_error(&err);
          return Error(text);
        }
        return {};
      });
    };
  }

  Status init();

  // AppHandle
  Status emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
  }
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void exit(int code) override {
    post_ui([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }
  TaskPool& tasks() override { return pool_; }

  // App
  Status register_shortcut(const std::string& accelerator) override;
  Status build_tray(TraySettings settings) override;
  int run() override;

  void dispatch(WebWindow* from, const std::string& message, WebKitScriptMessageReply* reply,
                JSCContext* js);
  void window_destroyed(const std::string& label) {
    events_.forget(label);
    std::lock_guard lock(mu_);
    windows_.erase(label);
  }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static GdkFilterReturn x11_filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  AppContext ctx_;
  CommandHandler handler_;
  SetupHook setup_;
  bool shell_;
  std::optional<ShortcutHandler> shortcut_handler_;
  bool automation_;
  BuiltinContext builtins_;
  EventRegistry events_;
  TaskPool pool_;
  WebKitWebContext* web_context_ = nullptr;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<WebWindow>> windows_;
  int exit_code_ = 0;

  struct Grab {
    Accelerator acc;
    KeyCode keycode;
    unsigned mods;
  };
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;

  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;  // our reference, so the icon can be rebuilt
  TraySettings tray_;
  // The panel's StatusNotifierWatcher as we see it, and whether the icon is
  // registered with it.
  guint watcher_watch_ = 0;
  bool tray_connected_ = false;
  int tray_rebuilds_ = 0;

  Status make_indicator();
  void watch_tray_registration();
};

// ---- windows ---------------------------------------------------------------

void WebWindow::build(const WindowSettings& s, WebKitWebContext* ctx, bool automation, bool shell) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, s.title.c_str());
  // The label as the X11 window role (WM_WINDOW_ROLE), so the desktop and
  // tools can tell the program's windows apart.
  gtk_window_set_role(window_, s.label.c_str());
  gtk_window_set_default_size(window_, int(s.width), int(s.height));
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_decorated(window_, s.decorations);
  gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, s.skip_taskbar);
  gtk_window_set_keep_above(window_, s.always_on_top);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, s.focus);
  if (s.min_width || s.min_height) {
    GdkGeometry hints{};
    hints.min_width = int(s.min_width.value_or(0));
    hints.min_height = int(s.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (s.x && s.y) gtk_window_move(window_, int(*s.x), int(*s.y));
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
  install_scripts(random_key());

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (s.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<WebWindow*>(self)->fire(WindowEvent::CloseRequested);
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<WebWindow*>(self)->load_changed(event);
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
                     auto keep = w->shared_from_this();  // outlives the registry entry
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     w->fire(WindowEvent::Destroyed);
                     w->app_->window_destroyed(w->label_);
                   }),
                   this);

  std::string url = s.url;
  if (url.find("://") == std::string::npos)
    url = std::string(kOrigin) + (url.front() == '/' ? url.substr(1) : url);
  webkit_web_view_load_uri(view_, url.c_str());
  if (s.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (s.focus) gtk_window_present(window_);
  }
}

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

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  w->app_->dispatch(w, text ? text : "", reply, jsc_value_get_context(value));
  g_free(text);
  return TRUE;
}

// ---- application -------------------------------------------------------------

Status GtkApp::init() {
  set_ui_thread();
  if (random_key().empty()) return Error("no random bytes for the bridge keys");
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return Error("an X11 display is required");

  auto data = app_data_dir();
  if (!data) return data.take_error();
  std::string cache =
      (std::filesystem::path(g_get_user_cache_dir()) / ctx_.config.identifier).string();
  std::string store = (data.value() / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", store.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkApp::serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started),
                     this);
  }

  if (!ctx_.default_icon.rgba.empty()) {
    auto* copy = new std::vector<unsigned char>(ctx_.default_icon.rgba);
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(
        copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.default_icon.width,
        ctx_.default_icon.height, ctx_.default_icon.width * 4,
        [](guchar*, gpointer d) { delete static_cast<std::vector<unsigned char>*>(d); }, copy);
    gtk_window_set_default_icon(pix);
    g_object_unref(pix);
  }
  return {};
}

Result<std::filesystem::path> GtkApp::app_data_dir() {
  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / ctx_.config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("create " + dir.string() + ": " + ec.message());
  return dir;
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  // Only the application's own host is served.
  if (g_str_has_prefix(uri, kOrigin) && app->ctx_.assets)
    asset = app->ctx_.assets->serve(path ? path : "/");

  auto finish = [&](int status, const char* reason, std::string body, const std::string& type) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gssize(body.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };
  if (asset) {
    finish(200, "OK", std::move(asset->bytes), asset->mime_type);
  } else {
    logger()->warn("asset not found: {}", uri);
    finish(404, "Not Found", std::string("Not found: ") + (path ? path : ""),
           "text/plain; charset=utf-8");
  }
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx_.config.product_name.c_str());
  webkit_application_info_set_version(info, 1, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* a = static_cast<GtkApp*>(data);
                     auto main = std::static_pointer_cast<WebWindow>(a->get_window("main"));
                     return main ? main->view() : nullptr;
                   }),
                   app);
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSettings& settings) {
  return run_ui([&]() -> Result<std::shared_ptr<Window>> {
    std::lock_guard lock(mu_);
    if (windows_.count(settings.label))
      return Error("a window with label `" + settings.label + "` already exists");
    auto w = std::make_shared<WebWindow>(this, settings.label);
    windows_[settings.label] = w;
    w->build(settings, web_context_, automation_, shell_);
    return std::shared_ptr<Window>(w);
  });
}

Status GtkApp::emit(std::string_view event, std::string payload_json) {
  auto labels = events_.listeners(event);
  if (labels.empty()) return {};
  std::string script = "window.dispatchEvent(new CustomEvent(\"qv-native-event\",{detail:{event:" +
                       Json(std::string(event)).dump() + ",payload:" + payload_json + "}}));";
  post_ui([this, labels = std::move(labels), script = std::move(script)] {
    for (const auto& label : labels) {
      auto w = std::static_pointer_cast<WebWindow>(get_window(label));
      if (w && w->view())
        webkit_web_view_evaluate_javascript(w->view(), script.c_str(), gssize(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

void GtkApp::dispatch(WebWindow* from, const std::string& message, WebKitScriptMessageReply* reply,
                      JSCContext* js) {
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

  const char* uri = from->view() ? webkit_web_view_get_uri(from->view()) : nullptr;
  if (!uri || !g_str_has_prefix(uri, kOrigin)) {
    resolver.reject("calls are only accepted from the application's own pages");
    return;
  }
  Json parsed = Json::parse(message, nullptr, false);
  // A document that was not given the current key is not the page shown now:
  // another site's, or one of ours that is being replaced.
  if (!parsed.is_object() || !from->from_current_document(parsed.value("key", ""))) {
    resolver.reject("calls are only accepted from the application's own pages");
    return;
  }
  if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    resolver.reject("malformed call");
    return;
  }
  Json args =
      parsed.contains("args") && parsed["args"].is_object() ? parsed["args"] : Json::object();
  Invoke call{parsed["cmd"].get<std::string>(), std::move(args), from->label(), self_.lock(),
              resolver};
  if (call.cmd.rfind("plugin:", 0) == 0) {
    handle_builtin(builtins_, call);
    return;
  }
  if (!handler_ || !handler_(call)) resolver.reject(not_found_text(call.cmd));
}

// ---- global shortcut (X11 key grabs on the root window) -----------------------

Status GtkApp::register_shortcut(const std::string& text) {
  if (!shortcut_handler_) return Error("the global-shortcut plugin is not installed");
  auto acc = parse_accelerator(text);
  if (!acc) return acc.take_error();
  GdkDisplay* gdisplay = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdisplay);
  KeySym sym = XStringToKeysym(acc->key.c_str());
  if (sym == NoSymbol && acc->key.size() == 1) sym = XStringToKeysym(acc->key.c_str());
  if (sym == NoSymbol) return Error("invalid shortcut '" + text + "': unknown key " + acc->key);
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0)
    return Error("invalid shortcut '" + text + "': key " + acc->key + " is not on this keyboard");
  unsigned mods = (acc->ctrl ? ControlMask : 0) | (acc->shift ? ShiftMask : 0) |
                  (acc->alt ? Mod1Mask : 0) | (acc->super ? Mod4Mask : 0);
  ::Window root = DefaultRootWindow(dpy);
  // Grab with every combination of the lock modifiers, so Caps Lock or Num Lock don't hide the key.
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned lock : locks)
    XGrabKey(dpy, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(gdisplay) != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned lock : locks) XUngrabKey(dpy, code, mods | lock, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    return Error("the key combination " + text + " is already registered by another client");
  }
  grabs_.push_back({std::move(acc.value()), code, mods});
  if (!filter_installed_) {
    gdk_window_add_filter(gdk_get_default_root_window(), &GtkApp::x11_filter, this);
    filter_installed_ = true;
  }
  return {};
}

GdkFilterReturn GtkApp::x11_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned state = ev->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  for (const auto& g : app->grabs_) {
    if (ev->xkey.keycode == g.keycode && state == g.mods) {
      (*app->shortcut_handler_)(
          *app, g.acc, ev->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

// ---- tray (StatusNotifierItem through libayatana-appindicator) -----------------

Status GtkApp::build_tray(TraySettings settings) {
  return run_ui([&]() -> Status {
    if (indicator_) return Error("a tray icon with id " + settings.id + " already exists");
    tray_ = std::move(settings);
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray_.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(mi), "qv-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                         auto* a = static_cast<GtkApp*>(self);
                         const char* id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(m), "qv-item-id"));
                         if (a->tray_.on_menu) a->tray_.on_menu(*a, id ? id : "");
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    QV_TRY(make_indicator());
    watch_tray_registration();
    return {};
  });
}

Status GtkApp::make_indicator() {
  indicator_ = app_indicator_new(tray_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return Error("cannot create the tray icon");
  tray_connected_ = false;
  g_signal_connect(indicator_, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<GtkApp*>(self)->tray_connected_ = connected;
                   }),
                   this);
  app_indicator_set_title(indicator_, tray_.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// libayatana-appindicator looks up the panel's watcher and the session bus
// concurrently; when the watcher's answer comes first the icon never registers
// and stays invisible. While a watcher is on the bus and the icon has not
// registered with it a moment later, the icon is built anew.
void GtkApp::watch_tray_registration() {
  constexpr int kMaxRebuilds = 3;
  constexpr guint kGraceSeconds = 2;
  watcher_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        g_timeout_add_seconds(
            kGraceSeconds,
            +[](gpointer data) -> gboolean {
              auto* a = static_cast<GtkApp*>(data);
              if (!a->indicator_ || a->tray_connected_ || a->tray_rebuilds_ >= kMaxRebuilds)
                return G_SOURCE_REMOVE;
              ++a->tray_rebuilds_;
              logger()->warn("tray icon not registered with the panel; building it again");
              // Pending library callbacks may still hold the old icon; dispose
              // of it now so that it leaves its bus objects to the new one.
              g_object_run_dispose(G_OBJECT(a->indicator_));
              g_clear_object(&a->indicator_);
              if (auto st = a->make_indicator(); !st) {
                logger()->error("tray icon: {}", st.error().text());
                return G_SOURCE_REMOVE;
              }
              return G_SOURCE_CONTINUE;
            },
            self);
      },
      nullptr, this, nullptr);
}

// ---- event loop ---------------------------------------------------------------

int GtkApp::run() {
  // When the loop is ready: the configured windows first, then the setup hook.
  post_ui([this] {
    for (const auto& settings : ctx_.config.windows) {
      auto w = create_window(settings);
      if (!w) {
        std::fprintf(stderr, "Failed to setup app: %s\n", w.error().text().c_str());
        std::_Exit(101);
      }
    }
    if (setup_) {
      auto st = setup_(*this);
      if (!st) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().text().c_str());
        std::_Exit(101);
      }
    }
  });
  gtk_main();
  // Clean-up: windows and the tray icon go; running workers end with the process.
  std::vector<std::shared_ptr<WebWindow>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [label, w] : windows_) all.push_back(w);
  }
  for (auto& w : all)
    if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (indicator_) g_object_unref(indicator_);
  if (tray_menu_) g_object_unref(tray_menu_);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  return exit_code_;
}

}  // namespace
}  // namespace gtk

// ---- builder ---------------------------------------------------------------------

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

Result<std::shared_ptr<App>> Builder::build(AppContext context) {
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), handler_, setup_, shell_, shortcut_,
                                           automation_);
  app->states_ = states_;
  app->self_ = app;
  auto st = app->init();
  if (!st) return st.take_error();
  return std::shared_ptr<App>(app);
}

}  // namespace qv::fw
