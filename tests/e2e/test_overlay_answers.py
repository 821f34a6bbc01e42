"""Answers in the live overlay of the real program, from a session service on
loopback: ordinary answers render as Markdown, streamed and whole; answers
that name remote images fetch nothing; and answers that are hard on a
Markdown renderer neither stop nor break the overlay."""
import http.server
import json
import threading
import time

import pytest

from conftest import ROOT
from session_backend import SessionBackend, prepare_overlay

PATHOLOGICAL = json.loads((ROOT / "frontend/src/test/fixtures/pathological-answers.json").read_text())
REALISTIC = json.loads((ROOT / "frontend/src/test/fixtures/realistic-answers.json").read_text())

# Nested past what can be made into elements: shown as typed.
SHOWN_AS_TYPED = {"6,000 block-quote markers", "2,000 block-quote markers", "3,000 nested ordered lists",
                  "2,000 quoted lists"}
MAX_COMBINING_MARKS = 16
DISPLAY_LIMIT = 1_000_000
CUT_NOTE = "The rest was cut: it is too long to show."

# For each answer body from the `first`th on, whether its elements (leaving
# out the overlay's own) and its text without white space are those of the
# renderer's rendering of the whole answer; and any `**`, backtick or `](`
# left in text outside code where the renderer leaves none.
SHAPES = """
const [first, htmls] = arguments;
const shape = (root) => {
  const tags = Array.from(root.querySelectorAll('*'))
    .filter((e) => !Array.from(e.classList).some((c) => c.startsWith('copilot-')))
    .map((e) => e.tagName.toLowerCase());
  return tags.join(' ') + '|' + root.textContent.replace(/\\s/g, '');
};
const bodies = Array.from(document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body')).slice(first);
return htmls.map((html, i) => {
  const b = bodies[i];
  if (!b) return {same: false, literal: null};
  const t = document.createElement('template');
  t.innerHTML = html;
  const want = document.createElement('div');
  want.append(t.content);
  const outside = (root) => {
    const c = root.cloneNode(true);
    c.querySelectorAll('code, .copilot-cursor').forEach((e) => e.remove());
    return c.textContent;
  };
  // Markup left as text that the renderer itself does not leave (as it does an escaped `*`).
  const literal = ['**', '`', '](' ].filter((m) => outside(b).includes(m) && !outside(want).includes(m));
  return {same: !b.querySelector('.copilot-cursor') && shape(b) === shape(want), literal};
});
"""

LAST_ANSWER = """
const answers = document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body');
return answers.length ? answers[answers.length - 1].textContent : null;
"""


@pytest.fixture
def backend():
    b = SessionBackend()
    yield b
    b.close()


class CountingSite:
    """A web server on loopback that counts every request it gets."""

    GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")

    def __init__(self):
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.send_header("Content-Length", str(len(CountingSite.GIF)))
                self.end_headers()
                self.wfile.write(CountingSite.GIF)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


@pytest.fixture
def site():
    s = CountingSite()
    yield s
    s.close()


def open_live_overlay(app, backend):
    """Opens the overlay, points it at `backend` and starts a session in candidate mode."""
    d = app.driver
    prepare_overlay(app, backend)
    # A busy machine may still be laying the page out.
    app.wait_for(lambda: d.find_elements("css selector", "button[title='Start']"), timeout=30,
                 what="the Start button")
    d.find_element("css selector", "button[title='Start']").click()
    assert backend.connected.wait(30), "the overlay did not connect"
    app.wait_for(lambda: d.execute_script(LAST_ANSWER) == "Tell me about yourself.", timeout=30,
                 what="the session to start")


def test_realistic_answers_render_as_markdown_streamed_and_whole(app, backend):
    open_live_overlay(app, backend)
    d = app.driver
    for i, a in enumerate(REALISTIC):
        backend.answer(a["name"], a["text"], f"whole{i}")
    for i, a in enumerate(REALISTIC):
        backend.send({"type": 1, "text": a["name"]})
        for k in range(0, len(a["text"]), 24):
            backend.send({"type": 4, "text": a["text"][k:k + 24], "response_id": f"streamed{i}"})
            time.sleep(0.004)
        backend.send({"type": 3, "text": "", "response_id": f"streamed{i}"})
    htmls = [a["html"] for a in REALISTIC] * 2
    results = []

    def all_rendered():
        results[:] = d.execute_script(SHAPES, 1, htmls)
        return all(r["same"] for r in results)

    try:
        app.wait_for(all_rendered, timeout=90, what="every realistic answer rendered as Markdown")
    finally:
        wrong = [(("whole", "streamed")[i // len(REALISTIC)], REALISTIC[i % len(REALISTIC)]["name"], r["literal"])
                 for i, r in enumerate(results) if not r["same"]]
        assert not wrong, wrong
    assert all(r["literal"] == [] for r in results)


def test_answers_naming_remote_images_fetch_nothing(app, backend, site):
    open_live_overlay(app, backend)
    d = app.driver
    text = "\n".join([
        f"Inline ![a chart]({site.base}/inline.gif) here.",
        "",
        f"By reference ![a diagram][d], <img src=\"{site.base}/raw.gif\"> raw,",
        f"and an address <{site.base}/auto.gif> and a [link]({site.base}/link).",
        "",
        f"[d]: {site.base}/reference.gif",
    ])
    backend.answer("Show me a picture.", text, "img")
    backend.answer("And now?", "Done **here**.", "after")
    app.wait_for(lambda: d.execute_script(LAST_ANSWER) == "Done here.", timeout=30, what="the later answer")
    time.sleep(2)  # room for any fetch the page might have started
    assert site.requests == []
    body = d.execute_script("""
        const all = document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body');
        const b = all[all.length - 2];
        return {images: b.querySelectorAll('img').length, text: b.textContent};
    """)
    assert body["images"] == 0
    assert "a chart" in body["text"] and "a diagram" in body["text"]
    assert f'<img src="{site.base}/raw.gif">' in body["text"]


def test_pathological_answers_leave_the_overlay_answering(app, backend):
    open_live_overlay(app, backend)
    d = app.driver
    for i, case in enumerate(PATHOLOGICAL):
        text = "".join(part * count for part, count in case["parts"])
        backend.answer(case["name"], text, f"p{i}")
    backend.answer("Still there?", "Still **answering**.", "last")
    # A generous deadline for a busy machine: the whole table takes a few
    # seconds; an overlay that parses these answers as they come is stuck on
    # them for minutes.
    app.wait_for(lambda: d.execute_script(LAST_ANSWER) == "Still answering.", timeout=60,
                 what="the answer after the pathological ones")
    bodies = d.execute_script(
        "return Array.from(document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body'), (b) => b.textContent)")
    for i, case in enumerate(PATHOLOGICAL):
        text = "".join(part * count for part, count in case["parts"])
        if case["name"] in SHOWN_AS_TYPED:
            assert bodies[1 + i] == text, case["name"]
        if "combining marks" in case["name"]:
            # A run of marks on one letter is shortened for layout.
            assert bodies[1 + i] == text[:1 + MAX_COMBINING_MARKS], case["name"]
        if len(text) > DISPLAY_LIMIT:
            assert bodies[1 + i] == text[:DISPLAY_LIMIT] + CUT_NOTE, case["name"]
    # The overlay is the live one, not the recovery screen, and its script answers.
    assert d.execute_script("return document.querySelectorAll('.copilot-msg.is-a').length") == \
        len(PATHOLOGICAL) + 2
    assert d.execute_script("return document.querySelector('.copilot-status') !== null")
    assert d.find_element("css selector", "button[title='Pause']").is_displayed()
