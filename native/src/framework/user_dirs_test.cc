/*
 * Tests the folder choice over unset, empty, relative and non-UTF-8 variables and HOME values,
 * then that each folder falls back on its own without asking the account when HOME is enough. The
 * last test runs make_folder and check_writable on real folders, files, links and a link loop in a
 * temporary folder.
 */
#include "framework/user_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace qv::fw {
namespace {

TEST(UserDirs, OnlyAbsoluteFoldersAreTakenAndNothingIsLeftRelative) {
  // Ends in a byte that is not valid UTF-8 on its own, to show paths pass through as bytes.
  const std::string latin1 = "/tmp/daten-\xe4";
  // Only the data variable, HOME and the account answer vary; config and cache stay absolute, so
  // data alone can need the home folder.
  struct Case {
    const char* what;
    const char* data_home;
    const char* home;
    std::optional<std::string> account;
    std::string want_data;  // empty: no folder can be chosen
  } cases[] = {
      {"absolute variable", "/x/data", "/h", "/acct", "/x/data"},
      {"absolute variable, no home at all", "/x/data", nullptr, std::nullopt, "/x/data"},
      {"unset", nullptr, "/h", "/acct", "/h/.local/share"},
      {"empty", "", "/h", "/acct", "/h/.local/share"},
      {"relative", "data", "/h", "/acct", "/h/.local/share"},
      {"dot", ".", "/h", "/acct", "/h/.local/share"},
      {"relative, empty HOME", "data", "", "/acct", "/acct/.local/share"},
      {"unset, relative HOME", nullptr, "home", "/acct", "/acct/.local/share"},
      {"unset, no HOME", nullptr, nullptr, "/acct", "/acct/.local/share"},
      {"not UTF-8: taken byte for byte", latin1.c_str(), "", std::nullopt, latin1},
      {"no HOME, no account", "data", "", std::nullopt, ""},
      {"no HOME, relative account home", nullptr, "", "acct", ""},
      {"no HOME, empty account home", nullptr, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    UserDirsSource source;
    source.data_home = c.data_home;
    source.config_home = "/x/config";
    source.cache_home = "/x/cache";
    source.home = c.home;
    // Example, "relative, empty HOME": "data" and "" are not absolute, so the account's "/acct" is
    // asked and data becomes "/acct/.local/share".
    source.account_home = [&] { return c.account; };
    auto dirs = choose_user_dirs(source);
    // An empty want_data marks cases where neither HOME nor the account gives an absolute folder,
    // so the choice must fail with the fixed message.
    if (c.want_data.empty()) {
      ASSERT_FALSE(dirs.ok()) << c.what;
      EXPECT_EQ(dirs.error().text(),
                "no folder for the program's data: HOME is not an absolute path and the user's "
                "account names no home folder")
          << c.what;
      continue;
    }
    ASSERT_TRUE(dirs.ok()) << c.what << ": " << dirs.error().text();
    // Compared as the path's native string, so the non-UTF-8 path is checked byte for byte.
    EXPECT_EQ(dirs->data.native(), c.want_data) << c.what;
    // The absolute config and cache values must come through unchanged whatever happened to data.
    EXPECT_EQ(dirs->config, "/x/config") << c.what;
    EXPECT_EQ(dirs->cache, "/x/cache") << c.what;
  }
}

TEST(UserDirs, EachFolderFallsBackOnItsOwn) {
  UserDirsSource source;
  // config is relative and data unset, so both fall back to HOME while the absolute cache stays.
  source.config_home = "rel";
  source.cache_home = "/c";
  source.home = "/h";
  // Counts account lookups, to show HOME is used first.
  int asked = 0;
  source.account_home = [&]() -> std::optional<std::string> {
    ++asked;
    return "/acct";
  };
  auto dirs = choose_user_dirs(source);
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(dirs->home, "/h");
  EXPECT_EQ(dirs->data, "/h/.local/share");
  EXPECT_EQ(dirs->config, "/h/.config");
  EXPECT_EQ(dirs->cache, "/c");
  EXPECT_EQ(asked, 0);  // HOME was enough
}

TEST(UserDirs, AFolderIsMadeOrTheReasonItCannotBeIsGiven) {
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char tmpl[] = "/tmp/qv-folders-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  std::ofstream(root / "file") << "x";
  // These two links point at each other, so any path through them fails with too many levels of
  // links.
  std::filesystem::create_directory_symlink(root / "loop-b", root / "loop-a");
  std::filesystem::create_directory_symlink(root / "loop-a", root / "loop-b");
  std::filesystem::create_directory(root / "real");
  // link leads to an existing folder, which make_folder must accept as it stands.
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  struct Case {
    const char* what;
    std::filesystem::path dir;
    std::string want_error;  // empty: made and writable
  } cases[] = {
      {"missing, nested", root / "a/b/c", ""},
      {"already there", root / "real", ""},
      {"a link to a folder", root / "link", ""},
      {"a regular file in the way", root / "file", "Not a directory"},
      {"a regular file above it", root / "file/sub", "Not a directory"},
      {"a symbolic link loop", root / "loop-a/sub", "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    auto made = make_folder(c.dir);
    if (c.want_error.empty()) {
      ASSERT_TRUE(made.ok()) << c.what << ": " << made.error().text();
      EXPECT_TRUE(std::filesystem::is_directory(c.dir)) << c.what;
      // Each made folder is also probed, and must then be empty, which shows the probe file was
      // removed.
      auto writable = check_writable(c.dir);
      EXPECT_TRUE(writable.ok()) << c.what << ": " << writable.error().text();
      EXPECT_TRUE(std::filesystem::is_empty(c.dir))
          << c.what << ": the check leaves nothing behind";
    } else {
      ASSERT_FALSE(made.ok()) << c.what;
      // Only a part of the reason must appear, so wording around the system's message does not
      // matter.
      EXPECT_NE(made.error().text().find(c.want_error), std::string::npos)
          << c.what << ": " << made.error().text();
    }
  }
  // Probing a folder that does not exist fails in mkostemp with ENOENT's message.
  auto nowhere = check_writable(root / "missing");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().text(), "No such file or directory");
  // remove_all deletes the links themselves and does not follow them.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qv::fw
