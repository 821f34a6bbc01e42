// One program per user session, keyed on the session bus: the first program
// owns a well-known name there (the application identifier) and answers
// Activate on it; a later launch finds the name taken and calls Activate.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/result.h"

namespace qv::fw::gtk {

// Deadline of each round trip to the bus or to the running program.
inline constexpr int kInstanceCallTimeoutMs = 5000;

class SingleInstance {
 public:
  enum class Outcome {
    Primary,      // this program owns the name and answers later launches
    HandedOver,   // another program owns it and has been asked to come forward
    Unreachable,  // another program owns it and did not answer in time
    Alone,        // the name is taken and we may not hand over
  };

  // UI thread, before the event loop runs. `identifier` is the application's
  // reverse-domain identifier; `activate` runs on the UI thread for each later
  // launch. With `may_hand_over` false, a taken name leaves this program Alone.
  // Fails when the bus cannot be used at all (no session bus).
  static Result<std::unique_ptr<SingleInstance>> start(const std::string& identifier,
                                                       bool may_hand_over,
                                                       std::function<void()> activate,
                                                       Outcome* outcome, std::string* why);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The object path under which the instance interface is exported for
// `identifier` ("com.example.app" gives "/com/example/app").
std::string instance_object_path(const std::string& identifier);

}  // namespace qv::fw::gtk
