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
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                conn.close()
                return
            request += data
        headers = {}
        for line in request.split(b"\r\n")[1:]:
            if b":" in line:
                k, v = line.split(b":", 1)
                headers[k.strip().lower()] = v.strip()
        accept = base64.b64encode(hashlib.sha1(headers[b"sec-websocket-key"] + GUID.encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        with self._lock:
            self.conn = conn
        self.connected.set()
        # What the overlay sends (its configuration, pings, audio) is not needed.
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def send(self, message):
        payload = json.dumps(message).encode()
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x81, n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 127, n)
        with self._lock:
            self.conn.sendall(header + payload)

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
