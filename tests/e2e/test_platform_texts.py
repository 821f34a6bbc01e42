"""What the front end tells a Linux user, in the real program's web view: the
page recognises the platform as Linux, so the sign-in shows no macOS wording
and offers Google sign-in disabled with its reason (there is no web sign-in
session here), and the overlay, which no X11 server can keep out of screen
capture, says that screen sharing sees it and names Ctrl in its tooltips."""
import re

from desktop import wait_for_app_page, wait_until

MAC_WORDING = re.compile(r"\bmac(os)?\b|⌘|System Settings", re.I)
OVERLAY_NOTICE = "Visible to screen sharing and recording on this system"


def exists(driver, selector):
    return driver.execute_script("return document.querySelector(arguments[0]) !== null", selector)


def test_sign_in_speaks_of_this_platform(app):
    d = app.driver
    wait_until(lambda: exists(d, ".qv-signin"), what="the sign-in page")
    assert re.search("linux", d.execute_script("return navigator.platform + ' ' + navigator.userAgent"), re.I)
    google = d.find_element("css selector", ".gbtn")
    assert not google.is_enabled()
    assert "web sign-in session" in d.find_element("css selector", "#qv-google-unavailable").text
    shown = d.execute_script(
        "return document.body.innerText + ' ' + Array.from(document.querySelectorAll('[title]'))"
        ".map((e) => e.title).join(' ')")
    assert not MAC_WORDING.search(shown), shown


def test_overlay_says_it_is_visible_to_screen_sharing(app):
    d = app.driver
    main = d.current_window_handle
    assert app.invoke("open_copilot_window") == ("ok", None)
    wait_until(lambda: len(d.window_handles) == 2, what="the overlay's web view")
    d.switch_to.window(next(h for h in d.window_handles if h != main))
    wait_for_app_page(d)
    wait_until(lambda: exists(d, ".copilot-capture-notice"), what="the overlay's capture notice")
    assert d.find_element("css selector", ".copilot-capture-notice").text == OVERLAY_NOTICE
    titles = d.execute_script(
        "return Array.from(document.querySelectorAll('.copilot-status button')).map((b) => b.title)")
    assert titles == ["Analyze screenshot (Ctrl+Shift+S)", "Unpin (Ctrl+L)", "Start", "Hide (Ctrl+H)",
                      "Close (Esc)"], titles
    # Asking for the exclusion really fails here, as the notice says.
    assert app.invoke("set_window_capture_excluded", {"label": "copilot", "excluded": True}) == (
        "err", "SetWindowDisplayAffinity: Operation not supported")
