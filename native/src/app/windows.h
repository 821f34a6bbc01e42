// The program's presence on the desktop: setup hook, shortcut, tray, windows.
#pragma once

#include "framework/app.h"

namespace qv::app {

inline constexpr const char* kScreenshotShortcut = "CommandOrControl+Shift+S";

fw::WindowSettings copilot_window_settings();

// Runs once when the event loop is ready and `main` exists.
Status setup_app(fw::App& app);

// Turns a close request of `main` into hiding it; the tray shows it again.
fw::Window::EventHandler hide_on_close(const std::shared_ptr<fw::Window>& main);

void on_shortcut(fw::AppHandle& app, const fw::Accelerator& shortcut, fw::ShortcutState state);
void on_tray_icon(fw::AppHandle& app, fw::TrayEvent event);
void on_tray_menu(fw::AppHandle& app, const std::string& item_id);
// The program was launched again: shows and focuses `main`.
void on_second_launch(fw::AppHandle& app);

// Creates the overlay unless one exists. Blocks on the UI thread's work; call
// it from a task.
Status open_copilot_window(fw::AppHandle& app);

}  // namespace qv::app
