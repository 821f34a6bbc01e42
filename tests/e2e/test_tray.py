"""The tray icon as a desktop panel sees it, over the StatusNotifierItem and
dbusmenu protocols; the program runs on its own so its exit code is visible."""
import pytest

from desktop import Tray, wait_until


def test_tray_item_and_its_menu(start_direct, sni_watcher):
    program = start_direct()
    tray = Tray(sni_watcher, program.pid)
    props = tray.properties()
    assert props["Id"] == "tray"
    assert props["Title"] == "Quorvel"
    assert props["Status"] == "Active"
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
    assert program.proc.wait(timeout=20) == 0
