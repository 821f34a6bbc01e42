// Key names of global shortcuts, as the X11 back end looks them up.
#include "framework/gtk/shortcuts.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace qv::fw::gtk {
namespace {

// Each accelerator goes through parse_accelerator first, so a case checks the key as the parser
// hands it over: "Alt+f12" must still reach XK_F12 through the function-key branch, and "Ctrl+,"
// through the single-character branch.
TEST(ShortcutKeys, NamesFindTheirKeysymsWhateverTheirCase) {
  struct Case {
    const char* accelerator;
    unsigned long keysym;
  } cases[] = {
      {"CommandOrControl+Shift+S", XK_s},
      {"Ctrl+s", XK_s},
      {"Alt+F5", XK_F5},
      {"Alt+f12", XK_F12},
      {"Shift+F35", XK_F35},
      {"Ctrl+Escape", XK_Escape},
      {"Ctrl+Esc", XK_Escape},
      {"Ctrl+Return", XK_Return},
      {"Ctrl+Enter", XK_Return},
      {"Ctrl+Space", XK_space},
      {"Ctrl+Tab", XK_Tab},
      {"Ctrl+Backspace", XK_BackSpace},
      {"Ctrl+PageUp", XK_Page_Up},
      {"Ctrl+ArrowLeft", XK_Left},
      {"Ctrl+Delete", XK_Delete},
      {"Ctrl+7", XK_7},
      {"Ctrl+,", XK_comma},
      {"Ctrl+Comma", XK_comma},
      {"Ctrl+Home", XK_Home},
      {"Super+End", XK_End},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.accelerator);
    ASSERT_TRUE(acc) << c.accelerator;
    EXPECT_EQ(keysym_for_key(acc->key), c.keysym) << c.accelerator;
  }
}

// "\x01" fails the printable-range check; "f123" is longer than three characters so it skips the
// function-key branch; "f0" and "f36" fall outside 1 to 35; the rest are left to XStringToKeysym,
// which must find nothing.
TEST(ShortcutKeys, UnknownNamesHaveNoKeysym) {
  for (const char* key : {"", "f0", "f36", "f123", "nosuchkey", "\x01", "\xc3\xa9"})
    EXPECT_EQ(keysym_for_key(key), 0UL) << key;
}

}  // namespace
}  // namespace qv::fw::gtk
