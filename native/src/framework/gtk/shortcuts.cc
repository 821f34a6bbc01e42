#include "framework/gtk/shortcuts.h"

#include <cctype>
#include <string>

// Toolkit headers last: Xlib defines macros that clash with our own names.
#include "framework/gtk/gdk_x11.h"

namespace qv::fw::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

unsigned long keysym_for_key(std::string_view key) {
  if (key.empty()) return NoSymbol;
  // A single character: its keysym as typed without Shift ("S" is the S key).
  if (key.size() == 1) {
    auto c = static_cast<unsigned char>(key[0]);
    if (c < 0x20 || c > 0x7e) return NoSymbol;
    return gdk_unicode_to_keyval(std::tolower(c));
  }
  std::string name = lower(key);
  // Names that differ from the keysym's name, or whose case X insists on.
  static const struct {
    const char* name;
    const char* keysym;
  } kNames[] = {
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"space", "space"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"capslock", "Caps_Lock"},
      {"numlock", "Num_Lock"},
      {"scrolllock", "Scroll_Lock"},
      {"printscreen", "Print"},
      {"pause", "Pause"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"equal", "equal"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
  };
  for (const auto& n : kNames)
    if (name == n.name) return XStringToKeysym(n.keysym);
  // Function keys F1 to F35.
  if (name[0] == 'f' && name.size() <= 3 &&
      name.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 35) return XStringToKeysym(("F" + name.substr(1)).c_str());
    return NoSymbol;
  }
  // Any other keysym name, spelt as X spells it ("comma", "XF86AudioPlay").
  return XStringToKeysym(std::string(key).c_str());
}

X11Shortcuts::~X11Shortcuts() {
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), &filter, this);
}

Status X11Shortcuts::add(const std::string& text) {
  auto acc = parse_accelerator(text);
  if (!acc) return acc.take_error();
  GdkDisplay* gdisplay = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdisplay);
  KeySym sym = keysym_for_key(acc->key);
  if (sym == NoSymbol) return Error("invalid shortcut '" + text + "': unknown key " + acc->key);
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0)
    return Error("invalid shortcut '" + text + "': key " + acc->key + " is not on this keyboard");
  unsigned mods = (acc->ctrl ? ControlMask : 0) | (acc->shift ? ShiftMask : 0) |
                  (acc->alt ? Mod1Mask : 0) | (acc->super ? Mod4Mask : 0);
  ::Window root = DefaultRootWindow(dpy);
  // Grab with every combination of the lock modifiers, so Caps Lock or Num Lock don't hide the key.
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned lock : locks)
    XGrabKey(dpy, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(gdisplay) != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned lock : locks) XUngrabKey(dpy, code, mods | lock, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    return Error("the key combination " + text + " is already registered by another client");
  }
  grabs_.push_back({std::move(acc.value()), code, mods});
  if (!filter_installed_) {
    // A held key then repeats as presses alone, without a release before each.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    gdk_window_add_filter(gdk_get_default_root_window(), &filter, this);
    filter_installed_ = true;
  }
  return {};
}

// Where the server cannot leave out the releases of an auto-repeating key, each
// repeat is a release followed at once by a press with the same time stamp.
bool X11Shortcuts::is_repeat(void* xevent) {
  auto* ev = static_cast<XEvent*>(xevent);
  Display* dpy = ev->xkey.display;
  if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(dpy, &next);
  return next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode &&
         next.xkey.time == ev->xkey.time;
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* shortcuts = static_cast<X11Shortcuts*>(self);
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned state = ev->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  for (auto& g : shortcuts->grabs_) {
    if (ev->xkey.keycode != g.keycode) continue;
    if (ev->type == KeyPress) {
      if (state != g.mods) continue;
      // A press while the key is held is the key's auto-repeat.
      if (g.held) return GDK_FILTER_REMOVE;
      g.held = true;
      shortcuts->handler_(g.acc, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The release ends the press whatever modifiers are still down (they may
    // have been let go first).
    if (!g.held) continue;
    if (is_repeat(ev)) return GDK_FILTER_REMOVE;
    g.held = false;
    shortcuts->handler_(g.acc, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace qv::fw::gtk
