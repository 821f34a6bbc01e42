"""The global screenshot shortcut, pressed through XTest like a keyboard."""
import subprocess
import sys
import time

from desktop import Tray, wait_for_app_page, wait_until

RECORD = """
const [event, done] = arguments;
window.__qvEvents = [];
window.addEventListener('qv-native-event', (e) => {
  if (e.detail.event === event) window.__qvEvents.push(e.detail.payload);
});
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event}).then(() => done(true), (e) => done(String(e)));
"""

GRABBER = """
import time
from Xlib import X, XK, display, error
d = display.Display()
root = d.screen().root
code = d.keysym_to_keycode(XK.string_to_keysym("s"))
# A program of an earlier test may still be on its way out with its grab.
while True:
    caught = error.CatchError(error.BadAccess)
    for lock in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
        root.grab_key(code, X.ControlMask | X.ShiftMask | lock, False, X.GrabModeAsync, X.GrabModeAsync,
                      onerror=caught)
    d.sync()
    if not caught.get_error():
        break
    root.ungrab_key(code, X.AnyModifier)
    d.sync()
    time.sleep(0.1)
print("grabbed", flush=True)
time.sleep(600)
"""

def recorded(driver):
    return driver.execute_script("return window.__qvEvents")


def test_shortcut_reaches_every_window_once_while_another_client_has_focus(app, x11):
    assert "[shortcut]" not in app.log()  # registered
    d = app.driver
    main_handle = d.current_window_handle
    assert app.invoke("open_copilot_window") == ("ok", None)
    wait_until(lambda: len(d.window_handles) == 2, what="copilot web view")
    copilot_handle = next(h for h in d.window_handles if h != main_handle)
    for handle in (main_handle, copilot_handle):
        d.switch_to.window(handle)
        wait_for_app_page(d)
        assert d.execute_async_script(RECORD, "screenshot-requested") is True

    other = x11.other_focused_window()
    assert x11.has_focus(other)
    # Press and release S while Ctrl and Shift are held, so that both key
    # events carry the combination.
    subprocess.run(["xdotool", "keydown", "ctrl+shift+s", "keyup", "s", "keyup", "ctrl+shift"], check=True)

    for handle in (copilot_handle, main_handle):
        d.switch_to.window(handle)
        wait_until(lambda: recorded(d), what="screenshot-requested")
    time.sleep(0.5)  # room for a second (wrong) event from the key's release
    for handle in (copilot_handle, main_handle):
        d.switch_to.window(handle)
        assert recorded(d) == [None]
    assert x11.has_focus(other)


def test_shortcut_held_by_another_client(start_program, sni_watcher, x11):
    grabber = subprocess.Popen([sys.executable, "-c", GRABBER], stdout=subprocess.PIPE, text=True)
    try:
        assert grabber.stdout.readline().strip() == "grabbed"
        app = start_program()
        app.wait_for_log("[shortcut] failed to register screenshot shortcut: ")
        line = next(l for l in app.log().splitlines() if "[shortcut]" in l)
        assert "warn" in line.lower()
        assert "CommandOrControl+Shift+S" in line
        # Everything else works: the tray drives the windows, commands answer.
        pid = app.program_pid()
        tray = Tray(sni_watcher, pid)
        tray.click("Show Copilot")
        copilot = x11.window(pid, "copilot")
        wait_until(lambda: x11.is_viewable(copilot), what="copilot shown")
        main = x11.window(pid, "main")
        x11.send_close(main)
        wait_until(lambda: not x11.is_viewable(main), what="main hidden")
        assert app.invoke("plugin:app|version") == ("ok", "1.3.0")
    finally:
        grabber.kill()
        grabber.wait()


def test_holding_the_shortcut_sends_one_event_per_press(app):
    d = app.driver
    assert d.execute_async_script(RECORD, "screenshot-requested") is True
    # Hold Ctrl+Shift+S: the server repeats the held key, and further presses
    # of S arrive as a keyboard's auto-repeat sends them, with no release
    # between them.
    subprocess.run(["xdotool", "keydown", "ctrl+shift+s"], check=True)
    for _ in range(10):
        subprocess.run(["xdotool", "keydown", "s"], check=True)
    time.sleep(1.5)
    subprocess.run(["xdotool", "keyup", "s", "keyup", "ctrl+shift"], check=True)
    wait_until(lambda: recorded(d), what="screenshot-requested")
    time.sleep(0.5)  # room for wrong events from the repeats
    assert recorded(d) == [None]

    # The release ends the press: the next press is a new event, also when
    # Ctrl and Shift are let go before S.
    subprocess.run(["xdotool", "keydown", "ctrl+shift+s", "keyup", "ctrl+shift", "keyup", "s"], check=True)
    wait_until(lambda: len(recorded(d)) == 2, what="a second screenshot-requested")
    time.sleep(0.5)
    assert recorded(d) == [None, None]
