"""A stand-in for the session service on loopback: it takes the overlay's
WebSocket (`/ws/copilot`) and sends the frames a test gives it. The overlay
is pointed at it from the page, since the release build's backend address is
fixed at build time. Also what an answer shows in every frame, as the tests
and the live benchmark measure it."""
import base64
import hashlib
import json
import socket
import struct
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_upgrade(conn, path="/ws/copilot"):
    """Reads a WebSocket upgrade request from `conn` and answers it. Returns
    False (and closes `conn`) when the request ends early or asks for
    another path."""
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(4096)
        if not data:
            conn.close()
            return False
        request += data
    lines = request.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        if b":" in line:
            k, v = line.split(b":", 1)
            headers[k.strip().lower()] = v.strip()
    target = lines[0].split(b" ")
    if len(target) < 2 or not target[1].startswith(path.encode()) or b"sec-websocket-key" not in headers:
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return False
    accept = base64.b64encode(hashlib.sha1(headers[b"sec-websocket-key"] + GUID.encode()).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def read_frame(conn):
    """One client frame from `conn`, unmasked: (opcode, payload). Raises
    ConnectionError when the connection ends first."""
    def exact(n):
        buf = b""
        while len(buf) < n:
            part = conn.recv(n - len(buf))
            if not part:
                raise ConnectionError("closed")
            buf += part
        return buf

    b0, b1 = exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", exact(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", exact(8))[0]
    key = exact(4) if b1 & 0x80 else b"\0\0\0\0"
    data = exact(n)
    mask = (key * (n // 4 + 1))[:n]
    return b0 & 0x0F, (int.from_bytes(data, "little") ^ int.from_bytes(mask, "little")).to_bytes(n, "little")


def frame(opcode, payload: bytes) -> bytes:
    """One unmasked, final server frame."""
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 1 << 16:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload

# Stores a signed-in session's settings in the page's local storage.
STORE_SESSION = """
for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
"""


def prepare_overlay(app, backend, interview_type="0"):
    """Opens the overlay with a stored interview (German, so the cloud path) in
    `interview_type`'s mode ("0" candidate, "1" interviewer) and points its
    socket at `backend`; Start is the test's to press."""
    app.open_overlay()
    d = app.driver
    d.execute_script(STORE_SESSION, {"qv.token": "tok", "qv.interviewId": "7", "qv.language": "de",
                                     "qv.interviewType": interview_type})
    d.execute_script(POINT_PAGE_AT, backend.url)


# Replaces the page's WebSocket with one that connects to `base` instead of
# the built-in backend, keeping the path and query.
POINT_PAGE_AT = """
const [base] = arguments;
const Real = window.__QV_REAL_WS__ || window.WebSocket;
window.__QV_REAL_WS__ = Real;
window.WebSocket = class extends Real {
  constructor(url, protocols) {
    const u = new URL(url);
    super(base + u.pathname + u.search, protocols);
  }
};
"""


class SessionBackend:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = f"ws://127.0.0.1:{self.listener.getsockname()[1]}"
        self.conn = None
        self.connected = threading.Event()
        # What the overlay sent, over all its connections: sessions opened
        # and ended, binary (audio) frames, and text messages parsed.
        self.connections = 0
        self.ended = 0
        self.audio_frames = 0
        self.messages = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        if not accept_upgrade(conn):
            return
        with self._lock:
            self.conn = conn
            self.connections += 1
        self.connected.set()
        try:
            while True:
                opcode, data = read_frame(conn)
                if opcode == 0x2:
                    self.audio_frames += 1
                elif opcode == 0x1:
                    self.messages.append(json.loads(data))
                elif opcode == 0x8:
                    with self._lock:
                        conn.sendall(frame(0x8, data[:2]))
                    break
        except (ConnectionError, OSError, ValueError):
            pass
        finally:
            with self._lock:
                self.ended += 1
            conn.close()

    def send(self, message):
        with self._lock:
            self.conn.sendall(frame(0x1, json.dumps(message).encode()))

    def answer(self, question, text, response_id, chunk=None, every=0.0):
        """A question, its answer streamed in pieces of `chunk` characters (whole when None), one
        every `every` seconds after the first (kept to that schedule), and its end."""
        self.send({"type": 1, "text": question})
        step = chunk or max(1, len(text))
        t0 = time.monotonic()
        for k, i in enumerate(range(0, len(text), step)):
            time.sleep(max(0.0, t0 + k * every - time.monotonic()))
            self.send({"type": 4, "text": text[i:i + step], "response_id": response_id})
        self.send({"type": 3, "text": "", "response_id": response_id})

    def close(self):
        self.listener.close()
        with self._lock:
            if self.conn:
                self.conn.close()


# ---- what one answer shows, frame by frame ----

# The formatted elements counted in an answer, by kind.
FORMATTED = ("strong", "em", "code", "a", "li", "h1-h6")
# Markdown that stands as text where it was not rendered.
RAW_MARKS = ("**", "`", "](")
# The part of an answer still arriving: the block (paragraph, item, heading,
# piece of plain text...) that its last text stands in, and at least its last
# ARRIVING_CHARS characters as shown.
ARRIVING_CHARS = 200
# Complete markup (both ends arrived) that stands as text where it was not
# rendered, by the mark it is named by; looked for before the last
# LAST_CHARS characters shown.
COMPLETE_MARKUP = (("**", r"\*\*[^*\n]+\*\*"), ("`", r"`[^`\n]+`"), ("](", r"\[[^\]\n]*\]\([^)\s]*\)"))
LAST_CHARS = 40

# Installs `window.__qvFrames` once per page. `start(index, html)` records,
# in every animation frame, what the answer at `index` (counting answers
# only) shows, as a row:
#   0 the time;
#   1 its formatted elements by kind (null before it exists; the rest of the
#     row is missing then);
#   2 the raw marks standing in its text outside code before the part still
#     arriving, 3 with the text around the first;
#   4 how many characters it shows; 5 whether it still streams;
#   6 the first list number shown at or below an earlier number of the same
#     list (the numbers of the ordered lists of one item, or of the answer's
#     top level, in the order shown), as [number, the earlier one], or null;
#   7 the complete markup standing as text outside code before the last
#     LAST_CHARS characters shown, by mark, 8 with the text around the first;
#   9 its visible progress: the letters and digits shown, leaving out the
#     characters that only Markdown's syntax shows while it is text (link
#     destinations, reference definitions, fence lines, list numbers), so
#     that markup becoming formatting leaves it as it was.
# Marks that the renderer's own rendering `html` leaves as text (an escaped
# `*`) are left out of 2 and 7. `stop()` answers the rows.
FRAME_SAMPLER = r"""
if (window.__qvFrames) return;
const KINDS = ["strong", "em", "code", "a", "li", "h1, h2, h3, h4, h5, h6"];
const MARKS = %s;
const ARRIVING = %d;
const COMPLETE = %s.map(([m, re]) => [m, new RegExp(re)]);
const LAST = %d;
const SKIP = "code, pre, .copilot-cursor, .copilot-cut-note";
const BLOCKS = "p, li, h1, h2, h3, h4, h5, h6, pre, blockquote, th, td, div";
const textNodes = (root) => {
  const out = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.parentElement.closest(".copilot-cursor, .copilot-cut-note")) out.push(n);
  }
  return out;
};
// Letters and digits, without what Markdown's syntax alone shows while it is text.
const progress = (t) =>
  t
    .replace(/(^|\n)[ \t]{0,3}\[[^\]\n]+\]:[^\n]*/g, "$1")
    .replace(/(^|\n)[ \t]{0,3}\[[^\]\n]*\]?$/, "$1")
    .replace(/(^|\n)[ \t]*(`{3,}|~{3,})[^\n]*/g, "$1")
    .replace(/(^|\n)[ \t]*\d{1,9}([.)](?=[ \t\n]|$)|$)/g, "$1")
    .replace(/\]\([^)\s]*\)?/g, "")
    .replace(/\]\[[^\]\n]*\]?/g, "")
    .replace(/&(#x?[0-9a-f]+|[a-z][a-z0-9]*);/gi, "")
    .replace(/[^\p{L}\p{N}]/gu, "").length;
// The first number shown at or below an earlier one of its list.
const numberDrop = (body) => {
  const last = new Map();
  for (const ol of body.querySelectorAll("ol")) {
    const list = ol.parentElement.closest("li") || body;
    let n = parseInt(ol.getAttribute("start") ?? "1", 10);
    if (Number.isNaN(n)) n = 1;
    for (const li of ol.children) {
      if (li.tagName !== "LI") continue;
      const v = parseInt(li.getAttribute("value") ?? "", 10);
      if (!Number.isNaN(v)) n = v;
      const before = last.get(list);
      if (before !== undefined && n <= before) return [n, before];
      last.set(list, n);
      n++;
    }
  }
  return null;
};
const s = (window.__qvFrames = { on: false, rows: [] });
const look = (body, now) => {
  const counts = KINDS.map((k) => body.querySelectorAll(k).length);
  const nodes = textNodes(body);
  const shown = nodes.reduce((n, t) => n + t.data.length, 0);
  const last = nodes.length ? nodes[nodes.length - 1].parentElement.closest(BLOCKS) : null;
  let before = shown - ARRIVING;
  let at = 0;
  for (const n of nodes) {
    if (last && last !== body && body.contains(last) && last.contains(n)) {
      before = Math.min(before, at);
      break;
    }
    at += n.data.length;
  }
  at = 0;
  const raw = [];
  const complete = [];
  let around = "";
  let completeAround = "";
  let visible = 0;
  for (const n of nodes) {
    visible += progress(n.data);
    if (!n.parentElement.closest(SKIP)) {
      const text = n.data.slice(0, Math.max(0, before - at));
      for (const m of MARKS) {
        const i = text.indexOf(m);
        if (i < 0 || s.allowed.has(m) || raw.includes(m)) continue;
        raw.push(m);
        around ||= text.slice(Math.max(0, i - 30), i + 30);
      }
      const head = n.data.slice(0, Math.max(0, shown - LAST - at));
      for (const [m, re] of COMPLETE) {
        const found = s.allowedComplete.has(m) || complete.includes(m) ? null : re.exec(head);
        if (!found) continue;
        complete.push(m);
        completeAround ||= head.slice(Math.max(0, found.index - 30), found.index + found[0].length + 30);
      }
    }
    at += n.data.length;
  }
  return [now, counts, raw, around, shown, !!body.querySelector(".copilot-cursor"), numberDrop(body), complete,
          completeAround, visible];
};
const tick = (now) => {
  if (!s.on) return;
  const body = document.querySelectorAll(".copilot-msg.is-a .copilot-msg-body")[s.index];
  s.rows.push(body ? look(body, now) : [now, null]);
  requestAnimationFrame(tick);
};
s.start = (index, html) => {
  const t = document.createElement("template");
  t.innerHTML = html;
  const whole = document.createElement("div");
  whole.append(t.content);
  const text = textNodes(whole).filter((n) => !n.parentElement.closest(SKIP)).map((n) => n.data).join("\n");
  s.allowed = new Set(MARKS.filter((m) => text.includes(m)));
  s.allowedComplete = new Set(COMPLETE.filter(([, re]) => re.test(text)).map(([m]) => m));
  s.want = KINDS.reduce((n, k) => n + whole.querySelectorAll(k).length, 0);
  s.wholeDrop = numberDrop(whole);
  s.index = index;
  s.rows = [];
  s.on = true;
  requestAnimationFrame(tick);
};
// Whether the answer has ended and shows all the formatted elements of the whole answer.
s.settled = () => {
  const body = document.querySelectorAll(".copilot-msg.is-a .copilot-msg-body")[s.index];
  if (!body || body.querySelector(".copilot-cursor")) return false;
  return KINDS.reduce((n, k) => n + body.querySelectorAll(k).length, 0) >= s.want;
};
s.stop = () => {
  s.on = false;
  return { rows: s.rows, want: s.want, wholeDrop: s.wholeDrop };
};
""" % (json.dumps(RAW_MARKS), ARRIVING_CHARS, json.dumps(COMPLETE_MARKUP), LAST_CHARS)

ANSWERS_SHOWN = "return document.querySelectorAll('.copilot-msg.is-a').length"


def formatting_losses(rows):
    """The stretches of frames in which the answer showed fewer formatted
    elements than it had in an earlier frame. Each: the frame's index in the
    recording and its time after the answer first showed (ms), the frames
    and time (ms) until it showed as many again (to its last frame when it
    never did), whether it did, and the counts by kind before (the most
    shown until then) and at the stretch's lowest."""
    shown = [r for r in rows if r[1] is not None]
    if not shown:
        return []
    t0 = shown[0][0]
    best, losses, cur = None, [], None
    for i, row in enumerate(rows):
        t, counts = row[0], row[1]
        if counts is None:
            continue
        if best is not None and sum(counts) < sum(best):
            if cur is None:
                cur = {"frame": i, "at": t - t0, "start": t, "frames": 0, "before": best, "after": counts,
                       "recovered": False}
                losses.append(cur)
            cur["frames"] += 1
            if sum(counts) < sum(cur["after"]):
                cur["after"] = counts
            continue
        if cur is not None:
            cur["ms"], cur["recovered"], cur = t - cur["start"], True, None
        if best is None or sum(counts) > sum(best):
            best = counts
    if cur is not None:
        cur["ms"] = rows[-1][0] - cur["start"]
    return losses


def raw_frames(rows):
    """The frames that showed raw Markdown before the part still arriving:
    [(index, time after the answer first showed in ms, marks, text around the first)]."""
    shown = [r for r in rows if r[1] is not None]
    t0 = shown[0][0] if shown else 0.0
    return [(i, r[0] - t0, r[2], r[3]) for i, r in enumerate(rows) if r[1] is not None and r[2]]


def number_drops(rows):
    """The frames that showed a list number at or below an earlier number of
    its list: [(index, time after the answer first showed in ms, number, the earlier one)]."""
    shown = [r for r in rows if r[1] is not None]
    t0 = shown[0][0] if shown else 0.0
    return [(i, r[0] - t0, *r[6]) for i, r in enumerate(rows) if r[1] is not None and r[6]]


def complete_raw_frames(rows):
    """The frames that showed complete markup as text before the last
    LAST_CHARS characters: [(index, time after the answer first showed in ms, marks, text around the first)]."""
    shown = [r for r in rows if r[1] is not None]
    t0 = shown[0][0] if shown else 0.0
    return [(i, r[0] - t0, r[7], r[8]) for i, r in enumerate(rows) if r[1] is not None and r[7]]


def shorter_frames(rows):
    """The frames in which the answer's visible progress (see FRAME_SAMPLER)
    was less than in the frame before: [(index, progress, the frame before's)]."""
    out, before = [], None
    for i, r in enumerate(rows):
        if r[1] is None:
            continue
        if before is not None and r[9] < before:
            out.append((i, r[9], before))
        before = r[9]
    return out


def by_kind(counts):
    return ", ".join(f"{k} {n}" for k, n in zip(FORMATTED, counts) if n) or "none"


def describe_loss(name, loss):
    return (f"{name!r}: frame {loss['frame']} ({loss['at']:.0f} ms after it first showed) had "
            f"{sum(loss['after'])} formatted elements ({by_kind(loss['after'])}) after {sum(loss['before'])} "
            f"({by_kind(loss['before'])}), for {loss['frames']} frame{'s' * (loss['frames'] != 1)} / "
            f"{loss['ms']:.0f} ms"
            + ("" if loss["recovered"] else ", and never got them back"))
