// The running application as commands, handlers and workers see it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "framework/task_pool.h"
#include "framework/window.h"

namespace qv::fw {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event with an already serialised JSON payload to every window
  // that listens to it. Callable from any thread.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The application's data directory (created on first request).
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Builds a window; fails with "a window with label `{}` already exists" for a
  // label in use.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;

  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;

  virtual TaskPool& tasks() = 0;
};

}  // namespace qv::fw
