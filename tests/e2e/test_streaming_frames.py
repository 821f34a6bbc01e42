"""What the live overlay of the real program shows in every frame while
answers stream as the session service streams them (40 characters every
15 ms), without load of the test's own and with every core busy: formatting
once shown never turns back into raw Markdown and list numbers only go up; a
newer answer shows formatted while a block that is slow to parse still
streams; and a question past the display limit shows whole up to it while
the page goes on answering. Only what holds on any machine is asserted: how
soon and how smoothly are figures of `make bench` (scripts/bench-live.py)."""
import contextlib
import json
import threading
import time

import pytest

from busy import busy_cores
from conftest import ROOT
from session_backend import (ANSWERS_SHOWN, FRAME_SAMPLER, SessionBackend, by_kind, describe_loss,
                             formatting_losses, number_drops)
from test_overlay_answers import CUT_NOTE, DISPLAY_LIMIT, open_live_overlay

FIXTURES = ROOT / "frontend/src/test/fixtures"
STREAMED = json.loads((FIXTURES / "streamed-answers.json").read_text())
ANSWERS = json.loads((FIXTURES / "realistic-answers.json").read_text()) + STREAMED
# Numbered lists: one that cannot be cut into groups of items, and a long tight one.
LISTS = [a for a in STREAMED if a["name"] in (
    "a 14.5 KB numbered list with blank lines between some items and sub-items under some",
    "an 80-item numbered list")]
DEFINITIONS = next(a for a in STREAMED if a["name"] == "600 link reference definitions and 120 linked paragraphs")
CHUNK = 40
EVERY_S = 0.015
# With every core busy, the largest answers only (the run stays short): the
# long lists with links and the largest realistic ones. The numbered lists
# have a test of their own; the 600 link definitions, whose look takes long
# to come on a busy machine, stream quiet only.
BUSY = [a for a in sorted(ANSWERS, key=lambda a: len(a["text"]), reverse=True)
        if a not in LISTS and a is not DEFINITIONS][:7]
# The spinning processes end on their own after this, should the run be killed.
BUSY_S = 300
# The longest an answer may take after its end to show all its formatting:
# on a machine with every core busy, the largest take a minute or more.
SETTLE_S = 300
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
            app.wait_for(lambda: d.execute_script("return window.__qvFrames.settled()"), timeout=SETTLE_S,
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


def frame_problems(results):
    """What the recorded answers showed that they never may, in any frame:
    fewer formatted elements than an earlier frame, a list number at or below
    an earlier one of its list, or an end without all the whole answer's
    formatting. Returns (problems, answers that lost formatting, frames that
    lost it, frames)."""
    problems, answers_lost, frames_lost, frames = [], 0, 0, 0
    for a, rec, settled in results:
        rows = rec["rows"]
        shown = [r for r in rows if r[1] is not None]
        assert shown, f"{a['name']!r} never showed"
        assert rec["wholeDrop"] is None, f"{a['name']!r}: its own rendering numbers a list backwards"
        frames += len(shown)
        losses = formatting_losses(rows)
        answers_lost += bool(losses)
        frames_lost += sum(x["frames"] for x in losses)
        problems += [describe_loss(a["name"], x) for x in losses]
        drops = number_drops(rows)
        if drops:
            i, at, number, earlier = drops[0]
            problems.append(f"{a['name']!r}: {len(drops)} frames showed a list number at or below an earlier one, "
                            f"first frame {i} ({at:.0f} ms after it first showed): {number} after {earlier}")
        if not settled:
            problems.append(f"{a['name']!r} ended showing {by_kind(shown[-1][1])} of the whole answer's "
                            f"{rec['want']} formatted elements")
    return problems, answers_lost, frames_lost, frames


# "quiet": no load of the test's own (the machine may be busy all the same);
# "busy": a spinning process on every core as well.
@pytest.mark.parametrize("load", ["quiet", "busy"])
def test_formatting_once_shown_stays_while_answers_stream(app, backend, load):
    open_live_overlay(app, backend)
    with busy_cores(BUSY_S) if load == "busy" else contextlib.nullcontext():
        results = stream_each(app, backend, ANSWERS if load == "quiet" else BUSY, load)
    problems, answers_lost, frames_lost, frames = frame_problems(results)
    summary = (f"{load}: {answers_lost} of {len(results)} answers lost formatting, in {frames_lost} of "
               f"{frames} frames")
    print(summary)
    assert not problems, summary + "\n" + "\n".join(problems)


@pytest.mark.parametrize("load", ["quiet", "busy"])
def test_list_numbers_only_go_up_while_lists_stream(app, backend, load):
    open_live_overlay(app, backend)
    with busy_cores(BUSY_S) if load == "busy" else contextlib.nullcontext():
        results = stream_each(app, backend, LISTS, f"list-{load}")
    problems, _, _, frames = frame_problems(results)
    print(f"{load}: {frames} frames of {len(results)} lists")
    assert not problems, "\n".join(problems)


# Marks, in animation frames, when the answer after the slow one first shows,
# when it first shows whole and formatted, and when the slow one ends.
SLOW_WATCH = r"""
const [slow] = arguments;
const w = (window.__qvSlow = { arrived: null, formatted: null, ended: null });
const text = (e, s) => { const x = e.querySelector(s); return x && x.textContent; };
const tick = (now) => {
  const bodies = document.querySelectorAll(".copilot-msg.is-a .copilot-msg-body");
  const [b, newer] = [bodies[slow], bodies[slow + 1]];
  if (newer && w.arrived === null) w.arrived = now;
  if (newer && w.formatted === null && !newer.querySelector(".copilot-cursor") && text(newer, "strong") === "hash map"
      && text(newer, "em") === "constant" && text(newer, "code") === "put") w.formatted = now;
  if (b && w.ended === null && !b.querySelector(".copilot-cursor")) w.ended = now;
  if (w.formatted === null || w.ended === null) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""
# A block that is slow to parse: one paragraph of "*a" pieces, streamed until
# the newer answer shows formatted, or for this long at most.
SLOW_PIECE = "*a" * (CHUNK // 2)
SLOW_FOR_AT_MOST_S = 90
# How much of the slow block the page shows before the newer answer comes.
SLOW_SHOWN_FIRST = 4_000


def test_a_newer_answer_shows_formatted_while_a_slow_block_streams(app, backend):
    open_live_overlay(app, backend)
    d = app.driver
    slow_at = d.execute_script(ANSWERS_SHOWN)
    d.execute_script(SLOW_WATCH, slow_at)
    newer_formatted = threading.Event()

    def stream_slow():
        backend.send({"type": 1, "text": "Slow?"})
        t0 = time.monotonic()
        k = 0
        while not newer_formatted.is_set() and time.monotonic() - t0 < SLOW_FOR_AT_MOST_S:
            time.sleep(max(0.0, t0 + k * EVERY_S - time.monotonic()))
            backend.send({"type": 4, "text": SLOW_PIECE, "response_id": "slow"})
            k += 1
        backend.send({"type": 3, "text": "", "response_id": "slow"})

    streaming = threading.Thread(target=stream_slow)
    streaming.start()
    try:
        app.wait_for(lambda: d.execute_script(
            "const b = document.querySelectorAll('.copilot-msg.is-a .copilot-msg-body')[arguments[0]];"
            "return !!b && b.textContent.length >= arguments[1]", slow_at, SLOW_SHOWN_FIRST),
            timeout=60, what="the slow block on the page")
        backend.answer("And this one?", ORDINARY, "newer")
        app.wait_for(lambda: d.execute_script("return window.__qvSlow.formatted !== null"),
                     timeout=SLOW_FOR_AT_MOST_S + 30, what="the newer answer to show formatted")
    finally:
        newer_formatted.set()
        streaming.join()
    w = app.wait_for(lambda: d.execute_script("const w = window.__qvSlow; return w.ended !== null && w"),
                     timeout=120, what="the slow answer to end")
    # The slow block streamed on until the newer answer showed formatted (or
    # for its longest): formatted first means it did not wait for the slow one.
    assert w["arrived"] <= w["formatted"] < w["ended"], w


# The long question's body: whether its text outside the cut note is
# `line` repeated, up to the display limit, and the note.
LONG_QUESTION = r"""
const [at, line, limit] = arguments;
const q = document.querySelectorAll(".copilot-msg.is-q:not(.is-partial) .copilot-msg-body")[at];
const note = q.querySelector(".copilot-cut-note");
const text = q.textContent.slice(0, q.textContent.length - (note ? note.textContent.length : 0));
const want = line.repeat(Math.ceil(limit / line.length)).slice(0, limit);
return { shown: text.length, whole: text === want, note: note && note.textContent };
"""

# The same question in Latin and in Chinese letters (one UTF-16 unit each, so
# the cut falls at the limit in both).
LONG_LINES = {
    "latin": "Could you walk me through how you would design the service end to end? ",
    "chinese": "你能从头到尾讲一下你会如何设计这个服务吗？每一层怎么扩展，出了故障怎么办？",
}


@pytest.mark.parametrize("script", list(LONG_LINES))
def test_a_question_past_the_display_limit_shows_whole_up_to_it_and_the_page_answers(app, backend, script):
    open_live_overlay(app, backend)
    d = app.driver
    at = d.execute_script("return document.querySelectorAll('.copilot-msg.is-q:not(.is-partial)').length")
    line = LONG_LINES[script]
    question = (line * (DISPLAY_LIMIT // len(line) + 2))[:DISPLAY_LIMIT + 1_000]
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
    assert d.execute_script(LONG_QUESTION, at, line, DISPLAY_LIMIT) == {
        "shown": DISPLAY_LIMIT, "whole": True, "note": CUT_NOTE}
