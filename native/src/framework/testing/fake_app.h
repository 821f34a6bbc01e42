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

namespace qv::fw::testing {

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
  // What init() answers.
  Status init_status;

 protected:
  Status init() override { return init_status; }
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
