#include "framework/gtk/app_gtk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "framework/gtk/asset_scheme.h"
#include "framework/gtk/automation.h"
#include "framework/gtk/navigation.h"
#include "framework/gtk/shortcuts.h"
#include "framework/gtk/single_instance.h"
#include "framework/gtk/tray.h"
#include "framework/gtk/ui_thread.h"
#include "framework/gtk/web_window.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/user_dirs.h"

// Toolkit headers last: Xlib defines macros that clash with our own names.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include "framework/gtk/gdk_x11.h"

namespace qv::fw::gtk {
namespace {

// Puts the chosen folders where the libraries in this process and the web
// view's helper processes look for them: a variable that names no absolute
// folder is replaced, so none of them falls back to the current folder.
void export_user_dirs(const UserDirs& dirs) {
  auto replace = [](const char* name, const std::filesystem::path& chosen) {
    const char* value = std::getenv(name);
    if (value && value[0] != '/') ::setenv(name, chosen.c_str(), 1);
  };
  if (!dirs.home.empty()) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') ::setenv("HOME", dirs.home.c_str(), 1);
  }
  replace("XDG_DATA_HOME", dirs.data);
  replace("XDG_CONFIG_HOME", dirs.config);
  replace("XDG_CACHE_HOME", dirs.cache);
}

// Makes `dir` and checks that files can be stored in it.
Status check_writable_folder(const std::filesystem::path& dir) {
  if (auto st = make_folder(dir); !st) return st;
  return check_writable(dir);
}

// Opens the X display, once. A failed attempt is not repeated.
bool open_display() {
  static const bool opened = gtk_init_check(nullptr, nullptr);
  return opened;
}

// A start-up failure: the display is opened if it can be, so that the
// failure can be shown to a user who started the program from a launcher.
Error fail_at_start(Error error) {
  open_display();
  return error;
}

Error no_display_error(const std::string& product) {
  const char* display = std::getenv("DISPLAY");
  std::string what = display && display[0] != '\0'
                         ? std::string("cannot open the X display ") + display
                         : std::string("no X display is set (DISPLAY)");
  return Error(what + ": " + product +
               " needs an X display, which a Wayland desktop provides through XWayland");
}

// A pixbuf over a copy of the icon's pixels.
GdkPixbuf* icon_pixbuf(const Icon& icon) {
  auto* copy = new std::vector<unsigned char>(icon.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer d) { delete static_cast<std::vector<unsigned char>*>(d); }, copy);
}

class GtkApp final : public App, private WindowHost {
 public:
  explicit GtkApp(AppOptions options)
      : ctx_(std::move(options.context)),
        handler_(std::move(options.handler)),
        setup_(std::move(options.setup)),
        shell_(options.shell),
        shortcut_handler_(std::move(options.shortcut)),
        automation_(options.automation),
        second_launch_(std::move(options.single_instance)),
        page_lost_(std::move(options.page_lost)),
        window_closed_(std::move(options.window_closed)),
        shortcuts_([this](const Accelerator& acc, ShortcutState state) {
          (*shortcut_handler_)(*this, acc, state);
        }) {
    builtins_.grants = &ctx_.grants;
    builtins_.events = &events_;
    builtins_.version = ctx_.config.version;
    builtins_.name = ctx_.config.product_name;
    builtins_.identifier = ctx_.config.identifier;
    builtins_.open_url = &open_in_system_handler;
  }

  // AppHandle
  Result<std::filesystem::path> app_data_dir() override;
  std::shared_ptr<Window> get_window(std::string_view label) override { return web_window(label); }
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

 private:
  Status init() override;
  // Claims the session's single instance, or hands over to the running
  // program and ends this one.
  void claim_instance();
  Status send_event(std::string_view event, std::string payload_json) override;
  // `dir`, created, as a name the web view can take, or the reason it cannot
  // be made. The web view keeps folder names as Unicode text and drops one
  // that is not UTF-8 (it would then store under the current folder); such a
  // folder is held open and named through this process's descriptor of it,
  // which reaches the same folder for the web view's helper processes.
  Result<std::string> web_view_folder(const std::filesystem::path& dir);

  // WindowHost
  std::shared_ptr<AppHandle> app_handle() override { return self_.lock(); }
  void handle_call(Invoke call) override { route_call(builtins_, handler_, call); }
  void window_destroyed(const std::string& label) override {
    events_.forget(label);
    {
      std::lock_guard lock(mu_);
      windows_.erase(label);
    }
    if (window_closed_) window_closed_(*this, label);
  }
  void document_changed(const std::string& label) override { events_.forget(label); }
  void page_lost(const std::string& label) override {
    if (page_lost_) page_lost_(*this, label);
  }
  const std::string& product_name() const override { return ctx_.config.product_name; }

  std::shared_ptr<WebWindow> web_window(std::string_view label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  AppContext ctx_;
  UserDirs dirs_;
  // Folders the web view reaches through /proc/<pid>/fd: open for as long as
  // the process lives.
  std::vector<int> held_folders_;
  CommandHandler handler_;
  SetupHook setup_;
  bool shell_;
  std::optional<ShortcutHandler> shortcut_handler_;
  bool automation_;
  std::optional<SecondLaunchHandler> second_launch_;
  PageLostHandler page_lost_;
  WindowClosedHandler window_closed_;
  std::unique_ptr<SingleInstance> instance_;
  BuiltinContext builtins_;
  EventRegistry events_;
  TaskPool pool_;
  WebKitWebContext* web_context_ = nullptr;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<WebWindow>> windows_;
  int exit_code_ = 0;
  X11Shortcuts shortcuts_;
  std::unique_ptr<Tray> tray_;
};

void GtkApp::claim_instance() {
  auto lg = log::target("quorvel_desktop_lib::framework");
  SingleInstance::Outcome outcome{};
  std::string why;
  auto instance = SingleInstance::start(
      ctx_.config.identifier, !automation_, [this] { (*second_launch_)(*this); }, &outcome, &why);
  if (!instance) {
    lg->warn("[instance] no single-instance check: {}", instance.error().text());
    return;
  }
  switch (outcome) {
    case SingleInstance::Outcome::HandedOver:
      lg->info("[instance] {} is already running; it shows its main window",
               ctx_.config.product_name);
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
      std::_Exit(0);
    case SingleInstance::Outcome::Unreachable:
      lg->error("[instance] {} is already running but did not answer: {}", ctx_.config.product_name,
                why);
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
      std::_Exit(1);
    case SingleInstance::Outcome::Alone:
      lg->info("[instance] another instance owns {}; running beside it under automation",
               ctx_.config.identifier);
      break;
    case SingleInstance::Outcome::Primary:
      break;
  }
  instance_ = std::move(instance.value());
}

Status GtkApp::init() {
  set_ui_thread();
  auto lg = log::target("quorvel_desktop_lib::framework");
  // Whatever the session offers, the windows are X11 ones: the key grab, the
  // tray's activation and the window placement need X, which a Wayland desktop
  // serves through XWayland. The web view's helper processes open a display of
  // their own from the environment, so they are told through it as well;
  // programs started from ours (the system's browser) get the session's own
  // value back (open_in_system_handler).
  remember_session_backend(g_getenv("GDK_BACKEND"));
  g_setenv("GDK_BACKEND", "x11", TRUE);
  gdk_set_allowed_backends("x11");

  auto dirs = user_dirs_from_environment();
  if (!dirs) return fail_at_start(dirs.take_error());
  dirs_ = std::move(dirs.value());
  export_user_dirs(dirs_);
  auto data = app_data_dir();
  if (!data) return fail_at_start(data.take_error());
  auto store = web_view_folder(data.value() / "webview");
  if (!store)
    return fail_at_start(
        Error("data folder " + data.value().string() + " cannot be used: " + store.error().text()));
  if (auto st = check_writable(data.value()); !st)
    lg->warn(
        "[folders] data folder {} cannot be written: {}; the sign-in and settings will not be "
        "kept and speech models cannot be downloaded",
        data.value().string(), st.error().text());
  // The cache is optional. Without a usable folder the web view is given one
  // that can never be made (below a device file), so it keeps no cache on
  // disk and cannot fall back to a folder of its own choosing.
  std::string cache = "/dev/null/cache";
  std::filesystem::path cache_dir = dirs_.cache / ctx_.config.identifier;
  Status cache_usable = check_writable_folder(cache_dir);
  if (cache_usable) {
    auto held = web_view_folder(cache_dir);
    if (held)
      cache = std::move(held.value());
    else
      cache_usable = held.take_error();
  }
  if (!cache_usable)
    lg->warn("[folders] cache folder {} cannot be used: {}; running without a disk cache",
             cache_dir.string(), cache_usable.error().text());

  // Before the display is opened: a later launch only hands over.
  if (second_launch_) claim_instance();
  if (random_key().empty()) return fail_at_start(Error("no random bytes for the bridge keys"));
  if (!open_display()) return no_display_error(ctx_.config.product_name);
  // The windows' class (WM_CLASS) is the identifier, which names the desktop
  // entry, so the desktop can match windows to it.
  gdk_set_program_class(ctx_.config.identifier.c_str());
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return Error("an X11 display is required");

  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", store->c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_, ctx_.assets);
  if (automation_) {
    allow_automation(web_context_, ctx_.config.product_name, [this]() -> WebKitWebView* {
      auto main = web_window("main");
      return main ? main->view() : nullptr;
    });
  }

  // Windows that set no icon of their own show the application's, in the
  // size that suits where it is shown.
  GList* icons = nullptr;
  for (const Icon& icon : ctx_.icons) icons = g_list_append(icons, icon_pixbuf(icon));
  if (!icons && !ctx_.default_icon.rgba.empty())
    icons = g_list_append(icons, icon_pixbuf(ctx_.default_icon));
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  return {};
}

Result<std::filesystem::path> GtkApp::app_data_dir() {
  std::filesystem::path dir = dirs_.data / ctx_.config.identifier;
  if (auto st = make_folder(dir); !st)
    return Error("data folder " + dir.string() + " cannot be used: " + st.error().text());
  return dir;
}

Result<std::string> GtkApp::web_view_folder(const std::filesystem::path& dir) {
  if (auto st = make_folder(dir); !st) return st.take_error();
  if (g_utf8_validate(dir.c_str(), -1, nullptr)) return dir.string();
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  held_folders_.push_back(fd);
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSettings& settings) {
  return run_ui([&]() -> Result<std::shared_ptr<Window>> {
    std::lock_guard lock(mu_);
    if (windows_.count(settings.label))
      return Error("a window with label `" + settings.label + "` already exists");
    auto w = std::make_shared<WebWindow>(static_cast<WindowHost*>(this), settings.label);
    windows_[settings.label] = w;
    w->build(settings, web_context_, automation_, shell_);
    return std::shared_ptr<Window>(w);
  });
}

Status GtkApp::send_event(std::string_view event, std::string payload_json) {
  auto listeners = events_.listeners(event);
  if (listeners.empty()) return {};
  std::string script = event_script(event, payload_json);
  post_ui([this, listeners = std::move(listeners), script = std::move(script)] {
    for (const auto& l : listeners)
      if (auto w = web_window(l.label)) w->deliver(script, l.document);
  });
  return {};
}

Status GtkApp::register_shortcut(const std::string& accelerator) {
  if (!shortcut_handler_) return Error("the global-shortcut plugin is not installed");
  return shortcuts_.add(accelerator);
}

Status GtkApp::build_tray(TraySettings settings) {
  return run_ui([&]() -> Status {
    if (tray_) return Error("a tray icon with id " + settings.id + " already exists");
    auto icons = ctx_.icons;
    if (icons.empty() && !ctx_.default_icon.rgba.empty()) icons.push_back(ctx_.default_icon);
    auto tray = show_tray(*this, std::move(settings), std::move(icons));
    if (!tray) return tray.take_error();
    tray_ = std::move(tray.value());
    return {};
  });
}

int GtkApp::run() {
  auto fail = [this](const std::string& why) {
    std::string message = "Failed to setup app: " + why;
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    show_startup_failure(ctx_.config.product_name, message);
    std::_Exit(101);
  };
  // When the loop is ready: the configured windows first, then the setup hook.
  post_ui([this, fail] {
    for (const auto& settings : ctx_.config.windows) {
      auto w = create_window(settings);
      if (!w) fail(w.error().text());
    }
    if (setup_) {
      auto st = setup_(*this);
      if (!st) fail(st.error().text());
    }
  });
  gtk_main();
  // Clean-up: windows and the tray icon go; running workers end with the process.
  std::vector<std::shared_ptr<WebWindow>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [label, w] : windows_) all.push_back(w);
  }
  for (auto& w : all) w->destroy();
  tray_.reset();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  return exit_code_;
}

}  // namespace

void show_startup_failure(const std::string& product, const std::string& message) {
  if (!on_ui_thread() || gdk_display_get_default() == nullptr) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s cannot start", product.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
  gtk_window_set_role(GTK_WINDOW(dialog), "startup-failure");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

std::shared_ptr<App> make_app(AppOptions options) {
  return std::make_shared<GtkApp>(std::move(options));
}

}  // namespace qv::fw::gtk
