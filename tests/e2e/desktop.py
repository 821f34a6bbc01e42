"""The desktop around the program, as tests see it: its X11 windows (found by
process id and window role, which is the window's label) and its tray item on
the session bus, driven like a panel drives it."""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from gi.repository import Gio, GLib
from selenium.common.exceptions import (NoSuchFrameException, StaleElementReferenceException,
                                        WebDriverException)
from Xlib import X, Xatom, display as xdisplay
from Xlib.protocol import event as xevent

HERE = Path(__file__).resolve().parent


# What the driver answers while the page is being replaced (a reload, a
# navigation): the script's document unloaded before it answered, or an element
# belonged to the old document. A wait reads these as "not yet".
PAGE_IN_TRANSITION = (NoSuchFrameException, StaleElementReferenceException)

# The default bound of a wait: long enough for a machine whose every core is
# busy (a program starting there takes many times as long as on an idle one).
# A wait that passes ends at its condition, long before it.
WAIT_S = 60.0
# The bound of a call over D-Bus, for the same reason (in ms).
DBUS_CALL_MS = 30_000


def wait_until(predicate, timeout=WAIT_S, what="condition"):
    """Calls `predicate` until it returns a true value, which it returns. While
    the page changes, the driver's errors count as "not yet"; when the deadline
    passes during them, the last one is reported with the time-out. Any other
    error ends the wait at once."""
    deadline = time.time() + timeout
    while True:
        last_error = None
        try:
            value = predicate()
            if value:
                return value
        except PAGE_IN_TRANSITION as e:
            last_error = e
        if time.time() >= deadline:
            break
        time.sleep(0.05)
    detail = f" (last error: {type(last_error).__name__}: {last_error.msg})" if last_error else ""
    raise AssertionError(f"timed out waiting for {what}{detail}") from last_error


def alive(pid):
    """True while the process runs (one that has ended but is not yet reaped
    counts as ended)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z"


def wait_for_app_page(driver, url="app://localhost/index.html"):
    """Waits until the current web view shows the loaded page `url`. A new web
    view starts on about:blank, whose document scripts would otherwise reach."""
    def loaded():
        try:
            return driver.execute_script(
                "return location.href === arguments[0] && document.readyState === 'complete'", url)
        except WebDriverException:  # a script caught by the page change
            return False
    wait_until(loaded, what=f"page {url}")


class X11:
    def __init__(self):
        self.d = xdisplay.Display()
        self.root = self.d.screen().root

    def atom(self, name):
        return self.d.intern_atom(name)

    def atom_name(self, atom):
        return self.d.get_atom_name(atom)

    def prop(self, win, name, type_=X.AnyPropertyType):
        p = win.get_full_property(self.atom(name), type_)
        return None if p is None else p.value

    def windows(self, pid):
        """Top-level windows of a process by role: {"main": window, ...}."""
        out = {}
        for w in self.root.query_tree().children:
            try:
                pids = self.prop(w, "_NET_WM_PID", Xatom.CARDINAL)
                role = self.prop(w, "WM_WINDOW_ROLE", Xatom.STRING)
            except Exception:  # destroyed meanwhile
                continue
            if pids is not None and pids[0] == pid and role:
                out[role.decode() if isinstance(role, bytes) else role] = w
        return out

    def window(self, pid, role, timeout=WAIT_S):
        return wait_until(lambda: self.windows(pid).get(role), timeout, f"X11 window {role!r}")

    def is_viewable(self, win):
        try:
            return win.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def geometry(self, win):
        """(x, y, width, height) of the window relative to the root."""
        g = win.get_geometry()
        t = win.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def net_wm_state(self, win):
        value = self.prop(win, "_NET_WM_STATE", Xatom.ATOM)
        return {self.atom_name(a) for a in (value if value is not None else [])}

    def focus_window(self):
        return self.d.get_input_focus().focus

    def has_focus(self, win):
        f = self.focus_window()
        while f and not isinstance(f, int):
            if f.id == win.id:
                return True
            if f.id == self.root.id:
                return False
            f = f.query_tree().parent
        return False

    def send_close(self, win):
        """The window manager's close: a WM_DELETE_WINDOW client message."""
        ev = xevent.ClientMessage(window=win, client_type=self.atom("WM_PROTOCOLS"),
                                  data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=0)
        self.d.flush()

    def close_startup_failure(self, pid, timeout=60.0):
        """Waits for the dialog in which a program that cannot start says why,
        checks it is shown under the product's name, and closes it as the
        window manager would."""
        dialog = self.window(pid, "startup-failure", timeout)
        wait_until(lambda: self.is_viewable(dialog), timeout, "the start-up failure dialog shown")
        assert self.prop(dialog, "WM_NAME") in (b"Quorvel", "Quorvel")
        self.send_close(dialog)

    def other_focused_window(self):
        """Maps a window of another client and gives it the input focus."""
        w = self.root.create_window(10, 10, 50, 50, 0, self.d.screen().root_depth)
        w.map()
        self.d.sync()
        wait_until(lambda: self.is_viewable(w), what="helper window mapped")
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        return w


class Tray:
    """Finds a program's StatusNotifierItem through the watcher and drives its menu."""

    def __init__(self, watcher, pid):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def find():
            for line in watcher.lines():
                _, name, path = line.split()
                if self._pid_of(name) == pid:
                    return name, path
            return None
        try:
            self.name, self.path = wait_until(find, what="tray item registration")
        except AssertionError as e:
            raise AssertionError(f"{e}; registrations so far: {watcher.lines()}") from None

    def _pid_of(self, name):
        try:
            return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                      None, Gio.DBusCallFlags.NONE, DBUS_CALL_MS, None).unpack()[0]
        except GLib.Error:
            return None

    def properties(self):
        return self.bus.call_sync(self.name, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                                  GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                                  Gio.DBusCallFlags.NONE, DBUS_CALL_MS, None).unpack()[0]

    def menu(self):
        """[(id, properties)] of the top-level menu items, in order."""
        menu_path = self.properties()["Menu"]
        _, (_, _, children) = self.bus.call_sync(
            self.name, menu_path, "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, DBUS_CALL_MS, None).unpack()
        return [(item_id, props) for item_id, props, _ in children]

    def call(self, method, args):
        """Calls one of the item's own methods, as the panel's host does on a click."""
        self.bus.call_sync(self.name, self.path, "org.kde.StatusNotifierItem", method, args, None,
                           Gio.DBusCallFlags.NONE, DBUS_CALL_MS, None)

    def activate(self):
        """The host's left click on the icon."""
        self.call("Activate", GLib.Variant("(ii)", (0, 0)))

    def click(self, label, ends_program=False):
        menu_path = self.properties()["Menu"]
        ids = [i for i, props in self.menu() if props.get("label") == label]
        assert ids, f"no menu item {label!r}"
        try:
            self.bus.call_sync(self.name, menu_path, "com.canonical.dbusmenu", "Event",
                               GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)),
                               None, Gio.DBusCallFlags.NONE, DBUS_CALL_MS, None)
        except GLib.Error as e:
            # An item that ends the program may do so before the answer leaves.
            if not (ends_program and "NoReply" in e.message):
                raise


class Watcher:
    """The StatusNotifierWatcher helper process (sni_watcher.py); a panel that
    can go away (stop) and come back (start)."""

    def __init__(self):
        self.start()

    def start(self):
        # A file of its own: several test sessions may run on one machine at once.
        self.out = tempfile.NamedTemporaryFile("w+", prefix="qv-sni-watcher-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([sys.executable, str(HERE / "sni_watcher.py")], stdout=self.out,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: "ready" in self._text(), what="StatusNotifierWatcher on the bus")

    def _text(self):
        return Path(self.out.name).read_text()

    def lines(self):
        return [l for l in self._text().splitlines() if l.startswith("registered ")]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()
        Path(self.out.name).unlink(missing_ok=True)
