"""Events to every window, and links opened in the system's handler."""
import time
from pathlib import Path

LISTEN = """
const [event, done] = arguments;
window.__got = window.__got || [];
window.addEventListener('qv-native-event', (e) => window.__got.push(e.detail));
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event}).then(done, (e) => done('error: ' + e));
"""


def test_events_reach_every_listening_window(app):
    d = app.driver
    assert app.invoke("open_copilot_window") == ("ok", None)
    app.wait_for(lambda: len(d.window_handles) == 2, what="the overlay's web view")
    main = d.current_window_handle
    copilot = next(h for h in d.window_handles if h != main)
    d.switch_to.window(copilot)
    app.wait_for(lambda: d.execute_script("return document.readyState") == "complete")
    assert d.execute_script("return window.__QV_INTERNALS__.label") == "copilot"
    assert isinstance(d.execute_async_script(LISTEN, "ping"), int)
    d.switch_to.window(main)
    assert isinstance(d.execute_async_script(LISTEN, "ping"), int)
    assert app.invoke("plugin:event|emit", {"event": "ping", "payload": {"n": 1}}) == ("ok", None)
    assert app.invoke("plugin:event|emit", {"event": "other", "payload": 2}) == ("ok", None)
    for handle in (main, copilot):
        d.switch_to.window(handle)
        got = app.wait_for(lambda: d.execute_script("return window.__got"), what="the event")
        assert got == [{"event": "ping", "payload": {"n": 1}}]


def test_external_links_open_in_the_system_handler(start_program, program_env):
    tmp, _ = program_env
    # A stand-in browser: the system's https handler writes what it was given.
    opened = tmp / "opened.txt"
    script = tmp / "fake-browser"
    script.write_text(f"#!/bin/sh\necho \"$1\" >> {opened}\n")
    script.chmod(0o755)
    apps = tmp / "data/applications"
    apps.mkdir(parents=True)
    (apps / "fake-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    (tmp / "config").mkdir(exist_ok=True)
    (tmp / "config/mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
        "x-scheme-handler/http=fake-browser.desktop\n")

    app = start_program()
    d = app.driver
    d.execute_script("""
        let top = 0;
        for (const [id, href, target] of [['ext', 'https://example.com/x', '_blank'],
                                          ['self', 'https://example.com/self', ''],
                                          ['file', 'file:///etc/passwd', '_blank']]) {
          const a = document.createElement('a');
          a.id = id; a.href = href; a.target = target; a.textContent = id;
          a.style.cssText = 'position:fixed;left:10px;z-index:99999;background:#fff;top:' + (top += 30) + 'px';
          document.body.appendChild(a);
        }
    """)
    for id_ in ("ext", "file"):
        d.find_element("id", id_).click()  # the user's own press
    app.wait_for(lambda: opened.exists(), what="the handler to run")
    time.sleep(0.5)
    assert opened.read_text().split() == ["https://example.com/x"]
    assert d.current_url == "app://localhost/index.html"  # the page itself did not navigate
    assert app.invoke("plugin:shell|open", {"path": "file:///etc/passwd"})[0] == "err"
