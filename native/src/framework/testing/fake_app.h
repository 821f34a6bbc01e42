// An AppHandle for tests: records emitted events, keeps its data directory in
// a fresh temporary folder and has no windows unless a test adds fakes.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app_handle.h"

namespace qv::fw::testing {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(std::filesystem::path data_dir = {});
  ~FakeApp() override;

  Status emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void exit(int code) override { exit_code = code; }
  TaskPool& tasks() override { return pool_; }

  // Events emitted so far with this name (all when empty).
  std::vector<EmittedEvent> events(std::string_view name = {}) const;
  // Waits until `count` events named `name` were emitted; false on time-out.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_events();

  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  int exit_code = -1;
  bool fail_emit = false;

 private:
  std::filesystem::path data_dir_;
  bool owns_dir_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  TaskPool pool_{4};
};

}  // namespace qv::fw::testing
