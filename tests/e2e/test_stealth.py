"""Capture exclusion and the stealth test. No X11 server can keep a window out
of another client's capture, so asking for the exclusion fails with the
system's reason, and switching it off succeeds."""
import os
import subprocess
import time

import pytest

from desktop import wait_for_app_page, wait_until

NOT_SUPPORTED = "SetWindowDisplayAffinity: Operation not supported"
STEALTH_PAGE = "app://localhost/stealth-test.html"


def stealth_lines(log):
    # A line is "[time level target] message".
    return [l.split("] ", 1)[1] for l in log.splitlines() if "] [stealth" in l]


def test_set_window_capture_excluded(app):
    assert app.invoke("open_copilot_window") == ("ok", None)
    cases = [
        ({"label": "copilot", "excluded": False}, ("ok", None)),
        ({"label": "copilot", "excluded": False}, ("ok", None)),
        ({"label": "Copilot", "excluded": False}, ("err", "window 'Copilot' not found")),
        ({"label": "copilot", "excluded": True}, ("err", NOT_SUPPORTED)),
    ]
    for args, want in cases:
        assert app.invoke("set_window_capture_excluded", args) == want, args
    # One line per successful call, none for the failures.
    assert stealth_lines(app.log()) == ["[stealth] window 'copilot' display_affinity=0 (excluded=false)"] * 2


@pytest.mark.parametrize("value, outcome", [
    ("on", f"[stealth-test] auto-open failed: {NOT_SUPPORTED}"),
    ("ON", "[stealth-test] auto-opened (stealth_on=false)"),
    ("", "[stealth-test] auto-opened (stealth_on=false)"),
])
def test_stealth_test_at_start(start_program, x11, value, outcome):
    app = start_program(QV_STEALTH_TEST=value)
    app.wait_for_log(outcome)
    want = ["[stealth] window 'main' display_affinity=0 (excluded=false)"] if "opened" in outcome else []
    assert stealth_lines(app.log()) == want + [outcome]
    wait_until(lambda: app.driver.current_url == STEALTH_PAGE, what="stealth test page")
    assert app.driver.find_element("css selector", "h1").text == "Stealth test"
    main = x11.window(app.program_pid(), "main")
    assert x11.is_viewable(main)
    assert x11.geometry(main) == (120, 120, 480, 360)
    assert x11.has_focus(main)


def test_stealth_test_arrangement_holds_on_a_busy_machine(start_program, x11):
    """With twice as many busy loops as cores, the main page's own size and
    centring requests (sent while it loads) must not undo the arrangement."""
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2 * os.cpu_count())]
    try:
        app = start_program(QV_STEALTH_TEST="")
        app.wait_for_log("[stealth-test] auto-opened (stealth_on=false)", timeout=180)
        main = x11.window(app.program_pid(), "main")
        assert x11.geometry(main) == (120, 120, 480, 360)
        time.sleep(2)  # a late request of the page that was left would land now
        assert x11.geometry(main) == (120, 120, 480, 360)
        assert app.driver.current_url == STEALTH_PAGE
    finally:
        for p in busy:
            p.kill()
        for p in busy:
            p.wait()


@pytest.mark.parametrize("value", [None, b"on\xff"], ids=["unset", "not-unicode"])
def test_no_stealth_test_at_start(start_direct, x11, value):
    program = start_direct(QV_STEALTH_TEST=value)
    main = x11.window(program.pid, "main")
    wait_until(lambda: x11.is_viewable(main), what="main shown")
    time.sleep(2.5)  # past the moment a stealth test would have moved the window
    assert "[stealth" not in program.log()
    assert x11.geometry(main)[2:] == (720, 670)


def test_stealth_command_shows_a_hidden_main(app, x11):
    d = app.driver
    pid = app.program_pid()
    main = x11.window(pid, "main")
    main_handle = d.current_window_handle
    x11.send_close(main)
    wait_until(lambda: not x11.is_viewable(main), what="main hidden")

    # Ask from the overlay: `main` navigates away during the test.
    assert app.invoke("open_copilot_window") == ("ok", None)
    wait_until(lambda: len(d.window_handles) == 2, what="copilot web view")
    d.switch_to.window(next(h for h in d.window_handles if h != main_handle))
    wait_for_app_page(d)
    assert app.invoke("open_stealth_test_window", {"stealthOn": False}) == ("ok", None)
    assert x11.is_viewable(main)
    assert x11.geometry(main) == (120, 120, 480, 360)
    assert x11.has_focus(main)
    assert stealth_lines(app.log()) == ["[stealth] window 'main' display_affinity=0 (excluded=false)"]

    assert app.invoke("open_stealth_test_window", {"stealthOn": True}) == ("err", NOT_SUPPORTED)
    d.switch_to.window(main_handle)
    assert d.current_url == STEALTH_PAGE
