// The desktop application: builder, plugins, managed state, windows, events,
// tray and global shortcuts. Toolkit-free interface; a back end (the
// GTK/WebKitGTK one lives in gtk/) makes the App through the factory the
// Builder is given.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app_handle.h"
#include "framework/assets.h"
#include "framework/bridge.h"
#include "framework/grants.h"

namespace qv::fw {

struct PackageInfo {
  std::string name;
  std::string version;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;  // created when the event loop is ready
};

struct Icon {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // rows top to bottom
};

// What start-up hands to the build: configuration, assets, icon, grants.
struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  Icon default_icon;
  // The application's icon in every size it comes in (window icon list, tray).
  std::vector<Icon> icons;
  PackageInfo package;
  GrantTable grants;
};

enum class ShortcutState { Pressed, Released };

struct Accelerator {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;   // lower-case key name: "s", "f5", "space"
  std::string text;  // as registered
};
// "CommandOrControl+Shift+S" and the like.
Result<Accelerator> parse_accelerator(std::string_view text);

struct MenuItem {
  std::string id;
  std::string text;
};

enum class TrayEvent { LeftClickUp, Other };

// The menu opens on a right click; a left click reaches `on_icon`.
struct TraySettings {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(AppHandle&, TrayEvent)> on_icon;
};

class App;
using SetupHook = std::function<Status(App&)>;
// Called on the UI thread of the running program when the program is launched
// again in the same session.
using SecondLaunchHandler = std::function<void(AppHandle&)>;
using ShortcutHandler = std::function<void(AppHandle&, const Accelerator&, ShortcutState)>;
// Called on the UI thread when the web process behind a window's page has
// ended: the page is gone, and with it whoever asked for what is still
// running on its behalf. The framework then loads the window's page again (or
// an error page when it keeps ending); the handler must not wait.
using PageLostHandler = std::function<void(AppHandle&, const std::string& label)>;
// Called on the UI thread when a window has been destroyed (closed by the
// system, or by the program): its page is gone with it, though no web process
// ended. The handler must not wait.
using WindowClosedHandler = std::function<void(AppHandle&, const std::string& label)>;

class App : public AppHandle {
 public:
  // Managed state, registered by type.
  template <class T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Registers a global shortcut with the system.
  virtual Status register_shortcut(const std::string& accelerator) = 0;
  virtual Status build_tray(TraySettings settings) = 0;

  // Runs the event loop on the calling (main) thread until exit; returns the code.
  virtual int run() = 0;

  std::shared_ptr<App> shared() { return std::static_pointer_cast<App>(self_.lock()); }

 protected:
  friend class Builder;
  // Called once by the Builder, after the managed state is in place and before
  // the App is handed out: opens the display and the like.
  virtual Status init() = 0;

  std::unordered_map<std::type_index, std::any> states_;
  std::weak_ptr<AppHandle> self_;
};

// What the Builder hands the back end.
struct AppOptions {
  AppContext context;
  CommandHandler handler;
  SetupHook setup;
  bool shell = false;
  std::optional<ShortcutHandler> shortcut;
  bool automation = false;
  std::optional<SecondLaunchHandler> single_instance;
  PageLostHandler page_lost;
  WindowClosedHandler window_closed;
};

// Makes the back end's App from the options; the Builder then adds the
// managed state and calls init().
using BackendFactory = std::function<std::shared_ptr<App>(AppOptions)>;

class Builder {
 public:
  explicit Builder(BackendFactory backend) : backend_(std::move(backend)) {}

  // Opens http(s)/mailto/tel addresses in the system's handler, and runs the
  // link-opening script in every page.
  Builder& plugin_shell();
  Builder& plugin_global_shortcut(ShortcutHandler handler);

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_[typeid(T)] = std::move(value);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Web views may be driven by WebKitWebDriver.
  Builder& automation(bool on);
  // One program per user session: a later launch hands over to the running
  // one, whose `handler` it calls, and ends with exit code 0. A program under
  // automation is the running one for later launches but never hands over
  // itself: the driver that started it drives it.
  Builder& single_instance(SecondLaunchHandler handler);
  // Told of every window whose page's web process ended.
  Builder& on_page_lost(PageLostHandler handler);
  // Told of every window that has been destroyed.
  Builder& on_window_closed(WindowClosedHandler handler);

  Result<std::shared_ptr<App>> build(AppContext context);

 private:
  BackendFactory backend_;
  bool shell_ = false;
  std::optional<ShortcutHandler> shortcut_;
  CommandHandler handler_;
  SetupHook setup_;
  bool automation_ = false;
  std::optional<SecondLaunchHandler> single_instance_;
  PageLostHandler page_lost_;
  WindowClosedHandler window_closed_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace qv::fw
