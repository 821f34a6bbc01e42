// The running application as commands, handlers and workers see it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "framework/task_pool.h"
#include "framework/window.h"

namespace qv::fw {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event to every current application document that listens to
  // it. Callable from any thread. The payload is serialised for the page here
  // (page_json: invalid UTF-8 replaced).
  Status emit(std::string_view event, const Json& payload) {
    return send_event(event, page_json(payload));
  }
  // The same with a payload its caller serialised already. A text that is not
  // JSON, or not valid UTF-8, is refused and nothing is sent.
  Status emit(std::string_view event, std::string payload_json) {
    if (!Json::accept(payload_json))
      return Error("the payload of event " + page_json(Json(std::string(event))) +
                   " is not valid JSON text");
    return send_event(event, std::move(payload_json));
  }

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

 protected:
  // The back end's delivery of a payload that is valid JSON text.
  virtual Status send_event(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qv::fw
