// The user's base folders for data, configuration and cache, chosen by the XDG
// base-directory rules: a variable that is unset, empty or not an absolute
// path is ignored and the folder under the home folder is taken in its place.
// The home folder is HOME when that is an absolute path, else the one the
// user's account names. Nothing is ever relative to the current folder.
// Paths are bytes: a folder whose name is not UTF-8 is taken as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace qv::fw {

struct UserDirs {
  std::filesystem::path home;  // empty when every folder below came from its variable
  std::filesystem::path data;
  std::filesystem::path config;
  std::filesystem::path cache;
};

// What the choice is made from: the variables' values (null when unset) and a
// way to ask the account database for the user's home folder, asked only when
// HOME cannot be used and a folder needs it.
struct UserDirsSource {
  const char* data_home = nullptr;    // XDG_DATA_HOME
  const char* config_home = nullptr;  // XDG_CONFIG_HOME
  const char* cache_home = nullptr;   // XDG_CACHE_HOME
  const char* home = nullptr;         // HOME
  std::function<std::optional<std::string>()> account_home;
};

// Fails, naming what was missing, when a folder needs the home folder and
// neither HOME nor the account gives an absolute one.
Result<UserDirs> choose_user_dirs(const UserDirsSource& source);

// The same from this process's environment and the account database.
Result<UserDirs> user_dirs_from_environment();

// Makes `dir` and the folders above it where they are missing. Fails with the
// system's reason when that cannot be done or something other than a folder
// is in the way.
Status make_folder(const std::filesystem::path& dir);

// Whether files can be stored in `dir`: writes a small file there, syncs it to
// the disk and removes it. Fails with the system's reason (a read-only or full
// file system, a folder without write permission).
Status check_writable(const std::filesystem::path& dir);

}  // namespace qv::fw
