/*
 * Checks the permission table built from capabilities. A command is allowed only for a window
 * whose label matches a granted one exactly. A command reached by two permissions holds one grant
 * per permission. Capability JSON with the wrong types fails to parse.
 */
#include "framework/grants.h"

#include <gtest/gtest.h>

namespace qv::fw {
namespace {

// One capability naming three windows, whose permissions mix default sets with single allow-
// entries, so both kinds of expansion are exercised.
GrantTable table() {
  Capability cap{"default",
                 {"copilot", "main", "stealth-test"},
                 {"core:app:default", "core:event:default", "core:window:default",
                  "core:window:allow-show", "core:window:allow-set-size", "shell:allow-open"}};
  return GrantTable::resolve({cap});
}

TEST(Grants, AllowsGrantedCommandsOnlyForTheNamedWindows) {
  auto t = table();
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  } cases[] = {
      {"plugin:window|show", "main", true},
      {"plugin:window|show", "copilot", true},
      {"plugin:window|show", "stealth-test", true},
      {"plugin:window|set_size", "copilot", true},
      {"plugin:window|get_all_windows", "main", true},  // from the default set
      {"plugin:app|version", "main", true},
      {"plugin:shell|open", "main", true},
      {"plugin:window|show", "main2", false},  // begins with a granted label
      {"plugin:window|show", "copilot-extra", false},
      {"plugin:window|show", "Main", false},
      {"plugin:window|set_title", "main", false},  // not granted
      {"plugin:window|minimize", "main", false},
      {"plugin:shell|execute", "main", false},
      {"plugin:global-shortcut|register", "main", false},
      {"plugin:nope|show", "main", false},
  };
  // The streamed key and label name the failing case in the test output.
  for (const auto& c : cases)
    EXPECT_EQ(t.allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
}

TEST(Grants, CommandReachedByTwoPermissionsHasTwoGrants) {
  Capability cap{"default", {"main"}, {"core:window:default", "core:window:allow-current-monitor"}};
  auto t = GrantTable::resolve({cap});
  // current_monitor is reached both through core:window:default and through the explicit
  // allow-current-monitor, hence two rows; get_all_windows comes only from the default set.
  EXPECT_EQ(t.rows().at("plugin:window|current_monitor").size(), 2u);
  EXPECT_EQ(t.rows().at("plugin:window|get_all_windows").size(), 1u);
}

TEST(Grants, ParseCapabilityRejectsBadShapes) {
  EXPECT_TRUE(parse_capability(Json::parse(R"({"windows":["main"],"permissions":["a"]})")).ok());
  // windows given as a bare string instead of an array must fail, as must a number among the
  // permissions on the next line.
  EXPECT_FALSE(parse_capability(Json::parse(R"({"windows":"main","permissions":[]})")).ok());
  EXPECT_FALSE(parse_capability(Json::parse(R"({"windows":["main"],"permissions":[1]})")).ok());
}

}  // namespace
}  // namespace qv::fw
