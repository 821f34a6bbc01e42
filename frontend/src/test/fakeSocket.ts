// A scripted stand-in for the browser's WebSocket, for unit tests: the test
// opens, closes, fails and feeds each socket by hand.

export interface FakeClose {
  code: number;
  reason: string;
}

export class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeSocket[] = [];

  readyState = FakeSocket.CONNECTING;
  binaryType = "blob";
  sent: (string | ArrayBuffer | Uint8Array)[] = [];
  closedWith: FakeClose | null = null;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onclose: ((e: FakeClose) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.instances.push(this);
  }

  static reset() {
    FakeSocket.instances = [];
  }

  static last(): FakeSocket {
    const s = FakeSocket.instances[FakeSocket.instances.length - 1];
    if (!s) throw new Error("no socket was created");
    return s;
  }

  send(data: string | ArrayBuffer | Uint8Array) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error("InvalidStateError");
    this.sent.push(data);
  }

  close(code = 1005, reason = "") {
    if (this.readyState >= FakeSocket.CLOSING) return;
    this.readyState = FakeSocket.CLOSING;
    this.closedWith = { code, reason };
  }

  /** Text frames sent, parsed as JSON. */
  json(): Record<string, unknown>[] {
    return this.sent.filter((d): d is string => typeof d === "string").map((d) => JSON.parse(d));
  }

  // ---- driven by the test ----
  serverOpen() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }
  serverMessage(data: unknown) {
    const raw = typeof data === "string" || Object.prototype.toString.call(data) === "[object ArrayBuffer]";
    this.onmessage?.({ data: raw ? data : JSON.stringify(data) });
  }
  serverClose(code: number, reason = "") {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code, reason });
  }
  /** A connection that fails: an error, then the close the browser reports. */
  serverFail() {
    this.readyState = FakeSocket.CLOSED;
    this.onerror?.({});
    this.onclose?.({ code: 1006, reason: "" });
  }
  /** Completes a close that the client asked for. */
  finishClose() {
    const c = this.closedWith ?? { code: 1005, reason: "" };
    this.serverClose(c.code, c.reason);
  }
}
