/*
 * Chooses the user's data, config and cache folders from the XDG variables, HOME and the account
 * database, and makes and probes folders. choose_user_dirs takes every input through
 * UserDirsSource, so tests can supply them. user_dirs_from_environment fills that source from
 * getenv and a getpwuid_r lookup. make_folder and check_writable act on a folder once it is
 * chosen.
 */
#include "framework/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv::fw {
namespace {

// Null counts as not absolute, and so does any value not starting with '/', such as a relative or
// empty one.
bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

Result<UserDirs> choose_user_dirs(const UserDirsSource& source) {
  UserDirs dirs;
  // The home folder is sought only when some folder falls back to it, so three absolute variables
  // succeed with no HOME and leave dirs.home empty.
  const bool need_home =
      !absolute(source.data_home) || !absolute(source.config_home) || !absolute(source.cache_home);
  if (need_home) {
    if (absolute(source.home)) {
      dirs.home = source.home;
    } else {
      // The account is asked only when HOME is not absolute; a missing callback counts as no
      // answer.
      std::optional<std::string> account =
          source.account_home ? source.account_home() : std::nullopt;
      if (!account || !absolute(account->c_str()))
        return Error(
            "no folder for the program's data: HOME is not an absolute path and the user's "
            "account names no home folder");
      dirs.home = *account;
    }
  }
  auto pick = [&](const char* value, const char* under_home) {
    // Example: config_home "rel" with home "/h" gives "/h/.config".
    return absolute(value) ? std::filesystem::path(value) : dirs.home / under_home;
  };
  dirs.data = pick(source.data_home, ".local/share");
  dirs.config = pick(source.config_home, ".config");
  dirs.cache = pick(source.cache_home, ".cache");
  return dirs;
}

Result<UserDirs> user_dirs_from_environment() {
  UserDirsSource source;
  source.data_home = std::getenv("XDG_DATA_HOME");
  source.config_home = std::getenv("XDG_CONFIG_HOME");
  source.cache_home = std::getenv("XDG_CACHE_HOME");
  source.home = std::getenv("HOME");
  source.account_home = []() -> std::optional<std::string> {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it gives no size, and the buffer then starts at 1024 bytes.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    // ERANGE means the buffer was too small; it doubles up to 1 MiB, and if ERANGE persists past
    // that, rc stays nonzero and the lookup gives nothing.
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20))
      buffer.resize(buffer.size() * 2);
    // found stays null with rc 0 when the user id has no entry.
    if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  };
  return choose_user_dirs(source);
}

Status make_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(ec.message());
  // create_directories accepts an existing symbolic link to a folder, and
  // reports nothing for a name that exists but is not a folder on every path.
  if (!std::filesystem::is_directory(dir, ec)) return Error(ec ? ec.message() : "not a folder");
  return {};
}

Status check_writable(const std::filesystem::path& dir) {
  std::string name = (dir / ".write-check-XXXXXX").string();
  // mkostemp fills in the XXXXXX of name in place; O_CLOEXEC keeps the descriptor out of programs
  // this process later execs.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  const char byte = 0;
  int err = 0;
  // fsync makes a full or read-only file system fail here rather than later; the first errno is
  // kept.
  if (::write(fd, &byte, 1) != 1 || ::fsync(fd) != 0) err = errno;
  // A close error is kept only when write and fsync succeeded, so the first failure's reason is
  // the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(name.c_str());
  // The probe file was unlinked before this, on failure as well as success.
  if (err != 0) return Error(std::strerror(err));
  return {};
}

}  // namespace qv::fw
