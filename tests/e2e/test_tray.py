"""The tray icon as a desktop panel sees it, over the StatusNotifierItem and
dbusmenu protocols; the program runs on its own so its exit code is visible."""
import pytest

from gi.repository import GLib

from desktop import WAIT_S, Tray, wait_until


def test_tray_item_and_its_menu(start_direct, sni_watcher):
    program = start_direct()
    tray = Tray(sni_watcher, program.pid)
    props = tray.properties()
    assert props["Id"] == "tray"
    assert props["Title"] == "Quorvel"
    assert props["ToolTip"][2] == "Quorvel"
    assert props["Status"] == "Active"
    assert props["ItemIsMenu"] is False
    width, height, argb = props["IconPixmap"][0]
    assert len(argb) == width * height * 4 and any(argb)
    menu = tray.menu()
    assert [p["label"] for _, p in menu] == ["Show Main", "Show Copilot", "Hide Copilot", "Quit"]
    for _, p in menu:
        assert p.get("enabled", True) and p.get("visible", True)
        assert "shortcut" not in p


@pytest.mark.parametrize("with_overlay", [False, True])
def test_quit_ends_the_program_with_code_0(start_direct, sni_watcher, x11, with_overlay):
    program = start_direct()
    tray = Tray(sni_watcher, program.pid)
    x11.window(program.pid, "main")
    if with_overlay:
        tray.click("Show Copilot")
        copilot = x11.window(program.pid, "copilot")
        wait_until(lambda: x11.is_viewable(copilot), what="copilot shown")
    tray.click("Quit", ends_program=True)
    assert program.proc.wait(timeout=WAIT_S) == 0


def test_left_click_brings_a_hidden_main_back(start_direct, sni_watcher, x11):
    program = start_direct()
    tray = Tray(sni_watcher, program.pid)
    main = x11.window(program.pid, "main")
    wait_until(lambda: x11.is_viewable(main), what="main shown")
    x11.send_close(main)
    wait_until(lambda: not x11.is_viewable(main), what="main hidden")

    # Neither the secondary click nor a scroll shows it.
    tray.call("SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
    tray.call("Scroll", GLib.Variant("(is)", (1, "vertical")))
    tray.call("ContextMenu", GLib.Variant("(ii)", (0, 0)))
    assert not x11.is_viewable(main)

    tray.activate()
    wait_until(lambda: x11.is_viewable(main), what="main shown by a left click")
    wait_until(lambda: x11.has_focus(main), what="main focused")
    assert x11.windows(program.pid)["main"].id == main.id


def test_a_panel_started_after_the_program_gets_the_item(start_direct, sni_watcher, x11):
    sni_watcher.stop()
    try:
        program = start_direct()
        wait_until(lambda: x11.is_viewable(x11.window(program.pid, "main")), what="main shown")
    finally:
        sni_watcher.start()
    assert Tray(sni_watcher, program.pid).properties()["Id"] == "tray"

    # The panel goes and comes back: the item registers again.
    sni_watcher.stop()
    sni_watcher.start()
    assert Tray(sni_watcher, program.pid).properties()["Id"] == "tray"
