import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket } from "../test/fakeSocket";
import {
  b64ToBytes,
  CONNECT_TIMEOUT_MS,
  CopilotClient,
  STABLE_CONNECTION_MS,
  toBackendInterviewType,
  type CopilotEvent,
} from "./ws";

let events: CopilotEvent[];

function newClient(token = "tok") {
  events = [];
  return new CopilotClient("ws://backend.test", token, "42", (e) => events.push(e));
}

const kinds = () => events.map((e) => e.kind);

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.reset();
  vi.stubGlobal("WebSocket", FakeSocket);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("CopilotClient address and configuration", () => {
  it.each([
    ["tok en", "ws://backend.test/ws/copilot?interview_id=42&token=tok+en"],
    ["", "ws://backend.test/ws/copilot?interview_id=42"],
  ])("builds the address for token %j", (token, url) => {
    expect(newClient(token).url()).toBe(url);
  });

  it("sends the configuration first on every open, with the backend interview type", async () => {
    const c = newClient();
    const p = c.connect({ language: "de", jobTitle: "Dev", resumeText: "cv", interviewType: 0 });
    FakeSocket.last().serverOpen();
    await expect(p).resolves.toBeUndefined();
    const expected = {
      type: "config",
      language: "de",
      job_title: "Dev",
      job_description: "",
      candidate_name: "",
      resume_text: "cv",
      interview_type: 2,
    };
    expect(FakeSocket.last().sent[0]).toBe(JSON.stringify(expected));

    FakeSocket.last().serverClose(1006);
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSocket.instances).toHaveLength(2);
    FakeSocket.last().serverOpen();
    expect(FakeSocket.last().sent[0]).toBe(JSON.stringify(expected));
    expect(kinds()).toEqual(["open", "reconnecting", "open"]);
  });
});

describe("CopilotClient reconnection", () => {
  it("retries after 1, 2, 4, 8 and 16 s and then closes for good", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(1006, "gone");
    for (let n = 1; n <= 5; n++) {
      const delay = 1000 * 2 ** (n - 1);
      expect(events.at(-1)).toEqual({ kind: "reconnecting", attempt: n, delay });
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(FakeSocket.instances).toHaveLength(n);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSocket.instances).toHaveLength(n + 1);
      FakeSocket.last().serverFail();
    }
    expect(events.at(-1)).toEqual({ kind: "close", code: 1006, reason: "" });
    expect(kinds().filter((k) => k === "close")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.instances).toHaveLength(6);
  });

  it("starts the schedule again at 1 s after a reconnection has held for 10 s", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(1006);
    await vi.advanceTimersByTimeAsync(1000);
    FakeSocket.last().serverFail();
    expect(events.at(-1)).toMatchObject({ kind: "reconnecting", attempt: 2, delay: 2000 });
    await vi.advanceTimersByTimeAsync(2000);
    FakeSocket.last().serverOpen();
    await vi.advanceTimersByTimeAsync(STABLE_CONNECTION_MS);
    FakeSocket.last().serverClose(1011);
    expect(events.at(-1)).toEqual({ kind: "reconnecting", attempt: 1, delay: 1000 });
  });

  it("keeps counting against a server that accepts and closes at once, then gives up", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(1011, "overloaded");
    for (let n = 1; n <= 5; n++) {
      expect(events.at(-1)).toEqual({ kind: "reconnecting", attempt: n, delay: 1000 * 2 ** (n - 1) });
      await vi.advanceTimersByTimeAsync(1000 * 2 ** (n - 1));
      FakeSocket.last().serverOpen();
      await vi.advanceTimersByTimeAsync(50);
      FakeSocket.last().serverClose(1011, "overloaded");
    }
    expect(events.at(-1)).toEqual({ kind: "close", code: 1011, reason: "overloaded" });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.instances).toHaveLength(6);
    expect(kinds().filter((k) => k === "open")).toHaveLength(6);
  });

  it.each([1000, 4002, 4003, 4004])("does not reconnect after close code %i", async (code) => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(code, "bye");
    expect(events.at(-1)).toEqual({ kind: "close", code, reason: "bye" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
    expect(kinds()).not.toContain("reconnecting");
  });

  it("stop() during a scheduled reconnection cancels it and sends nothing more", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(1006);
    c.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("queues nothing while closed: frames offered during a drop are never sent", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    const first = FakeSocket.last();
    first.serverClose(1006);
    c.sendAudio(new Uint8Array([1, 2, 3]));
    c.sendTranscriptText("hello", "en");
    await vi.advanceTimersByTimeAsync(1000);
    const second = FakeSocket.last();
    second.serverOpen();
    expect(second.json().map((m) => m.type)).toEqual(["config"]);
    expect(first.sent).toHaveLength(1);
    c.sendAudio(new Uint8Array([9]));
    expect(second.sent[1]).toEqual(new Uint8Array([9]));
  });
});

describe("CopilotClient frames", () => {
  async function openClient() {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    return { c, sock: FakeSocket.last() };
  }

  it("turns server frames into events and ignores anything else", async () => {
    await openClient();
    const sock = FakeSocket.last();
    events.length = 0;
    sock.serverMessage({ type: 1, text: "Why Go?" });
    sock.serverMessage({ type: 2 });
    sock.serverMessage({ type: 4, content: "part", response_id: "r1" });
    sock.serverMessage({ type: 3, response_id: "r1" });
    sock.serverMessage({ type: "1", text: "string type" });
    sock.serverMessage({ type: 7, text: "unknown" });
    sock.serverMessage("not json");
    sock.serverMessage(new TextEncoder().encode(JSON.stringify({ type: 1, text: "binary" })).buffer);
    expect(events).toEqual([
      { kind: "transcript", text: "Why Go?" },
      { kind: "preview", text: "" },
      { kind: "ai_chunk", text: "part", response_id: "r1" },
      { kind: "ai_done", text: "", response_id: "r1" },
      { kind: "transcript", text: "binary" },
    ]);
  });

  it("sends text segments only when not empty, in English by default", async () => {
    const { c, sock } = await openClient();
    c.sendTranscriptText("", "de");
    c.sendTranscriptText("hi", "");
    expect(sock.json().slice(1)).toEqual([{ type: "transcript_text", text: "hi", language: "en" }]);
  });

  it("pings every 25 s while open and stops pinging once closed", async () => {
    const { sock } = await openClient();
    await vi.advanceTimersByTimeAsync(50_000);
    expect(sock.json().filter((m) => m.type === "ping")).toHaveLength(2);
    sock.serverClose(1000);
    await vi.advanceTimersByTimeAsync(50_000);
    expect(sock.json().filter((m) => m.type === "ping")).toHaveLength(2);
  });

  it("stop() sends the stop frame and closes with 1000; the final close reaches the callback", async () => {
    const { c, sock } = await openClient();
    c.stop();
    expect(sock.json().at(-1)).toEqual({ type: "stop" });
    expect(sock.closedWith).toEqual({ code: 1000, reason: "client stop" });
    sock.finishClose();
    expect(events.at(-1)).toEqual({ kind: "close", code: 1000, reason: "client stop" });
  });

  it("tells its reporter of each open, drop and reconnection, and of errors and abnormal closes only", async () => {
    const reports: string[] = [];
    const reporter = {
      addBreadcrumb: (category: string, message: string, level: string) =>
        reports.push(`${category} ${level}: ${message}`),
      captureMessage: (message: string, context: { level: string; tags: Record<string, string> }) =>
        reports.push(`${context.level}: ${message} ${JSON.stringify(context.tags)}`),
    };
    const c = new CopilotClient("ws://backend.test", "tok", "42", undefined, reporter);
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverFail();
    await vi.advanceTimersByTimeAsync(1000);
    FakeSocket.last().serverOpen();
    c.stop();
    FakeSocket.last().finishClose();
    expect(reports).toEqual([
      "ws info: copilot connected",
      'error: WebSocket error (copilot) {"interview_id":"42","ws_ready_state":"3"}',
      "ws warning: copilot closed code=1006 reason=",
      'warning: WebSocket closed abnormally (copilot) {"interview_id":"42","ws_close_code":"1006"}',
      "ws info: reconnect attempt 1 in 1000ms",
      "ws info: copilot reconnected",
      "ws info: copilot closed code=1000 reason=client stop",
    ]);
  });
});

describe("CopilotClient first connection", () => {
  it("rejects with 'websocket error' and reports the socket's state", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverFail();
    await expect(p).rejects.toThrow("websocket error");
    expect(events[0]).toEqual({ kind: "error", error: "ws error (state=3)" });
    c.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("rejects with 'websocket closed' when closed before opening without an error", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverClose(4003, "forbidden");
    await expect(p).rejects.toThrow("websocket closed");
    expect(events).toEqual([{ kind: "close", code: 4003, reason: "forbidden" }]);
  });
});

describe("CopilotClient connection deadline", () => {
  it("is about 15 s, handshake included", () => {
    expect(CONNECT_TIMEOUT_MS).toBe(15_000);
  });

  it("fails a first attempt that gets no answer: the socket is closed and a retry is scheduled", async () => {
    const c = newClient();
    const p = c.connect({});
    const outcome = p.then(
      () => "opened",
      (e: Error) => e.message,
    );
    const sock = FakeSocket.last();
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 1);
    expect(sock.closedWith).toBeNull();
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("websocket closed");
    expect(sock.closedWith).not.toBeNull();
    expect(events).toEqual([{ kind: "reconnecting", attempt: 1, delay: 1000 }]);
    // The dropped socket's late events are not heard.
    sock.serverOpen();
    sock.serverClose(1000);
    expect(kinds()).toEqual(["reconnecting"]);
    c.stop();
  });

  it("reconnections that hang follow the schedule and end in Disconnected 1006", async () => {
    const c = newClient();
    const p = c.connect({});
    FakeSocket.last().serverOpen();
    await p;
    FakeSocket.last().serverClose(1006);
    for (let n = 1; n <= 5; n++) {
      expect(events.at(-1)).toEqual({ kind: "reconnecting", attempt: n, delay: 1000 * 2 ** (n - 1) });
      await vi.advanceTimersByTimeAsync(1000 * 2 ** (n - 1));
      expect(FakeSocket.instances).toHaveLength(n + 1);
      await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
      expect(FakeSocket.last().closedWith).not.toBeNull();
    }
    expect(events.at(-1)).toEqual({ kind: "close", code: 1006, reason: "connect timeout" });
    expect(kinds().filter((k) => k === "close")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.instances).toHaveLength(6);
  });

  it("leaves alone an attempt that opens in time", async () => {
    const c = newClient();
    const p = c.connect({});
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 1);
    FakeSocket.last().serverOpen();
    await p;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.last().closedWith).toBeNull();
    expect(kinds()).toEqual(["open"]);
    expect(c.isOpen()).toBe(true);
  });
});

describe("helpers", () => {
  it.each([
    [0, 2],
    [1, 1],
    [3, 3],
    [2, 2],
    [99, 2],
  ])("maps desktop type %i to backend type %i", (desktop, backend) => {
    expect(toBackendInterviewType(desktop)).toBe(backend);
  });

  it("decodes Base64 audio blocks byte for byte", () => {
    const floats = new Float32Array([0.5, -1, 0.25]);
    const bytes = new Uint8Array(floats.buffer);
    const b64 = btoa(String.fromCharCode(...bytes));
    expect(b64ToBytes(b64)).toEqual(bytes);
    expect(b64ToBytes("")).toHaveLength(0);
  });
});
