#include "app/windows.h"

#include <cstdlib>

#include "app/stealth.h"
#include "asr/download.h"
#include "framework/log.h"

namespace qv::app {

namespace {
auto root_log() { return log::target("quorvel_desktop_lib"); }

void show_and_focus(fw::Window& w) {
  (void)w.show();
  (void)w.set_focus();
}
}  // namespace

fw::WindowSettings copilot_window_settings() {
  fw::WindowSettings s;
  s.label = "copilot";
  s.url = "index.html";
  s.title = "Quorvel";
  s.width = 600;
  s.height = 700;
  s.min_width = 320;
  s.min_height = 240;
  s.decorations = false;
  s.transparent = true;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.resizable = true;
  s.visible = true;
  s.focus = true;
  return s;
}

Status setup_app(fw::App& app) {
  if (auto st = app.register_shortcut(kScreenshotShortcut); !st)
    root_log()->warn("[shortcut] failed to register screenshot shortcut: {}", st.error().text());

  if (auto main = app.get_window("main")) main->on_event(hide_on_close(main));

  fw::TraySettings tray;
  tray.id = "tray";
  tray.tooltip = "Quorvel";
  tray.menu = {{"show_main", "Show Main"},
               {"show_copilot", "Show Copilot"},
               {"hide_copilot", "Hide Copilot"},
               {"quit", "Quit"}};
  tray.on_menu = on_tray_menu;
  tray.on_icon = on_tray_icon;
  QV_TRY(app.build_tray(std::move(tray)));

  // A download cut short by a kill or Quit leaves its archive and staging
  // folder behind; they go at start-up, off the UI thread.
  (void)app.tasks().spawn([&app] { asr::remove_download_leftovers(app); });

  if (auto stealth_on = stealth_test_request(std::getenv("QV_STEALTH_TEST")))
    start_stealth_test_auto_open(app, *stealth_on);
  return {};
}

fw::Window::EventHandler hide_on_close(const std::shared_ptr<fw::Window>& main) {
  // A weak reference: the handler lives inside the window it refers to.
  std::weak_ptr<fw::Window> weak = main;
  return [weak](fw::WindowEvent ev) {
    if (ev != fw::WindowEvent::CloseRequested) return false;
    if (auto w = weak.lock()) (void)w->hide();
    return true;
  };
}

void on_shortcut(fw::AppHandle& app, const fw::Accelerator&, fw::ShortcutState state) {
  if (state == fw::ShortcutState::Pressed) (void)app.emit("screenshot-requested", Json());
}

void on_tray_icon(fw::AppHandle& app, fw::TrayEvent event) {
  if (event != fw::TrayEvent::LeftClickUp) return;
  if (auto main = app.get_window("main")) show_and_focus(*main);
}

void on_tray_menu(fw::AppHandle& app, const std::string& id) {
  if (id == "show_main") {
    if (auto main = app.get_window("main")) show_and_focus(*main);
  } else if (id == "show_copilot") {
    if (auto copilot = app.get_window("copilot")) {
      show_and_focus(*copilot);
    } else {
      (void)app.tasks().spawn([&app] { (void)open_copilot_window(app); });
    }
  } else if (id == "hide_copilot") {
    if (auto copilot = app.get_window("copilot")) (void)copilot->hide();
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_second_launch(fw::AppHandle& app) {
  if (auto main = app.get_window("main")) show_and_focus(*main);
}

Status open_copilot_window(fw::AppHandle& app) {
  if (app.get_window("copilot")) return {};
  auto window = app.create_window(copilot_window_settings());
  if (!window) return window.take_error();
  (void)window.value()->set_focus();
  return {};
}

}  // namespace qv::app
