"""A stand-in for the session service on loopback: it takes the overlay's
WebSocket (`/ws/copilot`) and sends the frames a test gives it. The overlay
is pointed at it from the page, since the release build's backend address is
fixed at build time."""
import base64
import hashlib
import json
import socket
import struct
import threading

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

    def answer(self, question, text, response_id, chunk=None):
        """A question, its answer streamed in pieces of `chunk` characters (whole when None), and its end."""
        self.send({"type": 1, "text": question})
        step = chunk or max(1, len(text))
        for i in range(0, len(text), step):
            self.send({"type": 4, "text": text[i:i + step], "response_id": response_id})
        self.send({"type": 3, "text": "", "response_id": response_id})

    def close(self):
        self.listener.close()
        with self._lock:
            if self.conn:
                self.conn.close()
