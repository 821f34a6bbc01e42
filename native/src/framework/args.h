// Reading a call's JSON arguments, and the one text of an argument error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge.h"
#include "framework/json.h"

namespace qv::fw {

// "invalid args `{key}` for command `{cmd}`: {reason}"; without a key (a fault
// in the arguments object itself) "invalid args for command `{cmd}`: {reason}".
std::string args_error(std::string_view cmd, std::optional<std::string_view> key,
                       std::string_view reason);

// Reads a call's arguments in order and keeps the first failure; once one
// has failed, later reads give empty values and change nothing.
class ArgReader {
 public:
  // How a missing or ill-typed argument is told.
  enum class Reasons {
    // "command C missing required key K" and "invalid type: <what was found>,
    // expected <kind>", as the application's commands answer.
    Detailed,
    // "expected <kind>" for both, as the built-in commands answer.
    Brief,
  };
  enum class Kind { Text, Boolean, Number, Integer };

  explicit ArgReader(const Invoke& call, Reasons reasons = Reasons::Detailed)
      : call_(call), reasons_(reasons) {}

  // Required arguments; a number is finite.
  std::string text(std::string_view key);
  bool boolean(std::string_view key);
  double number(std::string_view key);
  // The value when it is of that kind, else null (and the failure kept).
  const Json* value(std::string_view key, Kind kind);
  // Absent and null both mean "not given".
  std::optional<std::string> optional_text(std::string_view key);

  // Keeps `reason` as the failure of argument `key`, unless one came first.
  void fail(std::string_view key, std::string_view reason);
  const std::optional<std::string>& error() const { return error_; }
  // True, and the call rejected with the failure, when an argument failed.
  bool rejected();

 private:
  const Invoke& call_;
  Reasons reasons_;
  std::optional<std::string> error_;
};

}  // namespace qv::fw
