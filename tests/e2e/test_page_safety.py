"""What a hostile or careless page can do to the program: malformed and deep
bridge messages, texts that are not UTF-8, links that lead away from the
application, and documents that should not hear the program's events."""
import functools
import http.server
import os
import subprocess
import threading
import time

import pytest
from selenium.common.exceptions import TimeoutException, WebDriverException

FOREIGN = "calls are only accepted from the application's own pages"

# Posts `message` as it is (a string or any other value) to the native handler.
POST_RAW = """
const [message, done] = arguments;
window.webkit.messageHandlers.qv.postMessage(message)
  .then((r) => done(JSON.parse(r)), (e) => done({thrown: String(e)}));
"""


def deep(levels):
    return "[" * levels + "]" * levels


# (message, the error it is answered with). None of them carries the page's key.
HOSTILE = [
    ('{"key":5,"cmd":"plugin:app|version"}', "malformed call: `key` is not a string"),
    ('{"key":null,"cmd":"plugin:app|version"}', "malformed call: `key` is not a string"),
    ('{"key":["a"],"cmd":"plugin:app|version"}', "malformed call: `key` is not a string"),
    ('{"key":{"a":1},"cmd":"plugin:app|version"}', "malformed call: `key` is not a string"),
    ('{"cmd":"plugin:app|version"}', FOREIGN),
    ('{"key":"0123","cmd":"plugin:app|version"}', FOREIGN),
    ("", "malformed call: not valid JSON (at byte 1)"),
    ("{", "malformed call: not valid JSON (at byte 2)"),
    ("[1,2]", "malformed call: not a JSON object"),
    ('"text"', "malformed call: not a JSON object"),
    ('{"cmd":"x","args":{"t":"\\ud800"}}',
     "invalid args `t` for command `x`: a string holds a lone surrogate"),
    ('{"cmd":"x","args":{"d":' + deep(100_000) + "}}",
     "invalid args `d` for command `x`: nested deeper than 128 levels"),
    (deep(100_000), "malformed call: nested deeper than 128 levels"),
    (5, "malformed call: the message is not a string"),
    (None, "malformed call: the message is not a string"),
    ({"key": 5}, "malformed call: the message is not a string"),
]


def still_serves(app):
    assert app.invoke("plugin:app|version") == ("ok", "1.3.0")


def post_all(driver):
    for message, want in HOSTILE:
        answer = driver.execute_async_script(POST_RAW, message)
        assert answer == {"ok": False, "error": want}, (str(message)[:80], answer)


def test_hostile_messages_are_answered_and_the_program_survives(app):
    post_all(app.driver)
    # With the page's own key: arguments the bridge cannot take are argument errors.
    assert app.invoke("set_window_capture_excluded", {"label": "\ud800", "excluded": True}) == (
        "err", "invalid args `label` for command `set_window_capture_excluded`: "
               "a string holds a lone surrogate")
    assert app.invoke("plugin:event|unlisten", {"event": "e", "eventId": 1e300}) == (
        "err", "invalid args `eventId` for command `plugin:event|unlisten`: expected an integer")
    still_serves(app)
    assert app.program_pid() == app.pid


class LoopbackSite:
    """A foreign web site on loopback."""

    def __init__(self, root):
        (root / "frame.html").write_text(
            "<p>foreign</p><script>parent.postMessage('foreign frame ran', '*')</script>")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(root))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/frame.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


@pytest.fixture
def site(tmp_path):
    s = LoopbackSite(tmp_path)
    yield s
    s.close()


def test_frames_in_the_page_get_no_foreign_document_and_no_calls(app, site, system_handler):
    d = app.driver
    d.execute_script("""
        window.__heard = [];
        window.addEventListener('message', (e) => window.__heard.push(e.data));
        for (const [id, src] of [['foreign', arguments[0]], ['blank', '']]) {
          const f = document.createElement('iframe');
          f.id = id;
          if (src) f.src = src;
          document.body.appendChild(f);
        }
    """, site.url)
    time.sleep(1.5)
    # A foreign site does not load inside the application's page, nor is it
    # handed to the system's handler: nobody asked for it.
    assert d.execute_script("return window.__heard") == []
    assert system_handler.opened() == []
    assert "[navigation] refused to leave the application for " + site.url in app.log()
    # Every frame sees the handler; a frame has no key, and what it sends is answered.
    d.switch_to.frame(d.find_element("id", "blank"))
    assert d.execute_script("return typeof window.__QV_INTERNALS__") == "undefined"
    post_all(d)
    answer = d.execute_async_script(POST_RAW, '{"cmd":"plugin:app|version","args":{}}')
    assert answer == {"ok": False, "error": FOREIGN}
    d.switch_to.default_content()
    still_serves(app)


LINKS = """
const [hrefs] = arguments;
for (const [i, href] of hrefs.entries()) {
  const a = document.createElement('a');
  a.id = 'link' + i; a.href = href; a.textContent = 'link ' + i;
  a.style.cssText = 'position:fixed;left:10px;z-index:99999;background:#fff;top:' + (10 + 30 * i) + 'px';
  document.body.appendChild(a);
}
"""


def check_links_leave_for_the_system(app, system_handler, page):
    d = app.driver
    hrefs = ["mailto:support@example.com", "https://example.com/answer", "tel:+4930123"]
    before = len(system_handler.opened())
    d.execute_script(LINKS, hrefs)
    for i in range(len(hrefs)):
        d.find_element("id", f"link{i}").click()  # a real press, as the user's
    app.wait_for(lambda: len(system_handler.opened()) == before + 3, what="the system's handler")
    assert system_handler.opened()[before:] == hrefs
    # Script redirects and a driver's navigation are refused: nobody asked for them.
    d.execute_script("location.href = 'https://example.com/script'")
    d.execute_script("location.href = 'about:blank'")
    d.set_page_load_timeout(3)
    try:
        d.get("https://example.com/driver")
    except (TimeoutException, WebDriverException):
        pass
    time.sleep(1)
    assert len(system_handler.opened()) == before + 3
    # The window keeps its page, its state and its bridge.
    assert d.execute_script("return location.href") == page
    assert d.execute_script("return document.getElementById('link0') !== null")
    still_serves(app)


def test_link_clicks_open_the_system_handler_and_both_windows_stay(app, system_handler):
    d = app.driver
    check_links_leave_for_the_system(app, system_handler, "app://localhost/index.html")
    app.open_overlay()
    assert d.execute_script("return window.__QV_INTERNALS__.label") == "copilot"
    check_links_leave_for_the_system(app, system_handler, "app://localhost/index.html")


SCRIPT_CLICKS = """
const [hrefs] = arguments;
for (let round = 0; round < 10; round++) {
  hrefs.forEach((href, i) => {
    const a = document.getElementById('link' + i);
    if (round % 2) a.click();
    else a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  });
}
"""


def test_only_the_users_own_click_hands_an_address_to_the_system(app, system_handler):
    d = app.driver
    hrefs = ["https://example.com/blank", "https://example.com/self", "mailto:support@example.com"]
    d.execute_script(LINKS, hrefs)
    d.execute_script("document.getElementById('link0').target = '_blank'")
    # Thirty clicks that a script makes: none reaches the system. (WebKit itself
    # blocks the new windows; the window's policy refuses the other links.)
    d.execute_script(SCRIPT_CLICKS, hrefs)
    refused = "[navigation] refused to leave the application for "
    app.wait_for(lambda: all(app.log().count(refused + h) == 10 for h in hrefs[1:]), timeout=60,
                 what="every script click refused")
    still_serves(app)  # a round trip behind anything the clicks asked of the program
    assert system_handler.opened() == []
    # The user's own click on each link opens it once.
    for i in range(len(hrefs)):
        d.find_element("id", f"link{i}").click()
    app.wait_for(lambda: len(system_handler.opened()) >= 3, what="the system's handler")
    assert sorted(system_handler.opened()) == sorted(hrefs)
    assert d.execute_script("return location.href") == "app://localhost/index.html"
    assert len(d.window_handles) == 1
    still_serves(app)


LISTEN = """
const [event, done] = arguments;
window.__got = [];
window.addEventListener('qv-native-event', (e) => window.__got.push(e.detail));
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event}).then(done, (e) => done('error: ' + e));
"""


def test_a_new_document_hears_nothing_its_predecessor_listened_to(app):
    d = app.driver
    assert isinstance(d.execute_async_script(LISTEN, "audio-pcm"), int)
    assert app.invoke("plugin:event|emit", {"event": "audio-pcm", "payload": 1}) == ("ok", None)
    app.wait_for(lambda: d.execute_script("return window.__got.length") == 1, what="the event")
    # The window's next document (here a reload) did not ask for the event.
    d.execute_script("window.__old = true; location.reload()")
    app.wait_for(lambda: d.execute_script(
        "return !window.__old && document.readyState === 'complete'"), what="the new document")
    d.execute_script("""
        window.__got = [];
        window.addEventListener('qv-native-event', (e) => window.__got.push(e.detail));
    """)
    for _ in range(3):
        assert app.invoke("plugin:event|emit", {"event": "audio-pcm", "payload": 2}) == ("ok", None)
    assert app.invoke("plugin:event|emit", {"event": "check", "payload": 3}) == ("ok", None)
    time.sleep(1)
    assert d.execute_script("return window.__got") == []
    # Once it listens itself, it hears.
    status, _ = app.invoke("plugin:event|listen", {"event": "audio-pcm"})
    assert status == "ok"
    assert app.invoke("plugin:event|emit", {"event": "audio-pcm", "payload": 4}) == ("ok", None)
    app.wait_for(lambda: d.execute_script("return window.__got") ==
                 [{"event": "audio-pcm", "payload": 4}], what="the event")


FFFD = "\ufffd"


@pytest.fixture
def latin1_locale(tmp_path):
    """de_DE in ISO-8859-1, compiled into a private folder (LOCPATH)."""
    out = tmp_path / "locales"
    out.mkdir()
    subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1", str(out / "de_DE.ISO-8859-1")],
                   check=True, capture_output=True)
    return out


def test_system_error_texts_in_a_latin1_locale_reach_the_page(start_program, latin1_locale):
    app = start_program(LOCPATH=str(latin1_locale), LC_ALL="de_DE.ISO-8859-1", LANG="de_DE.ISO-8859-1")
    assert app.invoke("set_window_capture_excluded", {"label": "main", "excluded": True}) == (
        "err", f"SetWindowDisplayAffinity: Die Operation wird nicht unterst{FFFD}tzt")
    still_serves(app)


def test_a_data_folder_named_in_another_encoding_reaches_the_page(start_program, program_env):
    tmp, _ = program_env
    data = os.path.join(os.fsencode(tmp), b"daten-\xe4")
    # The model store cannot be made (a file stands in its place), so the
    # failure names a path that is not UTF-8.
    store = os.path.join(data, b"com.quorvel.desktop", b"asr-models")
    os.makedirs(os.path.dirname(store))
    open(store, "wb").close()
    app = start_program(XDG_DATA_HOME=os.fsdecode(data))
    status, text = app.invoke("asr_download_model", {"language": "en"})
    assert status == "err"
    assert text == f"create parent dir {tmp}/daten-{FFFD}/com.quorvel.desktop/asr-models"
    still_serves(app)


COLLECT_PCM = """
const [listen, done] = arguments;
window.__pcm = 0;
window.addEventListener('qv-native-event', (e) => { if (e.detail.event === 'audio-pcm') window.__pcm++; });
if (!listen) return done(true);
window.__QV_INTERNALS__.invoke('plugin:event|listen', {event: 'audio-pcm'}).then(() => done(true), (e) => done('error: ' + e));
"""


def test_live_audio_never_reaches_a_document_that_did_not_ask_for_it(app, program_env):
    tmp, _ = program_env
    d = app.driver
    tone = tmp / "tone.wav"
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", str(tone), "synth", "30", "sine", "440",
                    "vol", "0.3"], check=True)
    # The capture thread emits while the UI thread swaps documents: a busy machine
    # widens the gap between the two.
    busy = [subprocess.Popen(["python3", "-c", "while True: pass"]) for _ in range(os.cpu_count() or 8)]
    player = subprocess.Popen(["paplay", str(tone)])
    try:
        assert d.execute_async_script(COLLECT_PCM, True) is True
        assert app.invoke("start_audio_capture", {"source": "system"}) == ("ok", None)
        app.wait_for(lambda: d.execute_script("return window.__pcm") >= 3, what="audio blocks")
        for round_ in range(4):
            d.execute_script("window.__old = true; location.reload()")
            app.wait_for(lambda: d.execute_script(
                "return !window.__old && document.readyState === 'complete'"), what="the new document")
            assert d.execute_async_script(COLLECT_PCM, False) is True
            time.sleep(0.8)
            assert d.execute_script("return window.__pcm") == 0, f"round {round_}"
        assert d.execute_async_script(COLLECT_PCM, True) is True
        app.wait_for(lambda: d.execute_script("return window.__pcm") >= 3, what="audio blocks")
        assert app.invoke("stop_audio_capture") == ("ok", None)
    finally:
        player.kill()
        for p in busy:
            p.kill()
        for p in [player, *busy]:
            p.wait()
