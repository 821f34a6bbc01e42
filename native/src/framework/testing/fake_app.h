// An App for tests: records emitted events, shortcuts and the tray, keeps its
// data directory in a fresh temporary folder and has no windows unless a test
// adds fakes. fake_backend() makes one through the Builder.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/window.h"

namespace qv::fw::testing {

// A window without a display: every operation succeeds and is recorded, e.g.
// "show" or "set_size 640 480".
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status set_focus() override { return record("set_focus"); }
  Status set_size(double w, double h) override;
  Status set_position(double x, double y) override;
  Status center() override { return record("center"); }
  Status set_always_on_top(bool on) override;
  Status start_dragging() override { return record("start_dragging"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  Status close() override { return record("close"); }
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Result<bool> is_visible() override;
  Status eval(const std::string& script) override { return record("eval " + script); }
  Result<std::uint64_t> loads_ended() override { return std::uint64_t{1}; }
  Result<PageLoad> wait_for_load(std::uint64_t, std::chrono::milliseconds) override;
  Result<std::uint64_t> native_handle() override { return std::uint64_t{0x1400001}; }
  void on_event(EventHandler) override {}

  // The operations carried out so far, in order.
  std::vector<std::string> calls() const;

 private:
  Status record(std::string call);

  std::string label_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class FakeApp : public App {
 public:
  explicit FakeApp(std::filesystem::path data_dir = {});
  ~FakeApp() override;

  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void exit(int code) override { exit_code = code; }
  TaskPool& tasks() override { return pool_; }

  Status register_shortcut(const std::string& accelerator) override;
  Status build_tray(TraySettings settings) override;
  // Runs the setup hook (from `options`), then returns `exit_code`.
  int run() override;

  // Events emitted so far with this name (all when empty).
  std::vector<EmittedEvent> events(std::string_view name = {}) const;
  // Waits until `count` events named `name` were emitted; false on time-out.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_events();

  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  int exit_code = -1;
  bool fail_emit = false;
  std::vector<std::string> shortcuts;
  std::vector<TraySettings> trays;
  // What the Builder handed over, when made by fake_backend().
  AppOptions options;
  // What init() answers; `on_init`, when set, runs first.
  Status init_status;
  std::function<void(FakeApp&)> on_init;

 protected:
  Status init() override {
    if (on_init) on_init(*this);
    return init_status;
  }
  // Records the event as the page would receive it.
  Status send_event(std::string_view event, std::string payload_json) override;

 private:
  std::filesystem::path data_dir_;
  bool owns_dir_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  TaskPool pool_{4};
};

// A back end for fw::Builder that makes a FakeApp keeping the options.
// `configure` may adjust the fake before the Builder initialises it.
BackendFactory fake_backend(std::function<void(FakeApp&)> configure = {});

}  // namespace qv::fw::testing
