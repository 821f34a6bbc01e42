"""What the front end tells a Linux user, in the real program's web view: the
page recognises the platform as Linux, so the sign-in shows no macOS wording
and offers Google sign-in disabled with its reason (there is no web sign-in
session here); the first-run screens say where the audio goes and what the
microphone serves; and the overlay, which no X11 server can keep out of screen
capture, says that screen sharing sees it, names Ctrl in its tooltips and
offers its screenshot button disabled with the reason (no screenshot capture
here)."""
import re

from desktop import wait_until

MAC_WORDING = re.compile(r"\bmac(os)?\b|⌘|System Settings", re.I)
OVERLAY_NOTICE = "Visible to screen sharing and recording on this system"
SCREENSHOT_UNAVAILABLE = ("Screenshot analysis needs the system's interactive screenshot capture, which "
                          "this system does not provide.")
# The backend's sign-in answer, given by the page's own fetch: the texts under
# test come after the sign-in, which only has to succeed.
SIGN_IN_ANSWER = """
window.fetch = async () => new Response(JSON.stringify({access_token: "tok", user: {email: "me@x.io"}}),
                                        {status: 200, headers: {"Content-Type": "application/json"}});
"""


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
    app.open_overlay()
    wait_until(lambda: exists(d, ".copilot-capture-notice"), what="the overlay's capture notice")
    assert d.find_element("css selector", ".copilot-capture-notice").text == OVERLAY_NOTICE
    titles = d.execute_script(
        "return Array.from(document.querySelectorAll('.copilot-status button')).map((b) => b.title)")
    assert titles == [SCREENSHOT_UNAVAILABLE, "Unpin (Ctrl+L)", "Start", "Hide (Ctrl+H)", "Close (Esc)"], titles
    # No screenshot can be taken here, so the button is not offered as if one could.
    screenshot = d.find_element("css selector", ".copilot-status button[aria-label='Analyze screenshot']")
    assert not screenshot.is_enabled()
    assert screenshot.get_attribute("title") == SCREENSHOT_UNAVAILABLE
    # Asking for the exclusion really fails here, as the notice says.
    assert app.invoke("set_window_capture_excluded", {"label": "copilot", "excluded": True}) == (
        "err", "SetWindowDisplayAffinity: Operation not supported")


def test_first_run_says_where_the_audio_goes(app):
    d = app.driver
    wait_until(lambda: exists(d, ".qv-signin"), what="the sign-in page")
    d.execute_script(SIGN_IN_ANSWER)
    d.find_element("css selector", "input[type=email]").send_keys("me@x.io")
    d.find_element("css selector", "input[autocomplete=current-password]").send_keys("pw")
    d.find_element("css selector", "button[type=submit]").click()
    wait_until(lambda: "2 / 3" in d.find_element("tag name", "body").text, what="the welcome screen")
    welcome = d.find_element("css selector", ".qv-card").text
    assert "On-device speech recognition for English, which keeps the audio on this computer" in welcome
    next(b for b in d.find_elements("css selector", "button") if b.text == "Get started").click()
    wait_until(lambda: "3 / 3" in d.find_element("tag name", "body").text, what="the permissions screen")
    shown = d.find_element("css selector", ".qv-card").text
    # The cloud path streams the audio itself; the microphone serves Candidate Mode.
    assert "The audio is streamed to Quorvel's servers to be transcribed" in shown, shown
    assert "upload raw audio" not in shown and "Interviewer Mode)" not in shown, shown
    items = [li.text for li in d.find_elements("css selector", ".qv-card li")]
    assert items == [
        "System audio — read from the sound server's monitor of your default output, in Interviewer Mode.",
        "Microphone — your default input, in Candidate Mode."], items
    assert not MAC_WORDING.search(shown), shown
