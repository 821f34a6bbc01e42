"""The two windows: closing `main` hides it, the overlay's own life cycle."""
from desktop import Tray, alive, wait_until


def labels(app):
    status, value = app.invoke("plugin:window|get_all_windows")
    assert status == "ok"
    return sorted(value)


def test_close_hides_main_and_show_main_brings_it_back_with_its_page(start_program, sni_watcher, x11):
    app = start_program()
    pid = app.program_pid()
    tray = Tray(sni_watcher, pid)
    main = x11.window(pid, "main")
    wait_until(lambda: x11.is_viewable(main), what="main shown")
    assert "_NET_WM_STATE_SKIP_TASKBAR" in x11.net_wm_state(main)
    assert x11.prop(main, "_MOTIF_WM_HINTS") is None  # the system frame
    app.driver.execute_script("window.__qvMarker = 'kept'; document.body.dataset.qvMarker = 'kept';")

    x11.send_close(main)
    wait_until(lambda: not x11.is_viewable(main), what="main hidden")
    assert alive(pid)
    assert x11.windows(pid)["main"].id == main.id  # hidden, not destroyed
    assert labels(app) == ["main"]

    tray.click("Show Main")
    wait_until(lambda: x11.is_viewable(main), what="main shown")
    wait_until(lambda: x11.has_focus(main), what="main focused")
    d = app.driver
    assert d.current_url == "app://localhost/index.html"
    assert d.execute_script("return [window.__qvMarker, document.body.dataset.qvMarker]") == ["kept", "kept"]


def test_copilot_overlay_from_the_tray_and_its_life_cycle(start_program, sni_watcher, x11):
    app = start_program()
    pid = app.program_pid()
    tray = Tray(sni_watcher, pid)
    main = x11.window(pid, "main")

    # With no overlay, "Hide Copilot" changes nothing.
    tray.click("Hide Copilot")
    assert labels(app) == ["main"] and x11.is_viewable(main) and "copilot" not in x11.windows(pid)

    # "Show Copilot" creates it: frameless, above the others, no taskbar button, translucent visual.
    tray.click("Show Copilot")
    copilot = x11.window(pid, "copilot")
    wait_until(lambda: x11.is_viewable(copilot), what="copilot shown")
    assert x11.geometry(copilot)[2:] == (600, 700)
    flags, _, decorations = x11.prop(copilot, "_MOTIF_WM_HINTS")[:3]
    assert flags & 2 and decorations == 0
    assert {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= x11.net_wm_state(copilot)
    assert copilot.get_geometry().depth == 32
    hints = copilot.get_wm_normal_hints()
    assert (hints.min_width, hints.min_height) == (320, 240)
    assert x11.prop(copilot, "WM_NAME") in (b"Quorvel", "Quorvel")
    wait_until(lambda: x11.has_focus(copilot), what="copilot focused")
    assert labels(app) == ["copilot", "main"]

    # Hidden from the tray; opening it again by command leaves it hidden.
    tray.click("Hide Copilot")
    wait_until(lambda: not x11.is_viewable(copilot), what="copilot hidden")
    assert app.invoke("open_copilot_window") == ("ok", None)
    assert not x11.is_viewable(copilot)

    # "Show Copilot" shows and focuses the same window.
    tray.click("Show Copilot")
    wait_until(lambda: x11.is_viewable(copilot), what="copilot shown again")
    wait_until(lambda: x11.has_focus(copilot), what="copilot focused again")
    assert x11.windows(pid)["copilot"].id == copilot.id

    # A close from the system destroys the overlay; the next open builds a new one.
    x11.send_close(copilot)
    wait_until(lambda: "copilot" not in x11.windows(pid), what="copilot destroyed")
    assert labels(app) == ["main"]
    assert app.invoke("open_copilot_window") == ("ok", None)
    fresh = x11.window(pid, "copilot")
    assert fresh.id != copilot.id
    wait_until(lambda: x11.is_viewable(fresh), what="new copilot shown")
    assert labels(app) == ["copilot", "main"]


def test_window_sizes_from_a_page_stay_within_the_screen(app, x11):
    """Sizes beyond the screen, beyond int, negative or zero reach GTK bounded:
    the web process does not have to paint a gigapixel window."""
    main = x11.window(app.program_pid(), "main")
    screen = x11.d.screen()
    cases = [
        ((1e9, 1e9), lambda w, h: w <= screen.width_in_pixels and h <= screen.height_in_pixels),
        ((2**40, 3e12), lambda w, h: w <= screen.width_in_pixels and h <= screen.height_in_pixels),
        ((-5, 0), lambda w, h: (w, h) == (1, 1)),
        ((500, 400), lambda w, h: (w, h) == (500, 400)),
    ]
    for (width, height), fits in cases:
        assert app.invoke("plugin:window|set_size", {"width": width, "height": height}) == ("ok", None)
        wait_until(lambda: fits(*x11.geometry(main)[2:]), what=f"size for {width} x {height}")
    # The page still answers at once.
    assert app.invoke("plugin:app|version") == ("ok", "1.3.0")
