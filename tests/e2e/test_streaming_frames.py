"""What the live overlay of the real program shows in every frame while
answers stream as the session service streams them (40 characters every
15 ms): formatting once shown never turns back into raw Markdown, on a quiet
machine and with every core busy; a block that is slow to parse holds back
no newer answer; and a question past the display limit leaves the page
answering."""
import json
import os
import threading
import time

import pytest

from busy import busy_cores
from conftest import ROOT
from session_backend import (ANSWERS_SHOWN, FRAME_SAMPLER, SessionBackend, by_kind, describe_loss,
                             formatting_losses, raw_frames)
from test_overlay_answers import CUT_NOTE, DISPLAY_LIMIT, open_live_overlay

FIXTURES = ROOT / "frontend/src/test/fixtures"
ANSWERS = (json.loads((FIXTURES / "realistic-answers.json").read_text())
           + json.loads((FIXTURES / "streamed-answers.json").read_text()))
CHUNK = 40
EVERY_S = 0.015
# With every core busy, the largest answers only (the run stays short): the
# long list after a code fence, the late link definitions and the largest
# realistic ones.
BUSY = sorted(ANSWERS, key=lambda a: len(a["text"]), reverse=True)[:7]
# The spinning processes end on their own after this, should the run be killed.
BUSY_S = 300
ORDINARY = "I would use a **hash map** here: *constant* time lookups, and `put` stays cheap."


@pytest.fixture
def backend():
    b = SessionBackend()
    yield b
    b.close()


def stream_each(app, backend, answers, tag):
    """Streams the answers one after another, each once the one before has
    ended and shows all its formatting, and records every frame of each:
    [(answer, recording, whether it ended showing all its formatting)]."""
    d = app.driver
    d.execute_script(FRAME_SAMPLER)
    out = []
    for i, a in enumerate(answers):
        if sum(not settled for _, _, settled in out) >= 3:
            break  # enough to tell; the rest would only wait for the same
        d.execute_script("window.__qvFrames.start(arguments[0], arguments[1])", d.execute_script(ANSWERS_SHOWN),
                         a["html"])
        backend.answer(a["name"], a["text"], f"{tag}{i}", chunk=CHUNK, every=EVERY_S)
        try:
            app.wait_for(lambda: d.execute_script("return window.__qvFrames.settled()"), timeout=60,
                         what=f"{a['name']!r} to end showing all its formatting")
            settled = True
        except AssertionError:
            settled = False
        # A few frames more: the look after the end counts as well.
        n = d.execute_script("return window.__qvFrames.rows.length")
        app.wait_for(lambda: d.execute_script("return window.__qvFrames.rows.length") >= n + 5, timeout=30,
                     what="more frames")
        out.append((a, d.execute_script("return window.__qvFrames.stop()"), settled))
    return out


@pytest.mark.parametrize("load", ["quiet", "busy"])
def test_formatting_once_shown_stays_while_answers_stream(app, backend, load):
    open_live_overlay(app, backend)
    if load == "quiet":
        results = stream_each(app, backend, ANSWERS, "quiet")
    else:
        with busy_cores(BUSY_S):
            results = stream_each(app, backend, BUSY, "busy")
    # Text not yet parsed may show plain while the machine has no core to
    # spare for the parsing: raw markup before the arriving part counts only
    # where the run left cores idle (the system's load below its cores).
    quiet = load == "quiet" and os.getloadavg()[0] < (os.cpu_count() or 1)
    problems, answers_lost, frames_lost, frames, raw_seen = [], 0, 0, 0, 0
    for a, rec, settled in results:
        rows = rec["rows"]
        shown = [r for r in rows if r[1] is not None]
        assert shown, f"{a['name']!r} never showed"
        frames += len(shown)
        losses = formatting_losses(rows)
        answers_lost += bool(losses)
        frames_lost += sum(x["frames"] for x in losses)
        problems += [describe_loss(a["name"], x) for x in losses]
        if not settled:
            problems.append(f"{a['name']!r} ended showing {by_kind(shown[-1][1])} of the whole answer's "
                            f"{rec['want']} formatted elements")
        raw = raw_frames(rows)
        raw_seen += len(raw)
        if quiet:
            if raw:
                i, at, marks, around = raw[0]
                problems.append(f"{a['name']!r}: {len(raw)} frames showed raw {' '.join(marks)} before the part "
                                f"still arriving, first frame {i} ({at:.0f} ms after it first showed): {around!r}")
    summary = (f"{load}: {answers_lost} of {len(results)} answers lost formatting, in {frames_lost} of "
               f"{frames} frames; raw markup before the arriving part in {raw_seen} frames"
               + ("" if quiet or load == "busy" else " (not counted: every core was busy)"))
    print(summary)
    assert not problems, summary + "\n" + "\n".join(problems)


# Marks, in animation frames, when the answer after the slow one first shows
# and first shows formatted, and when the slow one ends.
SLOW_WATCH = r"""
const [slow] = arguments;
const w = (window.__qvSlow = { arrived: null, formatted: null, ended: null });
const tick = (now) => {
  const bodies = document.querySelectorAll(".copilot-msg.is-a .copilot-msg-body");
  const [b, newer] = [bodies[slow], bodies[slow + 1]];
  if (newer && w.arrived === null) w.arrived = now;
  if (newer && w.formatted === null && newer.querySelector("strong") && newer.querySelector("em")) w.formatted = now;
  if (b && w.ended === null && !b.querySelector(".copilot-cursor")) w.ended = now;
  if (w.formatted === null || w.ended === null) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def test_a_slow_block_holds_back_no_newer_answer(app, backend):
    open_live_overlay(app, backend)
    d = app.driver
    d.execute_script(SLOW_WATCH, d.execute_script(ANSWERS_SHOWN))
    slow = "*a" * 15_000  # 750 chunks: about 11 s
    streaming = threading.Thread(target=backend.answer, args=("Slow?", slow, "slow"),
                                 kwargs={"chunk": CHUNK, "every": EVERY_S})
    streaming.start()
    try:
        time.sleep(5)  # when the newer answer comes, not a bound on anything
        backend.answer("And this one?", ORDINARY, "newer")
    finally:
        streaming.join()
    w = app.wait_for(lambda: d.execute_script("const w = window.__qvSlow; return w.ended !== null && w"),
                     timeout=120, what="the slow answer to end")
    try:
        w = app.wait_for(lambda: d.execute_script("const w = window.__qvSlow; return w.formatted !== null && w"),
                         timeout=60, what="the newer answer to show formatted")
    except AssertionError:
        pass

    def at(k):
        return "never" if w[k] is None else f"{w[k]:.0f}"

    times = f"the newer answer first showed at {at('arrived')} and formatted at {at('formatted')}, the slow " \
            f"one ended at {at('ended')} (page ms)"
    print(times)
    assert w["arrived"] is not None and w["formatted"] is not None and w["formatted"] < w["ended"], (
        "the newer answer did not show formatted before the slow one ended: " + times)


# The longest gap between animation frames from now on.
FRAME_GAPS = r"""
const g = (window.__qvGaps = { longest: 0 });
let last = performance.now();
const tick = (now) => {
  g.longest = Math.max(g.longest, now - last);
  last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# The long question's body: characters shown outside the cut note, its first
# and last hundred, and the note.
LONG_QUESTION = r"""
const [at] = arguments;
const q = document.querySelectorAll(".copilot-msg.is-q:not(.is-partial) .copilot-msg-body")[at];
const note = q.querySelector(".copilot-cut-note");
const text = q.textContent.slice(0, q.textContent.length - (note ? note.textContent.length : 0));
return { shown: text.length, head: text.slice(0, 100), tail: text.slice(-100), note: note && note.textContent };
"""


def test_a_question_past_the_display_limit_leaves_the_page_answering(app, backend):
    open_live_overlay(app, backend)
    d = app.driver
    at = d.execute_script("return document.querySelectorAll('.copilot-msg.is-q:not(.is-partial)').length")
    line = "Could you walk me through how you would design the service end to end? "
    question = (line * (DISPLAY_LIMIT // len(line) + 2))[:DISPLAY_LIMIT + 1_000]
    d.execute_script(FRAME_GAPS)
    backend.send({"type": 1, "text": question})
    backend.answer("And then?", ORDINARY, "after")

    def answered():
        return d.execute_script("""
            const all = document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body');
            const b = all[all.length - 1];
            return !b.querySelector('.copilot-cursor') && !!b.querySelector('strong') && !!b.querySelector('em')
              && b.textContent.includes('hash map');
        """)

    app.wait_for(answered, timeout=120, what="the answer after the long question, formatted")
    print(f"longest gap between frames: {d.execute_script('return window.__qvGaps.longest'):.0f} ms")
    assert d.execute_script(LONG_QUESTION, at) == {
        "shown": DISPLAY_LIMIT, "head": question[:100], "tail": question[DISPLAY_LIMIT - 100:DISPLAY_LIMIT],
        "note": CUT_NOTE}
