"""Events to every window, and links opened in the system's handler."""
import time

LISTEN = """
const [event, done] = arguments;
window.__got = window.__got || [];
window.addEventListener('qv-native-event', (e) => window.__got.push(e.detail));
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event}).then(done, (e) => done('error: ' + e));
"""


def test_events_reach_every_listening_window(app):
    d = app.driver
    main, copilot = app.open_overlay()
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
    app.wait_for(lambda: opened.exists() and opened.read_text().strip(), what="the handler to run")
    time.sleep(0.5)
    assert opened.read_text().split() == ["https://example.com/x"]
    assert d.current_url == "app://localhost/index.html"  # the page itself did not navigate
    assert app.invoke("plugin:shell|open", {"path": "file:///etc/passwd"})[0] == "err"


# Calls `asr_status` with an argument object of n keys, through the page's
# bridge or as a message posted straight to the handler, or posts a message
# holding a long text; the answer lands in window.__big.
BIG_CALL = """
const [kind, n, done] = arguments;
window.__big = 'pending';
let answer;
if (kind === 'invoke') {
  const args = {};
  for (let i = 0; i < n; i++) args['k' + i] = 0;
  answer = window.__QV_INTERNALS__.invoke('asr_status', args);
} else {
  let message;
  if (kind === 'post keys') {
    const args = {};
    for (let i = 0; i < n; i++) args['k' + i] = 0;
    message = JSON.stringify({cmd: 'asr_status', args});
  } else {
    message = JSON.stringify({cmd: 'asr_status', args: {pad: '\\u00e9'.repeat(n)}});
  }
  answer = window.webkit.messageHandlers.qv.postMessage(message).then((reply) => {
    const a = JSON.parse(reply);
    if (a.ok) return a.value;
    throw a.error;
  });
}
answer.then((v) => { window.__big = ['ok', v]; }, (e) => { window.__big = ['err', String(e)]; });
done();
"""


def test_oversized_calls_are_refused_while_the_other_window_answers(app):
    d = app.driver
    main, copilot = app.open_overlay()
    too_many = "malformed call: an object holds more than 10000 keys"
    too_long = "malformed call: longer than 1048576 bytes"
    cases = [
        ("invoke", 60_000, too_many),
        ("invoke", 2_000_000, too_long),
        ("post keys", 2_000_000, too_long),
        # Fewer characters than bytes: only the program can tell.
        ("post text", 800_000, too_long),
    ]
    for kind, n, want in cases:
        d.switch_to.window(main)
        d.execute_async_script(BIG_CALL, kind, n)
        d.switch_to.window(copilot)
        status, version = app.invoke("plugin:app|version")
        assert status == "ok" and version, (kind, n)
        d.switch_to.window(main)
        answer = app.wait_for(lambda: (a := d.execute_script("return window.__big")) != "pending" and a,
                              timeout=60, what=f"the answer to {kind} {n}")
        assert answer == ["err", want], (kind, n)
    # Calls of an ordinary size are served as before.
    status, answer = app.invoke("asr_status", {"k" + str(i): 0 for i in range(10_000)})
    assert status == "ok" and "models" in answer
