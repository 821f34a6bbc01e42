// Capability grants for the framework's built-in commands. A capability names
// windows and permissions; resolving it against the catalogue of built-in
// commands gives one row per allowed command, keyed "plugin:<module>|<command>".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace qv::fw {

// What every built-in command's name starts with.
inline constexpr std::string_view kBuiltinPrefix = "plugin:";

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // exact labels
  std::vector<std::string> permissions;  // e.g. "core:window:default", "shell:allow-open"
};

// Reads a capability file: {"identifier", "windows": [...], "permissions": [...]}.
Result<Capability> parse_capability(const Json& json);

struct Grant {
  bool local = true;  // the application's own pages
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

class GrantTable {
 public:
  static GrantTable resolve(const std::vector<Capability>& capabilities);

  // True when one grant of the command's row is local and names `label` exactly.
  bool allows(std::string_view key, std::string_view label) const;
  const std::map<std::string, std::vector<Grant>, std::less<>>& rows() const { return rows_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> rows_;
};

// Whether `key` names a built-in command of the catalogue at all.
bool is_builtin_command(std::string_view key);

}  // namespace qv::fw
