#!/usr/bin/env python3
"""Figures of the live overlay in the real program (run under scripts/test-env.sh).

The release build (native/build, with frontend/dist embedded) runs under
WebKitWebDriver as the end-to-end tests drive it, with Mesa's software
renderer asked for, so the program finds no GPU and WebKit draws with the
hardware-acceleration policy "never" (as on a machine without a GPU). The
overlay's session socket goes to a local backend on 127.0.0.1 that this script
plays: it speaks the development backend's protocol and streams answers in
15 ms chunks, as the development backend does. The page's socket address is
the release build's; the script points the page's WebSocket at the local
backend before Start.

Printed, with the load average at start and end:
  a. CPU (% of one core) and wakeups of the program's process tree (program,
     WebKit web and network processes), 30 s listening in silence, then 30 s
     paused; and 10 s listening with 60 answers on screen.
  b. updates per second and the longest frame while an answer streams with 0,
     30 and 60 earlier answers on screen, and for one 30,000-character answer
     (measured in the page: frames of requestAnimationFrame in which the list
     changed, and the longest gap between frames).
  c. the render time of each answer of
     frontend/src/test/fixtures/pathological-answers.json and of one 5 MB
     and one 50 MB answer (the longest frame, i.e. the longest the page's
     main thread was held, and the time until the answer was shown); then
     the table's new shapes streamed in 200 chunks.
  d. wakeups per second of the capture path (the threads that capture starts
     and stops, libpulse's among them) while listening, and the delay from a
     click played into the default sink to the "audio-pcm" block that carries
     it, as the page's listener sees it.
  e. memory of the web processes before and after 100 answers.
  r. each answer of frontend/src/test/fixtures/realistic-answers.json, whole
     and streamed: the worst main-thread block (longest frame) and time until
     shown, and how many rendered as the renderer renders them.
  f. formatting while answers stream: each answer of realistic-answers.json
     and streamed-answers.json (those of l aside) in 40-character chunks
     15 ms apart, every frame sampled, on a quiet machine and with every core
     busy: the answers and frames that showed fewer formatted elements than
     an earlier frame of the same answer (must be none), the longest such
     loss, the frames that showed raw Markdown before the part still
     arriving, and the frames that showed a list number at or below an
     earlier number of its list (must be none).
  p. at a model's pace: each answer of realistic-answers.json in 40-character
     chunks 100 ms apart on a quiet machine, every frame sampled: the share of
     frames that showed complete markup (**..**, `..`, [..](..)) as text
     before the last 40 characters shown (goal: at most 1 %), and the share
     of frames in which the answer was shorter than in the frame before
     (goal: at most 0.5 %). Shorter counts the letters and digits shown,
     leaving out what only Markdown's syntax shows while it is text (link
     destinations, reference definitions, fence lines, list numbers), so
     that markup turning into formatting (`**bold**` becoming bold) is not
     counted; the tail of an answer jumping back is.
  l. long answers of streamed-answers.json in 40-character chunks 15 ms
     apart, quiet and with every core busy: a 14.5 KB numbered list that
     cannot be cut into groups (blank lines between only some items,
     sub-items under some), an 80-item numbered list, and 600 link reference
     definitions with 120 linked paragraphs (30 KB): the frames with a list
     number at or below an earlier one (must be none), the frames that lost
     formatting (must be none), and the time from the last chunk's arrival to
     the answer's final look (goals on a quiet machine: the lists 0.5 s, the
     definitions 1.5 s).
  s. an ordinary answer sent 5 s into a block that is slow to parse
     ("*a" x 15,000, streamed in 40-character chunks): its time to formatted.
  q. a question past the 1,000,000-character display limit in Latin,
     Chinese, Arabic and emoji letters: the main-thread block (longest frame;
     goal: at most 200 ms) and the time until the answer after it shows.

Sections f, p, l, s and q print the load average they ran at; the run
prints it at its start and end.

Arguments, when given, pick the sections to run (a and d run together), for
example `bench-live.py b c` or `bench-live.py f p l`; without any, all run.
"""
import contextlib
import ctypes
import json
import math
import os
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/e2e"))

from conftest import PROGRAM, Program, work_folder  # noqa: E402
from desktop import wait_for_app_page  # noqa: E402
from busy import busy_cores  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from session_backend import (ANSWERS_SHOWN, FRAME_SAMPLER, LAST_CHARS, accept_upgrade,  # noqa: E402
                             complete_raw_frames, formatting_losses, frame, number_drops, raw_frames,
                             shorter_frames)

DIST = ROOT / "frontend/dist"
PATHOLOGICAL = ROOT / "frontend/src/test/fixtures/pathological-answers.json"
REALISTIC = ROOT / "frontend/src/test/fixtures/realistic-answers.json"
STREAMED_ANSWERS = ROOT / "frontend/src/test/fixtures/streamed-answers.json"
# Shapes of the table that are also streamed.
STREAMED = ("7,800 setext headings in one block", "10,000 tiny blocks", "6,000 headings between blank lines",
            "7,800 headings without blank lines", "7,800 thematic breaks without blank lines",
            "30,000 combining marks on one letter")
NO_GPU_LINE = "no GPU found: web content is drawn without hardware acceleration"
CHUNK_S = 0.015  # the development backend's pace
LISTEN_S = 30
CROWDED_LISTEN_S = 10
CLICKS = 20
STREAM_CHUNK = 40  # characters of one chunk in (f), (s) and (q)
BUSY_S = 600  # the longest the spinning processes of (f) run, should the script be killed
SLOW_BLOCK = "*a" * 15_000
NEWER_AFTER_S = 5.0
PACE_S = 0.1  # a model's pace in (p): 40 characters every 100 ms
# The longest the sampled sections wait for an answer's final look after its end.
SETTLE_S = 120
# The answers of (l), with the goal for their time to the final look on a quiet machine (s).
LONG_ANSWERS = (("a 14.5 KB numbered list with blank lines between some items and sub-items under some", 0.5),
                ("an 80-item numbered list", 0.5),
                ("600 link reference definitions and 120 linked paragraphs", 1.5))
# The question of (q) in four scripts: Latin, Chinese, Arabic, and emoji (with
# skin tones and flags: several code points to a character).
LONG_QUESTION_LINES = {
    "Latin": "Could you walk me through how you would design the service end to end? ",
    "Chinese": "你能从头到尾讲一下你会如何设计这个服务吗？每一层怎么扩展，出了故障怎么办？",
    "Arabic": "هل يمكنك أن تشرح لي كيف ستصمم هذه الخدمة من البداية إلى النهاية؟ ",
    "emoji": "😀👍🏽🚀🇩🇪👩‍💻🎉 ",
}
ORDINARY = "I would use a **hash map** here: *constant* time lookups, and `put` stays cheap."
ORDINARY_HTML = ("<p>I would use a <strong>hash map</strong> here: <em>constant</em> time lookups, and "
                 "<code>put</code> stays cheap.</p>")
HZ = os.sysconf("SC_CLK_TCK")


# ---- a local backend speaking the session socket's protocol ----

class Session:
    """One accepted session socket: answers config, ping and stop as the
    development backend does, counts audio frames, and sends what it is told."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()
        self.configured = threading.Event()
        self.closed = threading.Event()
        self.audio_frames = 0

    def send_frame(self, opcode, payload: bytes):
        with self.lock:
            try:
                self.conn.sendall(frame(opcode, payload))
            except OSError:
                self.closed.set()

    def send(self, msg):
        self.send_frame(0x1, json.dumps(msg).encode())

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            part = self.conn.recv(n - len(buf))
            if not part:
                raise ConnectionError("closed")
            buf += part
        return buf

    def serve(self):
        try:
            while True:
                b0, b1 = self._exact(2)
                opcode, n = b0 & 0x0F, b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._exact(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._exact(8))[0]
                key = self._exact(4) if b1 & 0x80 else b"\0\0\0\0"
                data = self._exact(n)
                if opcode == 0x2:
                    self.audio_frames += 1
                elif opcode == 0x1:
                    mask = (key * (n // 4 + 1))[:n]
                    text = (int.from_bytes(data, "little") ^ int.from_bytes(mask, "little")).to_bytes(n, "little")
                    self._on_text(text)
                elif opcode == 0x8:
                    self.send_frame(0x8, struct.pack("!H", 1000))
                    break
                elif opcode == 0x9:
                    self.send_frame(0xA, data)
        except (ConnectionError, OSError):
            pass
        finally:
            self.closed.set()
            self.conn.close()

    def _on_text(self, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if msg.get("type") == "config":
            self.send({"type": 2, "text": f"Session ready: interviewer mode, {msg.get('language') or 'en'}"})
            self.configured.set()
        elif msg.get("type") == "ping":
            self.send({"type": "pong"})
        elif msg.get("type") == "stop":
            self.send_frame(0x8, struct.pack("!H", 1000) + b"stopped")

    def stream(self, pieces, response_id, question=None, every=CHUNK_S):
        """A question, then the answer in chunks every `every` seconds (15 ms, the
        development backend's pace, unless told), then the whole answer."""
        if question is not None:
            self.send({"type": 1, "text": question})
        t0 = time.monotonic()
        for i, piece in enumerate(pieces):
            time.sleep(max(0.0, t0 + (i + 1) * every - time.monotonic()))
            self.send({"type": 4, "text": piece, "response_id": response_id})
        self.send({"type": 3, "text": "".join(pieces), "response_id": response_id})

    def answer_at_once(self, question, text, response_id, chunks=1):
        self.send({"type": 1, "text": question})
        size = -(-len(text) // chunks)
        for i in range(0, len(text), size):
            self.send({"type": 4, "text": text[i:i + size], "response_id": response_id})
        self.send({"type": 3, "text": text, "response_id": response_id})


class Backend:
    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.session = None
        self.changed = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handshake, args=(conn,), daemon=True).start()

    def _handshake(self, conn):
        if not accept_upgrade(conn):
            return
        s = Session(conn)
        with self.changed:
            self.session = s
            self.changed.notify_all()
        s.serve()

    def close(self):
        self.sock.close()


# ---- the process tree, from /proc ----

def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            ppid = int(Path(f"/proc/{d}/stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(d))
    return kids


def tree(pid):
    kids, out, todo = children_map(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def cpu_ticks(pid):
    try:
        f = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(f[11]) + int(f[12])
    except (OSError, IndexError):
        return 0


def thread_switches(pid):
    """{tid: (name, voluntary + involuntary context switches)} of a process's threads."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            status = Path(f"/proc/{pid}/task/{tid}/status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        out[int(tid)] = (fields["Name"].strip(),
                         int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"]))
    return out


def kind(pid):
    name = comm(pid)
    if name.startswith("WebKitWebProc"):
        return "web"
    if name.startswith("WebKitNetwork"):
        return "network"
    return name


class Sample:
    """CPU and context switches of a set of processes at one moment."""

    def __init__(self, pids):
        self.t = time.monotonic()
        self.cpu = {p: cpu_ticks(p) for p in pids}
        self.threads = {p: thread_switches(p) for p in pids}


def usage(a: Sample, b: Sample):
    """[(pid, label, cpu % of one core, wakeups/s)] of the processes in both samples."""
    secs = b.t - a.t
    rows = []
    for p in sorted(set(a.cpu) & set(b.cpu)):
        cpu = (b.cpu[p] - a.cpu[p]) / HZ / secs * 100
        ta, tb = a.threads[p], b.threads[p]
        wake = sum(tb[t][1] - ta[t][1] for t in set(ta) & set(tb)) / secs
        rows.append((p, f"{kind(p)} ({p})", cpu, wake))
    return rows


def memory_kib(pid):
    out = {"Rss:": 0, "Pss:": 0}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            parts = line.split()
            if parts and parts[0] in out:
                out[parts[0]] = int(parts[1])
    except OSError:
        pass
    return out["Rss:"], out["Pss:"]


def pulse_server_pid():
    try:
        return int(Path(os.environ["XDG_RUNTIME_DIR"], "pulse/pid").read_text().split()[0])
    except (KeyError, OSError, ValueError, IndexError):
        return None


# ---- clicks into the default sink, timed as the native audio bench times them ----

class _Spec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _Attr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def play_clicks(count):
    """Plays 10 ms writes into the default sink, every 53rd (every 0.53 s, so the
    clicks fall at every place of a 100 ms block) starting with a 2 ms click.
    Returns the wall-clock times at which each click was heard: the time of its
    write plus the stream's latency then."""
    simple = ctypes.CDLL("libpulse-simple.so.0")
    simple.pa_simple_new.restype = ctypes.c_void_p
    simple.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                     ctypes.c_char_p, ctypes.POINTER(_Spec), ctypes.c_void_p,
                                     ctypes.POINTER(_Attr), ctypes.POINTER(ctypes.c_int)]
    simple.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                       ctypes.POINTER(ctypes.c_int)]
    simple.pa_simple_get_latency.restype = ctypes.c_uint64
    simple.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    simple.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    simple.pa_simple_free.argtypes = [ctypes.c_void_p]
    rate = 48000
    spec = _Spec(5, rate, 1)  # PA_SAMPLE_FLOAT32LE, mono
    none = 0xFFFFFFFF
    attr = _Attr(none, rate * 4 * 30 // 1000, none, none, none)  # 30 ms of target length
    err = ctypes.c_int(0)
    s = simple.pa_simple_new(None, b"qv-bench", 1, None, b"click", ctypes.byref(spec), None,
                             ctypes.byref(attr), ctypes.byref(err))
    if not s:
        raise RuntimeError(f"playback into the default sink failed (error {err.value})")
    silence = struct.pack(f"<{rate // 100}f", *([0.0] * (rate // 100)))
    click = struct.pack(f"<{rate // 500}f", *([0.9] * (rate // 500))) + silence[4 * (rate // 500):]
    heard = []
    try:
        for i in range(53 * count):
            is_click = i % 53 == 25
            if is_click:
                heard.append(time.time() + simple.pa_simple_get_latency(s, ctypes.byref(err)) / 1e6)
            buf = click if is_click else silence
            simple.pa_simple_write(s, buf, len(buf), ctypes.byref(err))
        simple.pa_simple_drain(s, ctypes.byref(err))
    finally:
        simple.pa_simple_free(s)
    return heard


# ---- the page ----

# Installed once per document of the overlay. Points the page's WebSocket at
# the local backend and offers the measurements the script reads back.
PROBE = r"""
const [port] = arguments;
if (window.__bench) return true;
const b = (window.__bench = { recording: false, frames: [], arrivals: [], kinds: [], pcm: null });
const Real = window.WebSocket;
function Local(url, protocols) {
  const u = new URL(url);
  const s = new Real(`ws://127.0.0.1:${port}${u.pathname}${u.search}`, protocols);
  s.addEventListener("message", (e) => {
    if (!b.recording) return;
    b.arrivals.push(performance.now());
    // The message's first characters name its type ('{"type": 4,' a chunk of an answer).
    b.kinds.push(typeof e.data === "string" ? e.data.slice(0, 11) : "");
  });
  return s;
}
Local.prototype = Real.prototype;
for (const k of ["CONNECTING", "OPEN", "CLOSING", "CLOSED"]) Local[k] = Real[k];
window.WebSocket = Local;

b.startFrames = () => {
  b.frames = [];
  b.arrivals = [];
  b.kinds = [];
  b.recording = true;
  let changed = false;
  b.observer = new MutationObserver(() => (changed = true));
  // Changes of the conversation only: the status bar changes on its own.
  const list = document.querySelector(".copilot-list") || document.body;
  b.observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
  const tick = () => {
    if (!b.recording) return;
    b.frames.push([performance.now(), changed ? 1 : 0]);
    changed = false;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
b.stopFrames = () => {
  b.recording = false;
  b.observer.disconnect();
  return { frames: b.frames, arrivals: b.arrivals, kinds: b.kinds };
};
b.watchPcm = () => {
  b.pcm = [];
  window.addEventListener("qv-native-event", (e) => {
    const d = e.detail;
    if (!d || d.event !== "audio-pcm" || !b.pcm) return;
    const at = Date.now();
    const raw = atob((d.payload && d.payload.data_b64) || "");
    const bytes = new Uint8Array(raw.length - (raw.length % 4));
    for (let i = 0; i < bytes.length; i++) bytes[i] = raw.charCodeAt(i);
    let peak = 0;
    for (const v of new Float32Array(bytes.buffer)) peak = Math.max(peak, Math.abs(v));
    b.pcm.push([at, peak, bytes.length / 4]);
  });
};
return true;
"""

SET_UP = """
localStorage.setItem("qv.token", "bench-token");
localStorage.setItem("qv.interviewId", "1");
localStorage.setItem("qv.language", "de");
localStorage.setItem("qv.interviewType", "1");
"""

STATE = """
const q = (s) => document.querySelector(s);
const answers = document.querySelectorAll(".copilot-msg.is-a");
const last = answers[answers.length - 1];
return {
  alive: !!q(".copilot-list"),
  running: !!q('.copilot-status button[title="Pause"]'),
  canStart: !!q('.copilot-status button[title="Start"]:not([disabled])'),
  answers: answers.length,
  streaming: !!(last && last.querySelector(".copilot-cursor")),
  nodes: document.getElementsByTagName("*").length,
};
"""


# Presses Pause and answers the time until the bar offers Start again.
PAUSE_TIME = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
const start = () => document.querySelector('.copilot-status button[title="Start"]');
const seen = () => {
  if (!start()) return false;
  observer.disconnect();
  done(performance.now() - t0);
  return true;
};
const observer = new MutationObserver(seen);
observer.observe(document.body, { subtree: true, childList: true, attributes: true });
document.querySelector('.copilot-status button[title="Pause"]').click();
seen();
"""


class Overlay:
    def __init__(self, app: Program, backend: Backend):
        self.app, self.backend, self.d = app, backend, app.driver
        assert app.invoke("open_copilot_window") == ("ok", None)
        app.wait_for(lambda: len(self.d.window_handles) == 2, what="the overlay's web view")
        main = self.d.current_window_handle
        self.d.switch_to.window(next(h for h in self.d.window_handles if h != main))
        self.ready_page()

    def reload(self):
        """A new document in the overlay: nothing an earlier section left in the page counts."""
        self.d.execute_script("window.__qvOld = true; location.reload()")

        def new_document():
            try:
                return self.d.execute_script("return !window.__qvOld")
            except WebDriverException:  # a script caught by the page change
                return False

        self.app.wait_for(new_document, what="the page to load again")
        self.ready_page()

    def ready_page(self):
        wait_for_app_page(self.d)
        self.d.execute_script(PROBE, self.backend.port)
        self.d.execute_script(SET_UP)

    def state(self):
        return self.d.execute_script(STATE)

    def wait(self, predicate, timeout=60.0, what="the overlay"):
        return self.app.wait_for(lambda: predicate(self.state()), timeout, what)

    def start(self):
        """Start, and wait until the session listens; returns the backend's session."""
        with self.backend.changed:
            before = self.backend.session
        self.wait(lambda s: s["canStart"], what="the Start button")
        self.d.execute_script('document.querySelector(\'.copilot-status button[title="Start"]\').click()')
        self.wait(lambda s: s["running"] and s["answers"] == 1, what="a listening session")
        with self.backend.changed:
            self.backend.changed.wait_for(lambda: self.backend.session is not before, 20)
            session = self.backend.session
        if not session.configured.wait(20):
            raise RuntimeError("the session sent no configuration")
        return session

    def pause(self):
        self.wait(lambda s: s["running"], what="the Pause button")
        self.d.execute_script('document.querySelector(\'.copilot-status button[title="Pause"]\').click()')
        self.wait(lambda s: s["canStart"], what="the paused overlay")

    def fresh(self):
        """A new conversation: reload the page when an answer broke it, else Pause and Start."""
        s = self.state()
        if not s["alive"]:
            self.d.execute_script("location.reload()")
            self.ready_page()
        elif s["running"]:
            self.pause()
        session = self.start()
        time.sleep(0.5)
        return session

    def preload(self, session, n):
        for i in range(1, n + 1):
            session.answer_at_once(f"Question {i}?", earlier_answer(i), f"r{i}")
        self.wait(lambda s: s["answers"] == n + 1 and not s["streaming"], what=f"{n} earlier answers")
        time.sleep(0.5)


def earlier_answer(i):
    """An answer of about 1.4 KB of Markdown, like a real suggested answer."""
    lines = [f"**Answer {i}**: how I would approach the question, step by step.", ""]
    for k in range(1, 9):
        lines.append(f"- Step {k}: explain the _trade-off_ in `module_{k}` and what it cost in production, briefly.")
    lines += ["", "```go\nfunc handle(ctx context.Context) error { return nil }\n```"]
    return "\n".join(lines)


def ordinary_pieces():
    """200 chunks of up to 40 characters, a new list item every 12th: about 6 KB."""
    return ["\n\n- " if i % 12 == 11 else f"word{i} is part of a longer answer "[:40] for i in range(200)]


def long_pieces(total=30_000):
    """One list line per chunk (the development backend's long answer) up to `total` characters."""
    pieces = ["**Long answer** ([reference](https://example.com/guide))\n\n"]
    size, i = len(pieces[0]), 1
    while size < total:
        line = f"- Point {i}: one concrete step, with the reason it matters for this role.\n"
        pieces.append(line)
        size += len(line)
        i += 1
    return pieces


def frame_figures(rec):
    """Updates per second, frames per second, longest frame and span (ms) of a
    recording, between its first and last frame in which the list changed."""
    frames = rec["frames"]
    changed = [t for t, c in frames if c]
    if len(changed) < 2:
        return 0.0, 0.0, max((b - a for (a, _), (b, _) in zip(frames, frames[1:])), default=0.0), 0.0
    first, last = changed[0], changed[-1]
    inside = [t for t, _ in frames if first <= t <= last]
    longest = max(b - a for a, b in zip(inside, inside[1:]))
    span = last - first
    return (len(changed) - 1) / span * 1000, (len(inside) - 1) / span * 1000, longest, span


def stream_case(ov, earlier, pieces, label):
    session = ov.fresh()
    ov.preload(session, earlier)
    ov.d.execute_script("window.__bench.startFrames()")
    time.sleep(0.3)
    session.stream(pieces, "live", question="Tell me about a hard bug.")
    ov.wait(lambda s: not s["streaming"] and s["answers"] == earlier + 2, what="the streamed answer")
    time.sleep(0.3)
    rec = ov.d.execute_script("return window.__bench.stopFrames()")
    rate, fps, longest, span = frame_figures(rec)
    nominal = len(pieces) * CHUNK_S * 1000
    print(f"  {label:40} {rate:5.1f} updates/s ({fps:4.1f} frames/s), longest frame {longest:5.0f} ms, "
          f"shown over {span / 1000:4.1f} s (sent over {nominal / 1000:4.1f} s)", flush=True)
    return session


def render_case(ov, name, text, follow=False, pieces=None, html=None, quiet=False):
    """One answer arriving whole (a chunk, then the final answer), or streamed
    in `pieces`: the longest frame while it is shown and the time from its
    arrival to its last change; with `html`, whether it rendered as that."""
    session = ov.fresh()
    ov.d.execute_script("window.__bench.startFrames()")
    time.sleep(0.3)
    if pieces is None:
        session.answer_at_once(f"Case: {name}", text, "case")
    else:
        session.stream(pieces, "case", question=f"Case: {name}")
    ov.wait(lambda s: not s["alive"] or (s["answers"] == 2 and not s["streaming"]), timeout=300,
            what=f"the answer {name!r}")
    time.sleep(0.5)
    alive = ov.state()["alive"]
    rec = ov.d.execute_script("return window.__bench.stopFrames()")
    arrived = rec["arrivals"][1] if len(rec["arrivals"]) > 1 else rec["frames"][0][0]
    frames = rec["frames"]
    longest = max((b[0] - a[0] for a, b in zip(frames, frames[1:])), default=0.0)
    changed = [t for t, c in frames if c and t >= arrived]
    shown = (changed[-1] - arrived) if changed else float("nan")
    extra = ""
    if follow and alive:
        extra = ", distance to bottom %d px, Pause answered in %.0f ms" % (
            ov.d.execute_script("const l = document.querySelector('.copilot-list');"
                                "return l.scrollHeight - l.scrollTop - l.clientHeight"),
            ov.d.execute_async_script(PAUSE_TIME))
    same = None
    if html is not None and alive:
        same = ov.d.execute_script(SAME_AS, html)
        extra += "" if same else ", NOT AS THE RENDERER RENDERS IT"
    if not quiet or not same:
        print(f"  {name:44} longest frame {longest:7.0f} ms, shown after {shown:7.0f} ms"
              f"{'' if alive else ', THE OVERLAY BROKE (recovery screen)'}{extra}", flush=True)
    return longest, shown, same


# Whether the last answer's elements (leaving out the overlay's own) and its
# text without white space are those of the renderer's rendering `html`.
SAME_AS = r"""
const [html] = arguments;
const shape = (root) => {
  const tags = Array.from(root.querySelectorAll("*"))
    .filter((e) => !Array.from(e.classList).some((c) => c.startsWith("copilot-")))
    .map((e) => e.tagName.toLowerCase());
  return tags.join(" ") + "|" + root.textContent.replace(/\s/g, "");
};
const all = document.querySelectorAll(".copilot-msg.is-a .copilot-msg-body");
const t = document.createElement("template");
t.innerHTML = html;
const want = document.createElement("div");
want.append(t.content);
return shape(all[all.length - 1]) === shape(want);
"""


def in_pieces(text, n):
    size = -(-len(text) // n)
    return [text[i:i + size] for i in range(0, len(text), size)]


def pathological_answers():
    cases = json.loads(PATHOLOGICAL.read_text())
    return [(c["name"], "".join(text * count for text, count in c["parts"])) for c in cases]


def listening_and_capture(ov, app, pulse):
    """(a) the process tree listening in silence and paused; (d) the capture path."""
    pid = app.pid
    before_start = thread_switches(pid)
    session = ov.start()
    time.sleep(3)
    pids = tree(pid) + ([pulse] if pulse else [])
    a = Sample(pids)
    time.sleep(LISTEN_S)
    b = Sample(pids)
    frames_during = session.audio_frames
    listening = usage(a, b)

    ov.d.execute_script("window.__bench.watchPcm()")
    heard = play_clicks(CLICKS)
    time.sleep(0.5)
    blocks = ov.d.execute_script("const p = window.__bench.pcm; window.__bench.pcm = null; return p")

    ov.pause()
    time.sleep(2)
    after_pause = thread_switches(pid)
    pids = tree(pid) + ([pulse] if pulse else [])
    c = Sample(pids)
    time.sleep(LISTEN_S)
    d = Sample(pids)
    paused = usage(c, d)

    def show(rows):
        ours = [r for r in rows if r[0] != pulse]
        print(f"    process tree: {sum(r[2] for r in ours):5.1f} % of one core, "
              f"{sum(r[3] for r in ours):6.0f} wakeups/s")
        for p, label, cpu, wake in rows:
            who = "pulseaudio server (not in the tree)" if p == pulse else label
            print(f"      {who:38} {cpu:5.1f} %  {wake:6.0f} wakeups/s")

    print(f"\n(a) CPU over {LISTEN_S} s each (utime + stime from /proc; wakeups: context switches of all threads)")
    print("  listening in silence (system audio, empty list):")
    show(listening)
    print("  paused:")
    show(paused)

    secs = b.t - a.t
    # The capture's own threads come and go with it; libpulse's event thread
    # ("threaded-ml") counts even where its connection outlives the capture.
    capture = sorted(t for t in set(a.threads[pid]) & set(b.threads[pid])
                     if (t not in before_start and t not in after_pause) or b.threads[pid][t][0] == "threaded-ml")
    print(f"\n(d) capture path while listening ({LISTEN_S} s): the threads that capture starts and Pause ends, "
          "and libpulse's")
    total = 0.0
    for t in capture:
        name, n1 = b.threads[pid][t]
        w = (n1 - a.threads[pid][t][1]) / secs
        total += w
        print(f"      {name:20} (tid {t}) {w:6.1f} wakeups/s")
    print(f"    capture path: {total:.0f} wakeups/s in {len(capture)} threads; "
          f"{frames_during / secs:.1f} audio frames/s reached the backend")
    if len(blocks) > 1:
        spans = [y[0] - x[0] for x, y in zip(blocks, blocks[1:])]
        sizes = sorted({n for _, _, n in blocks})
        print(f"    \"audio-pcm\" blocks at the page: {len(blocks)}, samples per block {sizes}, "
              f"interval median {statistics.median(spans):.0f} ms")
    delays = []
    for t in heard:  # each click's block is the first loud block after it was heard
        loud = [at / 1000 - t for at, peak, _ in blocks if at / 1000 >= t and peak > 0.3]
        if loud:
            delays.append(loud[0] * 1000)
    if delays:
        delays.sort()
        p95 = delays[math.ceil(0.95 * len(delays)) - 1]  # nearest rank
        print(f"    sink -> page delay over {len(delays)} of {len(heard)} clicks: "
              f"median {statistics.median(delays):.1f} ms, p95 {p95:.1f} ms, "
              f"min {delays[0]:.1f} ms, max {delays[-1]:.1f} ms", flush=True)
    else:
        print("    sink -> page delay: no click reached the page", flush=True)


def memory_after_answers(ov, app):
    """(e) the web processes before and after 100 answers."""
    session = ov.fresh()
    time.sleep(2)
    web = [p for p in tree(app.pid) if kind(p) == "web"]
    m0 = {p: memory_kib(p) for p in web}
    n0 = ov.state()["nodes"]
    for i in range(1, 101):
        session.answer_at_once(f"Question {i}?", earlier_answer(i), f"m{i}", chunks=5)
        time.sleep(0.02)
    ov.wait(lambda s: s["answers"] == 101 and not s["streaming"], what="100 answers")
    time.sleep(3)
    n1 = ov.state()["nodes"]
    print(f"\n(e) memory of the web processes before and after 100 answers "
          f"(elements in the overlay's page {n0} -> {n1})")
    for p in web:
        (r0, s0), (r1, s1) = m0[p], memory_kib(p)
        print(f"    web process {p}: RSS {r0 / 1024:6.1f} -> {r1 / 1024:6.1f} MiB, "
              f"PSS {s0 / 1024:6.1f} -> {s1 / 1024:6.1f} MiB", flush=True)


def streaming(ov, app):
    """(b) streamed answers with 0, 30 and 60 earlier answers, a long answer."""
    ordinary = ordinary_pieces()
    print(f"\n(b) streaming (updates: frames in which the list changed; an ordinary answer is "
          f"{len(ordinary)} chunks, {len(''.join(ordinary))} characters)")
    for earlier in (0, 30, 60):
        stream_case(ov, earlier, ordinary, f"ordinary answer, {earlier:2} earlier answers")
    pids = tree(app.pid)
    e = Sample(pids)
    time.sleep(CROWDED_LISTEN_S)
    rows = usage(e, Sample(pids))
    print(f"  listening in silence with 61 answers on screen ({CROWDED_LISTEN_S} s): "
          f"{sum(r[2] for r in rows):.1f} % of one core, {sum(r[3] for r in rows):.0f} wakeups/s ("
          + ", ".join(f"{label} {cpu:.1f} %" for _, label, cpu, _ in rows) + ")", flush=True)
    pieces = long_pieces()
    stream_case(ov, 0, pieces, f"{len(''.join(pieces))}-character answer")


def pathological(ov):
    """(c) each answer of the table, and one 5 MB answer, arriving whole."""
    print(f"\n(c) answers that arrive whole ({PATHOLOGICAL.relative_to(ROOT)}, then one 5 MB answer)")
    worst = 0.0
    cases = pathological_answers()
    for name, text in cases:
        worst = max(worst, render_case(ov, name, text)[0])
    print(f"  worst longest frame over the table: {worst:.0f} ms")
    line = "A very long answer line that goes on and on about the same design choice. "
    for mib in (5, 50):
        big = (line * (mib * 1024 * 1024 // len(line) + 1))[:mib * 1024 * 1024]
        render_case(ov, f"one {mib} MB answer", big, follow=True)
    print("  streamed in 200 chunks, 15 ms apart:")
    worst = 0.0
    for name, text in cases:
        if name in STREAMED:
            worst = max(worst, render_case(ov, name + ", streamed", text, pieces=in_pieces(text, 200))[0])
    print(f"  worst longest frame streamed: {worst:.0f} ms")


def realistic(ov):
    """(r) each realistic answer whole and streamed in 24-character chunks."""
    answers = json.loads(REALISTIC.read_text())
    print(f"\n(r) realistic answers ({REALISTIC.relative_to(ROOT)}, {len(answers)} answers), whole and streamed "
          "in 24-character chunks 15 ms apart (answers listed only when not rendered as the renderer does)")
    for how in ("whole", "streamed"):
        longest, shown, same = [], [], 0
        for a in answers:
            pieces = None if how == "whole" else in_pieces(a["text"], -(-len(a["text"]) // 24))
            f, s, ok = render_case(ov, f"{a['name']} ({how})", a["text"], pieces=pieces, html=a["html"], quiet=True)
            longest.append(f)
            shown.append(s)
            same += bool(ok)
        print(f"  {how:8}: {same}/{len(answers)} rendered as the renderer does; worst main-thread block "
              f"{max(longest):.0f} ms (median {statistics.median(longest):.0f} ms); time to shown worst "
              f"{max(shown):.0f} ms (median {statistics.median(shown):.0f} ms)", flush=True)


def chunks(text, size=STREAM_CHUNK):
    return [text[i:i + size] for i in range(0, len(text), size)]


def sampled(ov, index, html, send, arrivals=None):
    """Records every frame of the answer at `index` while `send()` runs, until
    the answer has ended and shows all the formatting of the whole answer
    `html` and a few frames more: (the recording, whether it got there). With
    a dict as `arrivals`, the messages' arrivals in the page go into it as
    well (window.__bench's "arrivals" and "kinds")."""
    d = ov.d
    d.execute_script(FRAME_SAMPLER)
    d.execute_script("window.__qvFrames.start(arguments[0], arguments[1])", index, html)
    if arrivals is not None:
        d.execute_script("window.__bench.startFrames()")
    send()
    try:
        ov.app.wait_for(lambda: d.execute_script("return window.__qvFrames.settled()"), timeout=SETTLE_S,
                        what="the answer to end showing all its formatting")
        settled = True
    except AssertionError:
        settled = False
    n = d.execute_script("return window.__qvFrames.rows.length")
    ov.app.wait_for(lambda: d.execute_script("return window.__qvFrames.rows.length") >= n + 5, timeout=30,
                    what="more frames")
    if arrivals is not None:
        arrivals.update(d.execute_script("return window.__bench.stopFrames()"))
    return d.execute_script("return window.__qvFrames.stop()"), settled


def to_formatted(rec, probe):
    """The time (ms) from the arrival of the answer's last chunk to the first
    frame that shows its final look: all the formatted elements of the whole
    answer and as many characters as its last frame. None when it never did."""
    chunk_at = [t for t, k in zip(probe["arrivals"], probe["kinds"]) if k.startswith('{"type": 4')]
    rows = [r for r in rec["rows"] if r[1] is not None]
    if not chunk_at or not rows:
        return None
    last, final = chunk_at[-1], rows[-1][4]
    return next((r[0] - last for r in rows if r[0] >= last and sum(r[1]) >= rec["want"] and r[4] == final), None)


def ms(value):
    return f"not within {SETTLE_S} s" if value is None else f"{value:.0f} ms"


def formatting_while_streaming(ov):
    """(f) the realistic answers and the long streamed ones, quiet and with every core busy."""
    answers = json.loads(REALISTIC.read_text()) + [a for a in json.loads(STREAMED_ANSWERS.read_text())
                                                   if a["name"] not in dict(LONG_ANSWERS)]
    print(f"\n(f) formatting while answers stream ({len(answers)} answers of {REALISTIC.name} and "
          f"{STREAMED_ANSWERS.name}, {STREAM_CHUNK}-character chunks {CHUNK_S * 1000:.0f} ms apart; a loss: a "
          "frame with fewer formatted elements than an earlier frame of the same answer)", flush=True)
    for load in ("quiet", "busy"):
        with (busy_cores(BUSY_S) if load == "busy" else contextlib.nullcontext(0)) as spinning:
            # A new page: none of the answers' blocks is parsed yet.
            ov.reload()
            session = ov.fresh()
            frames = lost_frames = raw = raw_answers = unsettled = drops = drop_answers = 0
            lost, longest, longest_in = [], 0.0, ""
            for i, a in enumerate(answers):
                index = ov.d.execute_script(ANSWERS_SHOWN)
                rec, settled = sampled(ov, index, a["html"],
                                       lambda: session.stream(chunks(a["text"]), f"f{i}", question=a["name"]))
                frames += sum(1 for r in rec["rows"] if r[1] is not None)
                losses = formatting_losses(rec["rows"])
                if losses:
                    lost.append(a["name"])
                    lost_frames += sum(x["frames"] for x in losses)
                    worst = max(losses, key=lambda x: x["ms"])
                    if worst["ms"] >= longest:
                        longest, longest_in = worst["ms"], a["name"]
                shown_raw = raw_frames(rec["rows"])
                raw += len(shown_raw)
                raw_answers += bool(shown_raw)
                dropped = number_drops(rec["rows"])
                drops += len(dropped)
                drop_answers += bool(dropped)
                unsettled += not settled
            load_now = os.getloadavg()[0]
        label = "quiet" if load == "quiet" else f"{spinning} cores busy"
        print(f"  {label:14} (load {load_now:5.2f}): {len(lost):2}/{len(answers)} answers lost formatting, "
              f"in {lost_frames} of {frames} frames; longest loss {longest:5.0f} ms"
              + (f" ({longest_in})" if longest_in else "")
              + f"; raw Markdown before the arriving part in {raw} frames of {raw_answers} answers"
              + f"; a list number at or below an earlier one in {drops} frames of {drop_answers} answers"
              + (f"; {unsettled} ended without all their formatting" if unsettled else ""), flush=True)


def slow_block_and_newer_answer(ov):
    """(s) an ordinary answer sent while a slow block streams."""
    ov.reload()  # nothing that earlier sections left in the page's parser counts
    session = ov.fresh()
    index = ov.d.execute_script(ANSWERS_SHOWN) + 1
    slow = chunks(SLOW_BLOCK)
    sent = {}

    def send():
        streaming = threading.Thread(target=session.stream, args=(slow, "slow"), kwargs={"question": "Slow?"})
        streaming.start()
        time.sleep(NEWER_AFTER_S)
        sent["newer"] = time.monotonic()
        session.answer_at_once("And this one?", ORDINARY, "newer")
        streaming.join()
        sent["slow ended"] = time.monotonic()

    rec, settled = sampled(ov, index, ORDINARY_HTML, send)
    rows = [r for r in rec["rows"] if r[1] is not None]
    formatted = next((r[0] - rows[0][0] for r in rows if r[1][0] and r[1][1]), None)  # strong and em
    print(f"\n(s) an ordinary answer sent {NEWER_AFTER_S:.0f} s into a slow block (\"*a\" x 15,000, {len(slow)} "
          f"chunks; its last sent {(sent['slow ended'] - sent['newer']) * 1000:.0f} ms after the ordinary answer)")
    print("  the ordinary answer: " + ("never shown formatted" if formatted is None else
                                       f"time to formatted {formatted:.0f} ms after it showed")
          + f" (load {os.getloadavg()[0]:.2f})", flush=True)


def long_question(ov):
    """(q) a question past the display limit in each script, then an ordinary answer."""
    limit = 1_000_000
    print(f"\n(q) a question past the display limit ({limit:,} characters, sent with 1,000 more), then an "
          "ordinary answer (goal: the main-thread block within 200 ms in every script)")
    for script, line in LONG_QUESTION_LINES.items():
        question = (line * (limit // len(line) + 2))[:limit + 1_000]
        ov.reload()
        session = ov.fresh()
        index = ov.d.execute_script(ANSWERS_SHOWN)
        ov.d.execute_script("window.__bench.startFrames()")
        time.sleep(0.3)

        def send():
            session.send({"type": 1, "text": question})
            session.answer_at_once("And then?", ORDINARY, "after")

        _, settled = sampled(ov, index, ORDINARY_HTML, send)
        rec = ov.d.execute_script("return window.__bench.stopFrames()")
        frames = rec["frames"]
        arrived = rec["arrivals"][0]
        longest = max((b[0] - a[0] for a, b in zip(frames, frames[1:])), default=0.0)
        changed = [t for t, c in frames if c and t >= arrived]
        print(f"  {script:8} main-thread block (longest frame) {longest:6.0f} ms; the answer after it shown "
              f"{(changed[-1] - arrived) if changed else float('nan'):6.0f} ms after the question arrived "
              f"(load {os.getloadavg()[0]:.2f})" + ("" if settled else ", NOT SHOWN FORMATTED"), flush=True)


def at_a_models_pace(ov):
    """(p) the realistic answers at a model's pace, on a quiet machine."""
    answers = json.loads(REALISTIC.read_text())
    print(f"\n(p) at a model's pace: each answer of {REALISTIC.name} ({len(answers)} answers) in "
          f"{STREAM_CHUNK}-character chunks {PACE_S * 1000:.0f} ms apart, every frame sampled", flush=True)
    ov.reload()
    session = ov.fresh()
    frames = 0
    complete, shorter, lost = [], [], 0
    for i, a in enumerate(answers):
        index = ov.d.execute_script(ANSWERS_SHOWN)
        rec, _ = sampled(ov, index, a["html"], lambda: session.stream(chunks(a["text"]), f"p{i}", question=a["name"],
                                                                      every=PACE_S))
        rows = rec["rows"]
        frames += sum(1 for r in rows if r[1] is not None)
        complete.append((a["name"], complete_raw_frames(rows)))
        shorter.append((a["name"], shorter_frames(rows)))
        lost += sum(x["frames"] for x in formatting_losses(rows))
    load_now = os.getloadavg()[0]

    def share(found, what, goal):
        n = sum(len(f) for _, f in found)
        answers_with = [(name, f) for name, f in found if f]
        line = (f"  {what}: {n} of {frames} frames ({100 * n / max(1, frames):.2f} %, goal at most {goal} %), "
                f"in {len(answers_with)} answers")
        if answers_with:
            name, f = max(answers_with, key=lambda x: len(x[1]))
            line += f"; most in {name!r} ({len(f)} frames)"
        return line

    print(f"  quiet (load {load_now:.2f}):")
    print(share(complete, f"complete markup (**..**, `..`, [..](..)) shown as text before the last {LAST_CHARS} "
                          "characters", 1))
    worst = next(((name, f[0]) for name, f in complete if f), None)
    if worst:
        print(f"    first: {worst[0]!r}, {worst[1][1]:.0f} ms after it showed: {worst[1][3]!r}")
    print(share(shorter, "the answer shorter than in the frame before (fewer letters and digits shown)", 0.5))
    print(f"  frames that lost formatting: {lost}", flush=True)


def long_lists_and_definitions(ov):
    """(l) the long numbered lists and the 600 link definitions, quiet and with every core busy."""
    streamed = {a["name"]: a for a in json.loads(STREAMED_ANSWERS.read_text())}
    answers = [(streamed[name], goal) for name, goal in LONG_ANSWERS]
    print(f"\n(l) long answers of {STREAMED_ANSWERS.name} in {STREAM_CHUNK}-character chunks "
          f"{CHUNK_S * 1000:.0f} ms apart: frames with a list number at or below an earlier one of its list "
          "(must be none), frames that lost formatting (must be none), and the time from the last chunk's "
          "arrival to the answer's final look", flush=True)
    for load in ("quiet", "busy"):
        with (busy_cores(BUSY_S) if load == "busy" else contextlib.nullcontext(0)) as spinning:
            ov.reload()
            session = ov.fresh()
            lines = []
            for i, (a, goal) in enumerate(answers):
                index = ov.d.execute_script(ANSWERS_SHOWN)
                probe = {}
                rec, _ = sampled(ov, index, a["html"],
                                 lambda: session.stream(chunks(a["text"]), f"l{i}", question=a["name"]),
                                 arrivals=probe)
                rows = rec["rows"]
                frames = sum(1 for r in rows if r[1] is not None)
                lost = sum(x["frames"] for x in formatting_losses(rows))
                lines.append(f"    {a['name'][:60]:60} ({len(a['text']) / 1000:.1f} KB): numbers going back in "
                             f"{len(number_drops(rows))} of {frames} frames, formatting lost in {lost}; final look "
                             f"{ms(to_formatted(rec, probe))} after the last chunk"
                             + (f" (goal {goal} s, quiet)" if goal else ""))
            load_now = os.getloadavg()[0]
        print(f"  {'quiet' if load == 'quiet' else f'{spinning} cores busy'} (load {load_now:.2f}):")
        print("\n".join(lines), flush=True)


SECTIONS = "abcderfplsq"


def main():
    wanted = set("".join(sys.argv[1:])) or set(SECTIONS)
    if not wanted <= set(SECTIONS):
        sys.exit(f"sections are among {', '.join(SECTIONS)}: {' '.join(sys.argv[1:])}")
    for f in (PROGRAM, DIST / "index.html", PATHOLOGICAL, REALISTIC, STREAMED_ANSWERS):
        if not f.exists():
            sys.exit(f"build the program and the front end first: {f} is missing")
    t0 = time.monotonic()
    load = os.getloadavg()
    print(f"live overlay in the real program; load average at start {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}",
          flush=True)
    tmp = Path(tempfile.mkdtemp(prefix="qv-bench-live."))
    env = dict(os.environ, XDG_DATA_HOME=str(tmp / "data"), XDG_CACHE_HOME=str(tmp / "cache"),
               XDG_CONFIG_HOME=str(tmp / "config"), SPDLOG_COLOR="never",
               # Mesa's software renderer: the program finds no GPU and draws with the policy never.
               LIBGL_ALWAYS_SOFTWARE="1")
    work_folder(tmp).mkdir()
    backend = Backend()
    app = None
    try:
        app = Program(tmp, env)
        app.driver.set_script_timeout(300)
        if NO_GPU_LINE not in app.log():
            sys.exit("the program did not choose the hardware-acceleration policy never")
        print(f"release build, WebKit's hardware-acceleration policy never; backend on 127.0.0.1:{backend.port}, "
              f"answers in {CHUNK_S * 1000:.0f} ms chunks", flush=True)
        ov = Overlay(app, backend)
        if wanted & set("ad"):
            listening_and_capture(ov, app, pulse_server_pid())
        if "e" in wanted:
            memory_after_answers(ov, app)
        if "b" in wanted:
            streaming(ov, app)
        if "r" in wanted:
            realistic(ov)
        if "c" in wanted:
            pathological(ov)
        if "f" in wanted:
            formatting_while_streaming(ov)
        if "p" in wanted:
            at_a_models_pace(ov)
        if "l" in wanted:
            long_lists_and_definitions(ov)
        if "s" in wanted:
            slow_block_and_newer_answer(ov)
        if "q" in wanted:
            long_question(ov)
    finally:
        if app:
            app.close()
        backend.close()
        shutil.rmtree(tmp, ignore_errors=True)
        load = os.getloadavg()
        print(f"\nload average at end {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} "
              f"({time.monotonic() - t0:.0f} s)", flush=True)


if __name__ == "__main__":
    main()
