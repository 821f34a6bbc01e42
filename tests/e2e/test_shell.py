"""The shell as the page sees it: window, assets, commands, grants."""
import subprocess

from selenium.common.exceptions import WebDriverException


def x_window_geometry(title):
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{title}": ("quorvel-desktop"' in line:
            size = line.split(")")[1].split()[0]  # 720x670+x+y
            w, rest = size.split("x", 1)
            h = rest.split("+")[0]
            return int(w), int(h)
    return None


def test_main_window_loads_the_embedded_page(app):
    d = app.driver
    assert d.current_url == "app://localhost/index.html"
    assert d.title == "Quorvel"
    assert d.execute_script("return window.__QV_INTERNALS__.label") == "main"
    assert d.execute_script("return [window.innerWidth, window.innerHeight]") == [720, 670]
    assert x_window_geometry("Quorvel") == (720, 670)
    # The page's own script and style sheet resolve from the asset table.
    assert d.execute_script("return document.getElementById('root').childElementCount") > 0


def test_fixed_errors_and_argument_errors(app):
    cases = [
        ("apple_sign_in", {}, "Sign in with Apple is only available on macOS."),
        ("asr_select_path", {},
         "invalid args `language` for command `asr_select_path`: "
         "command asr_select_path missing required key language"),
        ("asr_status ", {}, "Command asr_status  not found"),
        ("nope", {}, "Command nope not found"),
        ("set_window_capture_excluded", {"label": "Copilot", "excluded": False}, "window 'Copilot' not found"),
    ]
    for cmd, args, want in cases:
        assert app.invoke(cmd, args) == ("err", want), cmd


def test_builtin_commands_follow_the_grants(app):
    assert app.invoke("plugin:app|version") == ("ok", "1.3.0")
    assert app.invoke("plugin:window|get_all_windows") == ("ok", ["main"])
    status, text = app.invoke("plugin:window|set_title", {"title": "x"})
    assert status == "err" and "not allowed" in text
    status, text = app.invoke("plugin:shell|execute", {"program": "sh"})
    assert status == "err" and "not allowed" in text
    status, text = app.invoke("plugin:global-shortcut|register", {"shortcut": "Ctrl+K"})
    assert status == "err" and "not allowed" in text
    status, monitor = app.invoke("plugin:window|current_monitor")
    assert status == "ok" and monitor["size"] == {"width": 1600, "height": 1000}


def test_unknown_asset_is_a_clear_404(app):
    status, text = app.driver.execute_async_script(
        """
        const done = arguments[0];
        fetch('app://localhost/missing.js').then(async r => done([r.status, await r.text()]),
                                                  e => done([0, String(e)]));
        """)
    assert status == 404
    assert "missing.js" in text
    # Framework lines carry their area tag and the level's full name, like every other line.
    app.wait_for_log("WARN  quorvel_desktop_lib::framework] "
                     "[assets] asset not found: app://localhost/missing.js")


def test_a_long_missing_address_is_logged_short(app):
    path = "x" * (2 * 1024 * 1024)
    status = app.driver.execute_async_script(
        "const [path, done] = arguments;"
        "fetch('app://localhost/' + path).then(r => done(r.status), e => done(String(e)));", path)
    assert status == 404
    url = "app://localhost/" + path
    app.wait_for_log(f"[assets] asset not found: {url[:200]}\u2026 ({len(url)} bytes)\n")
    assert max(len(l) for l in app.log().splitlines()) < 1000


def test_pages_outside_the_application_cannot_call(app):
    d = app.driver
    # The window cannot be taken to a page outside the application...
    d.set_page_load_timeout(3)
    try:
        d.get("about:blank")
    except WebDriverException:  # the refused load never finishes
        pass
    assert d.execute_script("return location.href") == "app://localhost/index.html"
    # ...and a document inside it that is not the application's page (a frame) is refused.
    d.execute_script("document.body.appendChild(document.createElement('iframe')).id = 'frame'")
    d.switch_to.frame(d.find_element("id", "frame"))
    answer = d.execute_async_script(
        """
        const done = arguments[0];
        window.webkit.messageHandlers.qv.postMessage(JSON.stringify({cmd: 'apple_sign_in', args: {}}))
          .then(r => done(JSON.parse(r)), e => done({thrown: String(e)}));
        """)
    assert answer == {"ok": False, "error": "calls are only accepted from the application's own pages"}
