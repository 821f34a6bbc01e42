#include "framework/gtk/shortcuts.h"

// Toolkit headers last: Xlib defines macros that clash with our own names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Always
#undef Never

namespace qv::fw::gtk {

X11Shortcuts::~X11Shortcuts() {
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), &filter, this);
}

Status X11Shortcuts::add(const std::string& text) {
  auto acc = parse_accelerator(text);
  if (!acc) return acc.take_error();
  GdkDisplay* gdisplay = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdisplay);
  KeySym sym = XStringToKeysym(acc->key.c_str());
  if (sym == NoSymbol && acc->key.size() == 1) sym = XStringToKeysym(acc->key.c_str());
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
    gdk_window_add_filter(gdk_get_default_root_window(), &filter, this);
    filter_installed_ = true;
  }
  return {};
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* shortcuts = static_cast<X11Shortcuts*>(self);
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  unsigned state = ev->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  for (const auto& g : shortcuts->grabs_) {
    if (ev->xkey.keycode == g.keycode && state == g.mods) {
      shortcuts->handler_(g.acc,
                          ev->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace qv::fw::gtk
