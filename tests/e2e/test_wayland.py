"""In a Wayland session (WAYLAND_DISPLAY names a running compositor, DISPLAY the
X display beside it) the program takes the X display, as it does on an X11
desktop; without any X display it says that it needs one."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from desktop import Tray, wait_until


@pytest.fixture
def weston():
    """weston's headless compositor on a socket of its own, with a Wayland-native
    window on it: {"XDG_RUNTIME_DIR": ..., "WAYLAND_DISPLAY": ...}."""
    runtime = Path(tempfile.mkdtemp(prefix="qv-wayland-"))
    runtime.chmod(0o700)
    env = {**os.environ, "XDG_RUNTIME_DIR": str(runtime), "WAYLAND_DISPLAY": "wayland-qv"}
    env.pop("DISPLAY", None)
    log = open(runtime / "weston.log", "wb")
    compositor = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--socket=wayland-qv", "--idle-time=0", "--no-config"],
        env=env, stdout=log, stderr=subprocess.STDOUT)
    client = None
    try:
        wait_until(lambda: (runtime / "wayland-qv").exists() or compositor.poll() is not None, 30,
                   "weston's socket")
        assert compositor.poll() is None, (runtime / "weston.log").read_text()
        client = subprocess.Popen(["weston-simple-shm"], env=env, stdout=log, stderr=subprocess.STDOUT)
        yield {"XDG_RUNTIME_DIR": str(runtime), "WAYLAND_DISPLAY": "wayland-qv", "XDG_SESSION_TYPE": "wayland"}
        assert client.poll() is None, "the Wayland client lost its compositor"
    finally:
        for p in (client, compositor):
            if p is not None:
                p.terminate()
                p.wait()
        log.close()
        shutil.rmtree(runtime, ignore_errors=True)


def web_processes(pid):
    """The environments of the web view's helper processes under `pid`."""
    found = []
    for child in Path("/proc").glob("[0-9]*"):
        try:
            if (child / "comm").read_text().strip() != "WebKitWebProces":
                continue
            parent = int((child / "stat").read_text().rsplit(")", 1)[1].split()[1])
            if parent == pid:
                env = (child / "environ").read_bytes().split(b"\0")
                found.append(dict(e.decode(errors="replace").split("=", 1) for e in env if b"=" in e))
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
    return found


def test_in_a_wayland_session_the_program_shows_its_windows_on_the_x_display(start_direct, start_program, weston,
                                                                            x11, sni_watcher, system_handler):
    # On its own first: a program that cannot start ends here, where a driver would wait for it.
    program = start_direct(**weston)
    main = x11.window(program.pid, "main", timeout=60)
    wait_until(lambda: x11.is_viewable(main), timeout=60, what="main shown on the X display")
    Tray(sni_watcher, program.pid)
    # The page's helper processes take the X display too, not the compositor's.
    wait_until(lambda: web_processes(program.pid), timeout=60, what="the web view's helper process")
    assert {env.get("GDK_BACKEND") for env in web_processes(program.pid)} == {"x11"}
    program.close()

    # The session may also ask GTK programs for Wayland outright.
    app = start_program(GDK_BACKEND="wayland", **weston)  # waits until the page has loaded
    assert app.invoke("open_copilot_window") == ("ok", None)
    copilot = x11.window(app.program_pid(), "copilot")
    wait_until(lambda: x11.is_viewable(copilot), what="copilot shown on the X display")
    # The X window system cannot keep a window out of a capture; the session does not change that.
    assert app.invoke("set_window_capture_excluded", {"label": "copilot", "excluded": True}) == (
        "err", "SetWindowDisplayAffinity: Operation not supported")
    # A program we start gets the session's own display back end.
    assert app.invoke("plugin:shell|open", {"path": "https://example.com/help"}) == ("ok", None)
    app.wait_for(lambda: system_handler.opened() == ["https://example.com/help"], what="the system's handler")
    assert system_handler.backends() == ["wayland"]


@pytest.mark.parametrize("display", [None, ":9999"])
def test_without_an_x_display_start_up_ends_saying_one_is_needed(start_direct, weston, display):
    program = start_direct(DISPLAY=display, **weston)
    assert program.proc.wait(timeout=60) == 101
    what = "no X display is set (DISPLAY)" if display is None else f"cannot open the X display {display}"
    assert (f"error while running application: {what}: Quorvel needs an X display, which a Wayland desktop "
            "provides through XWayland") in program.log()
