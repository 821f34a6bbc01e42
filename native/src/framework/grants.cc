/*
 * Builds the grant table for built-in commands from capabilities, checked against a fixed
 * catalogue of modules. resolve expands each permission of each capability, either a module's
 * "default" set or a single "allow-<command>", into rows keyed "plugin:<module>|<command>", with
 * one Grant per matching permission. allows then checks a call's key and window label against
 * those rows, while is_builtin_command checks a key against the catalogue alone.
 */
#include "framework/grants.h"

#include <algorithm>
#include <array>

namespace qv::fw {

namespace {

// The built-in commands, by module, with the commands of each module's default
// permission set. Every command also has its own "allow-<command>" permission
// (underscores written as dashes).
struct Module {
  std::string_view prefix;  // "core:window" or "shell"
  std::string_view name;    // "window"
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;
};

// Built once on first call and shared by resolve and is_builtin_command.
const std::vector<Module>& catalogue() {
  static const std::vector<Module> modules = {
      {"core:app", "app", {"version", "name", "identifier"}, {"version", "name", "identifier"}},
      {"core:event",
       "event",
       {"listen", "unlisten", "emit", "emit_to"},
       {"listen", "unlisten", "emit", "emit_to"}},
      {"core:window",
       "window",
       {"get_all_windows",
        "current_monitor",
        "is_visible",
        "inner_size",
        "scale_factor",
        "title",
        "internal_toggle_maximize",
        "show",
        "hide",
        "set_focus",
        "center",
        "set_size",
        "set_always_on_top",
        "start_dragging",
        "close",
        "set_title",
        "set_position",
        "minimize",
        "maximize",
        "unmaximize",
        "set_skip_taskbar",
        "set_content_protected",
        "set_resizable",
        "destroy"},
       {"get_all_windows", "current_monitor", "is_visible", "inner_size", "scale_factor", "title",
        "internal_toggle_maximize"}},
      {"core:webview",
       "webview",
       {"create_webview_window", "create_webview", "get_all_webviews"},
       {"get_all_webviews"}},
      {"shell", "shell", {"open", "execute", "spawn", "kill"}, {}},
      {"global-shortcut", "global-shortcut", {"register", "unregister", "is_registered"}, {}},
  };
  return modules;
}

std::string dashed(std::string_view command) {
  std::string out(command);
  // E.g. set_always_on_top becomes set-always-on-top, the form the allow- permissions use.
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Commands of `module` that permission `perm` allows.
std::vector<std::string_view> allowed_by(const Module& module, std::string_view perm) {
  std::string prefix = std::string(module.prefix) + ":";
  // The permission must start with the module's prefix and a colon, e.g. "core:window:" for
  // "core:window:allow-set-size"; other modules give nothing.
  if (perm.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = perm.substr(prefix.size());
  // A module with an empty defaults list, such as shell, grants nothing through "default".
  if (rest == "default") return module.defaults;
  for (auto cmd : module.commands) {
    if (rest == "allow-" + dashed(cmd)) return {cmd};
  }
  return {};
}

Result<std::vector<std::string>> string_list(const Json& json, const char* key) {
  auto it = json.find(key);
  // A missing key and a value that is not a list both fail.
  if (it == json.end() || !it->is_array())
    return Error(std::string("capability: `") + key + "` must be a list");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return Error(std::string("capability: `") + key + "` must hold texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Capability> parse_capability(const Json& json) {
  if (!json.is_object()) return Error("capability: not an object");
  Capability cap;
  // The identifier is optional, so an absent or non-text one leaves it empty, while windows and
  // permissions must both be lists of texts.
  if (auto id = json.find("identifier"); id != json.end() && id->is_string()) cap.identifier = *id;
  auto windows = string_list(json, "windows");
  if (!windows) return windows.take_error();
  auto perms = string_list(json, "permissions");
  if (!perms) return perms.take_error();
  cap.windows = std::move(windows.value());
  cap.permissions = std::move(perms.value());
  return cap;
}

GrantTable GrantTable::resolve(const std::vector<Capability>& capabilities) {
  GrantTable table;
  for (const auto& cap : capabilities) {
    for (const auto& perm : cap.permissions) {
      for (const auto& module : catalogue()) {
        for (auto cmd : allowed_by(module, perm)) {
          std::string key =
              std::string(kBuiltinPrefix) + std::string(module.name) + "|" + std::string(cmd);
          // Each matching permission adds its own Grant, so a command named twice gets two; every
          // grant is local, with the capability's windows and no webviews.
          table.rows_[key].push_back(Grant{true, cap.windows, {}});
        }
      }
    }
  }
  return table;
}

bool GrantTable::allows(std::string_view key, std::string_view label) const {
  auto it = rows_.find(key);
  if (it == rows_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
    // Labels match exactly and by case, so "Main" does not match "main".
    return g.local && std::find(g.windows.begin(), g.windows.end(), label) != g.windows.end();
  });
}

bool is_builtin_command(std::string_view key) {
  for (const auto& module : catalogue()) {
    std::string prefix = std::string(kBuiltinPrefix) + std::string(module.name) + "|";
    // The key must carry the module's name, e.g. "plugin:window|", not its prefix "core:window".
    if (key.substr(0, prefix.size()) != prefix) continue;
    auto cmd = key.substr(prefix.size());
    if (std::find(module.commands.begin(), module.commands.end(), cmd) != module.commands.end())
      return true;
  }
  return false;
}

}  // namespace qv::fw
