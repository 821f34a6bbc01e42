// Labelled windows as the application code sees them. The toolkit back end
// implements `Window`; every operation may be called from any thread and is
// carried out on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace qv::fw {

struct WindowSettings {
  std::string label;
  std::string url = "index.html";  // a page of the asset table
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical pixels; unset lets the system place it
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0;           // physical pixels
  int width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
};

// A page load of a window that has ended, finished or failed: how many loads
// had ended by then, and the address of that one.
struct PageLoad {
  std::uint64_t count = 0;
  std::string url;
};

enum class WindowEvent { CloseRequested, Destroyed, Focused, Unfocused };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_size(double width, double height) = 0;  // logical
  virtual Status set_position(double x, double y) = 0;       // logical
  virtual Status center() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status start_dragging() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status close() = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status eval(const std::string& script) = 0;
  // How many page loads have ended so far. Read before making the page
  // navigate, it tells wait_for_load which loads came after.
  virtual Result<std::uint64_t> loads_ended() = 0;
  // Waits until more than `after` loads have ended and answers the newest.
  // Once a load of a new document has ended, calls from the document it
  // replaced are refused. Fails after `timeout`, or on the UI thread.
  virtual Result<PageLoad> wait_for_load(std::uint64_t after,
                                         std::chrono::milliseconds timeout) = 0;
  // The X11 window id of the top-level window.
  virtual Result<std::uint64_t> native_handle() = 0;

  // Called on the UI thread for each window event. For CloseRequested, the
  // handler returns true to cancel the close.
  using EventHandler = std::function<bool(WindowEvent)>;
  virtual void on_event(EventHandler handler) = 0;
};

}  // namespace qv::fw
