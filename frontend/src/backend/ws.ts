// Client of the backend's live-session socket (/ws/copilot). One client serves
// one started session: it sends the session's configuration on every open,
// carries audio frames or recognised text, pings, reconnects after unexpected
// drops and turns server frames into events for the overlay.

/** Server message types, fixed by the backend. */
export const MSG = {
  TRANSCRIPTION: 1,
  PREVIEW: 2,
  AI_RESPONSE: 3,
  AI_RESPONSE_CHUNK: 4,
} as const;

/** Desktop interview types, as stored and shown by the front end. */
export const INTERVIEW_TYPE_CANDIDATE = 0;
export const INTERVIEW_TYPE_INTERVIEWER = 1;
export const INTERVIEW_TYPE_COPILOT = 3;

/** Interview types as the backend knows them. */
export const BACKEND_INTERVIEW_TYPE = {
  INTERVIEWER: 1,
  CANDIDATE: 2,
  COPILOT: 3,
} as const;

/** Maps a desktop interview type to the backend's; anything unknown is a candidate interview. */
export function toBackendInterviewType(t: number): number {
  if (t === INTERVIEW_TYPE_INTERVIEWER) return BACKEND_INTERVIEW_TYPE.INTERVIEWER;
  if (t === INTERVIEW_TYPE_COPILOT) return BACKEND_INTERVIEW_TYPE.COPILOT;
  return BACKEND_INTERVIEW_TYPE.CANDIDATE;
}

export type CopilotEvent =
  | { kind: "open" }
  | { kind: "transcript"; text: string }
  | { kind: "preview"; text: string }
  | { kind: "ai_chunk"; text: string; response_id?: string }
  | { kind: "ai_done"; text: string; response_id?: string }
  | { kind: "reconnecting"; attempt: number; delay: number }
  | { kind: "close"; code: number; reason: string }
  | { kind: "error"; error: string };

export interface ConnectOptions {
  language?: string;
  jobTitle?: string;
  jobDescription?: string;
  candidateName?: string;
  resumeText?: string;
  /** Desktop interview type. */
  interviewType?: number;
}

const PING_INTERVAL_MS = 25_000;
const MAX_RECONNECT_ATTEMPTS = 5;
const MAX_RECONNECT_DELAY_MS = 30_000;
/**
 * How long a connection must stay up before a later drop counts as a new
 * outage. A server that accepts and closes at once would otherwise reset the
 * count on every open and be retried every second for ever.
 */
export const STABLE_CONNECTION_MS = 10_000;
/**
 * How long one connection attempt may take, TCP connect and WebSocket
 * handshake together. A server that accepts the connection but never answers
 * the upgrade would otherwise hold the attempt, and with it the reconnection
 * schedule, for ever.
 */
export const CONNECT_TIMEOUT_MS = 15_000;
/**
 * The close that a timed-out attempt reports: 1006, abnormal closure, as the
 * browser reports a server that cannot be reached, so the attempt is retried
 * and ends in "Disconnected (1006)" like any other unreachable server.
 */
export const CONNECT_TIMEOUT_CLOSE = { code: 1006, reason: "connect timeout" } as const;
/** Close codes after which the client does not try again. */
const FINAL_CLOSE_CODES = new Set([1000, 4002, 4003, 4004]);

const utf8 = new TextDecoder();

/** Decodes standard (padded) Base64 into bytes. */
export function b64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function parseServerFrame(data: unknown): CopilotEvent | null {
  let text: string;
  if (typeof data === "string") text = data;
  else if (ArrayBuffer.isView(data)) text = utf8.decode(data);
  else if (Object.prototype.toString.call(data) === "[object ArrayBuffer]")
    text = utf8.decode(data as ArrayBuffer);
  else return null;
  let msg: Record<string, unknown>;
  try {
    const parsed = JSON.parse(text);
    if (!parsed || typeof parsed !== "object") return null;
    msg = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  const str = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));
  const body = () => str(msg.text ?? msg.content);
  const rid = msg.response_id == null ? undefined : str(msg.response_id);
  switch (msg.type) {
    case MSG.TRANSCRIPTION:
      return { kind: "transcript", text: str(msg.text) };
    case MSG.PREVIEW:
      return { kind: "preview", text: str(msg.text) };
    case MSG.AI_RESPONSE:
      return { kind: "ai_done", text: body(), response_id: rid };
    case MSG.AI_RESPONSE_CHUNK:
      return { kind: "ai_chunk", text: body(), response_id: rid };
    default:
      return null;
  }
}

/**
 * Where a client reports its connection's history: a breadcrumb for each
 * open, close and reconnection, a message for an error and for an abnormal
 * close. The session hands in crash reporting; by default nothing is reported.
 */
export interface ConnectionReporter {
  addBreadcrumb(category: string, message: string, level: "info" | "warning"): void;
  captureMessage(
    message: string,
    context: { level: "error" | "warning"; tags: Record<string, string>; extra: Record<string, unknown> },
  ): void;
}

const UNREPORTED: ConnectionReporter = { addBreadcrumb() {}, captureMessage() {} };

export class CopilotClient {
  private socket: WebSocket | null = null;
  private opened = false;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private options: ConnectOptions | null = null;
  private reconnecting = false;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private stableTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private readonly onEvent: (e: CopilotEvent) => void;

  constructor(
    private readonly wsBase: string,
    private readonly token: string,
    private readonly interviewId: string,
    onEvent?: (e: CopilotEvent) => void,
    private readonly reporter: ConnectionReporter = UNREPORTED,
  ) {
    this.onEvent = onEvent ?? (() => {});
  }

  url(): string {
    const q = new URLSearchParams({ interview_id: this.interviewId });
    if (this.token) q.set("token", this.token);
    return `${this.wsBase}/ws/copilot?${q.toString()}`;
  }

  /** The address without its query, which carries the token; safe for reports. */
  private safeUrl(): string {
    return `${this.wsBase}/ws/copilot`;
  }

  connect(options: ConnectOptions = {}): Promise<void> {
    this.options = { ...options };
    this.stopped = false;
    this.attempts = 0;
    return this.attempt(true);
  }

  sendAudio(bytes: Uint8Array | ArrayBuffer): void {
    if (!this.opened || !this.socket) return;
    try {
      this.socket.send(bytes);
    } catch {
      // A socket that is closing refuses the frame; audio is never queued.
    }
  }

  sendTranscriptText(text: string, language: string): void {
    if (!text) return;
    this.sendJson({ type: "transcript_text", text, language: language || "en" });
  }

  /** True while a socket of this client is open. */
  isOpen(): boolean {
    return this.opened && this.socket !== null;
  }

  stop(): void {
    this.stopped = true;
    this.stopPing();
    this.clearStableTimer();
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const sock = this.socket;
    if (sock) {
      try {
        sock.send(JSON.stringify({ type: "stop" }));
      } catch {
        // ignored: the socket may not be open
      }
      try {
        sock.close(1000, "client stop");
      } catch {
        // ignored
      }
      this.socket = null;
      this.opened = false;
    }
  }

  private sendJson(value: unknown): void {
    if (!this.opened || !this.socket) return;
    try {
      this.socket.send(JSON.stringify(value));
    } catch {
      // ignored: dropped like any frame offered while not open
    }
  }

  private clearStableTimer(): void {
    if (this.stableTimer !== null) {
      clearTimeout(this.stableTimer);
      this.stableTimer = null;
    }
  }

  private stopPing(): void {
    if (this.pingTimer !== null) {
      clearInterval(this.pingTimer);
      this.pingTimer = null;
    }
  }

  private attempt(first: boolean): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      let settled = false;
      const settle = (err?: string) => {
        if (settled) return;
        settled = true;
        if (err === undefined) resolve();
        else reject(new Error(err));
      };
      const sock = new WebSocket(this.url());
      sock.binaryType = "arraybuffer";
      this.socket = sock;
      let deadline: ReturnType<typeof setTimeout> | null = null;
      const clearDeadline = () => {
        if (deadline !== null) {
          clearTimeout(deadline);
          deadline = null;
        }
      };

      sock.onopen = () => {
        clearDeadline();
        this.opened = true;
        const wasReconnecting = this.reconnecting;
        this.reconnecting = false;
        // The attempt count starts again only once this connection has held.
        this.clearStableTimer();
        this.stableTimer = setTimeout(() => {
          this.stableTimer = null;
          this.attempts = 0;
        }, STABLE_CONNECTION_MS);
        const o = this.options ?? {};
        try {
          sock.send(
            JSON.stringify({
              type: "config",
              language: o.language || "en",
              job_title: o.jobTitle ?? "",
              job_description: o.jobDescription ?? "",
              candidate_name: o.candidateName ?? "",
              resume_text: o.resumeText ?? "",
              interview_type: toBackendInterviewType(o.interviewType ?? INTERVIEW_TYPE_CANDIDATE),
            }),
          );
        } catch {
          // ignored
        }
        this.stopPing();
        this.pingTimer = setInterval(() => this.sendJson({ type: "ping" }), PING_INTERVAL_MS);
        this.reporter.addBreadcrumb(
          "ws",
          wasReconnecting ? "copilot reconnected" : "copilot connected",
          "info",
        );
        this.onEvent({ kind: "open" });
        settle();
      };

      sock.onmessage = (ev: MessageEvent) => {
        const e = parseServerFrame(ev.data);
        if (e) this.onEvent(e);
      };

      sock.onerror = () => {
        this.reporter.captureMessage("WebSocket error (copilot)", {
          level: "error",
          tags: { interview_id: this.interviewId, ws_ready_state: String(sock.readyState) },
          extra: {
            detail: `readyState=${sock.readyState}, url=${this.safeUrl()}`,
            opened: this.opened,
          },
        });
        if (first && !settled) {
          this.onEvent({ kind: "error", error: `ws error (state=${sock.readyState})` });
        }
        settle("websocket error");
      };

      const onClosed = (code: number, reason: string) => {
        clearDeadline();
        // Only the current socket owns the shared connection state.
        if (this.socket === sock) this.opened = false;
        this.stopPing();
        this.clearStableTimer();
        this.reporter.addBreadcrumb(
          "ws",
          `copilot closed code=${code} reason=${reason}`,
          code === 1000 ? "info" : "warning",
        );
        if (code !== 1000) {
          this.reporter.captureMessage("WebSocket closed abnormally (copilot)", {
            level: "warning",
            tags: { interview_id: this.interviewId, ws_close_code: String(code) },
            extra: { reason },
          });
        }
        const allowed = !this.stopped && !FINAL_CLOSE_CODES.has(code);
        if (allowed && this.attempts < MAX_RECONNECT_ATTEMPTS) this.scheduleReconnect();
        else this.onEvent({ kind: "close", code, reason });
        settle("websocket closed");
      };
      sock.onclose = (ev: CloseEvent) => onClosed(ev.code, ev.reason ?? "");

      // Past the deadline the attempt has failed: the socket is dropped
      // without waiting for the browser to give up on it, and its late events
      // are no longer heard.
      deadline = setTimeout(() => {
        deadline = null;
        sock.onopen = null;
        sock.onmessage = null;
        sock.onerror = null;
        sock.onclose = null;
        try {
          sock.close();
        } catch {
          // ignored: the socket is dropped either way
        }
        if (this.socket === sock) this.socket = null;
        onClosed(CONNECT_TIMEOUT_CLOSE.code, CONNECT_TIMEOUT_CLOSE.reason);
      }, CONNECT_TIMEOUT_MS);
    });
  }

  private scheduleReconnect(): void {
    if (this.stopped || !this.options) return;
    this.reconnecting = true;
    this.attempts += 1;
    const n = this.attempts;
    const delay = Math.min(1000 * 2 ** (n - 1), MAX_RECONNECT_DELAY_MS);
    this.reporter.addBreadcrumb("ws", `reconnect attempt ${n} in ${delay}ms`, "info");
    this.onEvent({ kind: "reconnecting", attempt: n, delay });
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.stopped) return;
      this.attempt(false).catch(() => {});
    }, delay);
  }
}
