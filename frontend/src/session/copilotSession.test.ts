// The overlay's session logic without a browser: a scripted socket, a fake
// native bridge whose commands the test answers when it chooses, and fake
// timers for the reconnection schedule.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  calls,
  commandNames as cmds,
  deferred,
  FakeSocket,
  installBridge,
  installSessionFakes,
  removeSessionFakes,
  type Handler,
} from "../test/sessionFakes";
import { WAIT_MS } from "../test/setup";
import { CAPTURE_STOPPED, CopilotSession, HINT_CONNECTING, HINT_IDLE, INSTRUCTIONS } from "./copilotSession";

let fetches: string[];

const flush = () => vi.advanceTimersByTimeAsync(0);

/** Drives a session until its socket exists; returns the socket. */
async function startUntilSocket(session: CopilotSession, forceMic = false) {
  const before = FakeSocket.instances.length;
  const done = session.start(forceMic);
  await vi.waitFor(() => expect(FakeSocket.instances.length).toBe(before + 1), { timeout: WAIT_MS });
  return { sock: FakeSocket.last(), done };
}

/** Whether the fake native side is capturing: a start not yet followed by a stop. */
const capturing = () => cmds().lastIndexOf("start_audio_capture") > cmds().lastIndexOf("stop_audio_capture");

/**
 * The native capture's blocks: one every 100 ms while capturing, as the real
 * capture emits them (silence included), until `stop` is called; `last` is
 * when the latest arrived.
 */
function feedAudio(session: CopilotSession) {
  let dead = false;
  const feed = { last: 0, stop: () => (dead = true) };
  setInterval(() => {
    if (dead || !capturing()) return;
    session.onAudio("");
    feed.last = performance.now();
  }, 100);
  return feed;
}

async function runningSession(handlers: Record<string, Handler> = {}) {
  installBridge(handlers);
  const session = new CopilotSession();
  const feed = feedAudio(session);
  const { sock, done } = await startUntilSocket(session);
  sock.serverOpen();
  await done;
  expect(session.getSnapshot()).toMatchObject({ running: true, state: "listening" });
  return { session, sock, feed };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"] });
  installSessionFakes();
  fetches = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      fetches.push(String(url));
      return new Response("{}", { status: 200, headers: { "content-type": "application/json" } });
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  removeSessionFakes();
});

describe("a close from the server during Start", () => {
  it.each([4002, 4003, 4004])("code %i while the capture starts wins over the end of Start", async (code) => {
    const capture = deferred();
    installBridge({ start_audio_capture: () => capture.promise });
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    sock.serverOpen();
    await vi.waitFor(() => expect(cmds()).toContain("start_audio_capture"), { timeout: WAIT_MS });

    sock.serverClose(code, "gone");
    await done; // the start gives up at once, without waiting for the capture
    capture.resolve();
    await flush();

    expect(session.getSnapshot()).toMatchObject({
      running: false,
      starting: false,
      state: "idle",
      error: `Disconnected (${code})`,
      hint: HINT_IDLE,
    });
    // The capture that came up after the close is stopped again.
    const started = cmds().indexOf("start_audio_capture");
    expect(cmds().lastIndexOf("stop_audio_capture")).toBeGreaterThan(started);
    // Start works again afterwards.
    capture.promise = Promise.resolve();
    installBridge();
    const again = await startUntilSocket(session);
    expect(FakeSocket.instances).toHaveLength(2);
    again.sock.serverOpen();
    await again.done;
    expect(session.getSnapshot().running).toBe(true);
  });

  it("a refusal before the socket opened reports the failed connection", async () => {
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    sock.serverClose(4003, "not authenticated");
    await done;
    expect(session.getSnapshot()).toMatchObject({
      running: false,
      starting: false,
      error: "Connection failed: websocket closed",
      hint: HINT_IDLE,
    });
    expect(cmds()).not.toContain("start_audio_capture");
  });
});

describe("a final disconnect ends the session", () => {
  it("stops the capture, the pipeline and the transcript subscription", async () => {
    localStorage.setItem("qv.language", "en");
    const { session, sock } = await runningSession({
      asr_select_path: () => "local",
      "plugin:event|listen": () => 99,
    });
    expect(cmds()).toEqual(expect.arrayContaining(["asr_pipeline_start", "start_audio_capture"]));
    const before = calls.length;
    sock.serverClose(4002, "cancelled");
    await flush();
    const after = cmds().slice(before);
    expect(after).toEqual(
      expect.arrayContaining(["stop_audio_capture", "asr_pipeline_stop", "plugin:event|unlisten"]),
    );
    expect(session.getSnapshot()).toMatchObject({
      running: false,
      state: "idle",
      error: "Disconnected (4002)",
    });
    // The conversation stays.
    expect(session.getSnapshot().messages.map((m) => m.text)).toEqual(["Tell me about yourself."]);
  });

  it("its clean-up does not undo a Start pressed right after it", async () => {
    localStorage.setItem("qv.language", "en");
    // Stopping joins the capture threads, which takes a while: here until
    // the next session runs.
    const stopping = deferred();
    const { session, sock } = await runningSession({
      asr_select_path: () => "local",
      stop_audio_capture: () => stopping.promise,
    });
    sock.serverClose(4002, "cancelled");
    const { sock: next, done } = await startUntilSocket(session);
    next.serverOpen();
    await done;
    stopping.resolve();
    await flush();
    const c = cmds();
    expect(c.lastIndexOf("asr_pipeline_stop")).toBeLessThan(c.lastIndexOf("asr_pipeline_start"));
    expect(c.lastIndexOf("stop_audio_capture")).toBeLessThan(c.lastIndexOf("start_audio_capture"));
    expect(c.lastIndexOf("plugin:event|unlisten")).toBeLessThan(c.lastIndexOf("plugin:event|listen"));
    expect(session.getSnapshot()).toMatchObject({ running: true, state: "listening", error: "" });
  });

  it("an instruction afterwards sends nothing and leaves the state idle", async () => {
    const { session, sock } = await runningSession();
    sock.serverClose(4002);
    await flush();
    const sent = sock.sent.length;
    session.instruct(INSTRUCTIONS.regenerate);
    expect(session.getSnapshot().state).toBe("idle");
    expect(sock.sent).toHaveLength(sent);
  });
});

describe("reconnection", () => {
  it("against a server that accepts and closes at once: 1, 2, 4, 8, 16 s, then Disconnected", async () => {
    const { session } = await runningSession();
    const seen: string[] = [];
    session.subscribe(() => {
      const v = session.getSnapshot();
      const line = `${v.state}|${v.error}`;
      if (seen.at(-1) !== line) seen.push(line);
    });
    FakeSocket.last().serverClose(1011, "overloaded");
    for (let n = 1; n <= 5; n++) {
      expect(session.getSnapshot()).toMatchObject({
        running: true,
        state: "reconnecting",
        error: `Reconnecting (attempt ${n})…`,
      });
      await vi.advanceTimersByTimeAsync(1000 * 2 ** (n - 1));
      expect(FakeSocket.instances).toHaveLength(n + 1);
      FakeSocket.last().serverOpen();
      FakeSocket.last().serverClose(1011, "overloaded");
    }
    await flush();
    expect(session.getSnapshot()).toMatchObject({
      running: false,
      state: "idle",
      error: "Disconnected (1011)",
    });
    expect(cmds()).toContain("stop_audio_capture");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.instances).toHaveLength(6);
    // Each open showed the truth for a moment, each drop said so.
    expect(seen.filter((l) => l === "listening|")).toHaveLength(5);
  });

  it("while reconnecting the label says so and instructions are not sent", async () => {
    const { session, sock } = await runningSession();
    sock.serverClose(1006);
    expect(session.getSnapshot().state).toBe("reconnecting");
    session.instruct(INSTRUCTIONS.briefer);
    expect(session.getSnapshot().state).toBe("reconnecting");
    await vi.advanceTimersByTimeAsync(1000);
    FakeSocket.last().serverOpen();
    expect(session.getSnapshot()).toMatchObject({ state: "listening", error: "" });
    session.instruct(INSTRUCTIONS.briefer);
    expect(session.getSnapshot().state).toBe("thinking");
    expect(
      FakeSocket.last()
        .json()
        .filter((f) => f.type === "transcript_text"),
    ).toHaveLength(1);
  });
});

describe("every state has a way out", () => {
  it("Close during a handshake that hangs ends the start at once and cancels the interview", async () => {
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    expect(session.getSnapshot()).toMatchObject({ starting: true, hint: HINT_CONNECTING });
    await session.close();
    await done;
    expect(sock.closedWith).toEqual({ code: 1000, reason: "client stop" });
    expect(session.getSnapshot()).toMatchObject({ starting: false, running: false, hint: HINT_IDLE });
    expect(fetches.some((u) => u.endsWith("/interviews/7/cancel"))).toBe(true);
    // The late close of the abandoned socket changes nothing, and Start works.
    sock.finishClose();
    const again = await startUntilSocket(session);
    expect(FakeSocket.instances).toHaveLength(2);
    again.sock.serverOpen();
    await again.done;
    expect(session.getSnapshot()).toMatchObject({ running: true, error: "" });
  });

  it("Close while the capture start hangs ends the start and stops the capture", async () => {
    const capture = deferred();
    installBridge({ start_audio_capture: () => capture.promise });
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    sock.serverOpen();
    await vi.waitFor(() => expect(cmds()).toContain("start_audio_capture"), { timeout: WAIT_MS });
    await session.close();
    await done;
    expect(session.getSnapshot()).toMatchObject({ starting: false, running: false, state: "idle" });
    expect(cmds()).toContain("stop_audio_capture");
    // The connection had opened: the interview is kept.
    expect(fetches).toEqual([]);
  });

  it("Start against a handshake that never answers fails after 15 s and offers Start again", async () => {
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(session.getSnapshot()).toMatchObject({ starting: true, hint: HINT_CONNECTING, error: "" });
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(session.getSnapshot()).toMatchObject({
      running: false,
      starting: false,
      state: "idle",
      error: "Connection failed: websocket closed",
      hint: HINT_IDLE,
    });
    expect(sock.closedWith).not.toBeNull();
    expect(cmds()).not.toContain("start_audio_capture");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("a failed connection leaves no 'Connecting…' under the banner and stops the pipeline it started", async () => {
    localStorage.setItem("qv.language", "en");
    installBridge({ asr_select_path: () => "local" });
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    sock.serverFail();
    await done;
    expect(session.getSnapshot()).toMatchObject({
      error: "Connection failed: websocket error",
      hint: HINT_IDLE,
      starting: false,
    });
    expect(cmds()).toContain("asr_pipeline_stop");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  const reach: Record<string, (s: CopilotSession, sock: FakeSocket) => void> = {
    listening: () => {},
    thinking: (_s, sock) => sock.serverMessage({ type: 1, text: "Why?" }),
    streaming: (_s, sock) => sock.serverMessage({ type: 4, text: "Because", response_id: "A" }),
    reconnecting: (_s, sock) => sock.serverClose(1006),
  };
  it.each(Object.keys(reach))("%s ends in idle on Pause, on Close and on a final close", async (state) => {
    for (const exit of ["pause", "close", "server"] as const) {
      FakeSocket.reset();
      const { session, sock } = await runningSession();
      reach[state](session, sock);
      expect(session.getSnapshot().state).toBe(state);
      if (exit === "pause") await session.pause();
      else if (exit === "close") await session.close();
      else if (state === "reconnecting") {
        for (let n = 1; n <= 5; n++) {
          await vi.advanceTimersByTimeAsync(1000 * 2 ** (n - 1));
          FakeSocket.last().serverFail();
        }
      } else sock.serverClose(4002);
      await flush();
      expect(session.getSnapshot(), `${state} → ${exit}`).toMatchObject({
        state: "idle",
        running: false,
        starting: false,
      });
      expect(cmds(), `${state} → ${exit}`).toContain("stop_audio_capture");
      // No answer still shows a cursor for text that will never come.
      expect(session.getSnapshot().messages.filter((m) => m.streaming)).toEqual([]);
    }
  });
});

describe("a capture that stops delivering audio", () => {
  it.each([
    { path: "cloud", language: "de", ui: "en", later: "ar" },
    { path: "local", language: "en", ui: "ja", later: "en" },
  ])(
    "ends the $path session 3 s after the last block, says why in English, and Start listens again",
    async (c) => {
      localStorage.setItem("qv.language", c.language);
      localStorage.setItem("qv.uiLanguage", c.ui);
      const { session, sock, feed } = await runningSession({ asr_select_path: () => c.path });
      // The main window takes another language; the overlay's texts stay English.
      localStorage.setItem("qv.uiLanguage", c.later);
      // Blocks keep a session alive however long it listens.
      await vi.advanceTimersByTimeAsync(20_000);
      expect(session.getSnapshot()).toMatchObject({ running: true, error: "" });

      await vi.advanceTimersByTimeAsync(50);
      feed.stop();
      const before = calls.length;
      await vi.advanceTimersByTimeAsync(feed.last + 2_950 - performance.now());
      expect(session.getSnapshot()).toMatchObject({ running: true, error: "" });
      await vi.advanceTimersByTimeAsync(feed.last + 3_000 - performance.now());
      expect(session.getSnapshot()).toMatchObject({
        running: false,
        starting: false,
        state: "idle",
        hint: HINT_IDLE,
        error: CAPTURE_STOPPED,
      });
      const after = cmds().slice(before);
      expect(after).toEqual(expect.arrayContaining(["stop_audio_capture", "asr_pipeline_stop"]));
      if (c.path === "local") expect(after).toContain("plugin:event|unlisten");
      expect(sock.json().at(-1)).toEqual({ type: "stop" });
      expect(sock.closedWith).toEqual({ code: 1000, reason: "client stop" });
      // The conversation stays.
      expect(session.getSnapshot().messages.map((m) => m.text)).toEqual(["Tell me about yourself."]);

      // Start begins afresh: a new socket and a new capture, and it keeps listening.
      const again = await startUntilSocket(session);
      again.sock.serverOpen();
      await again.done;
      expect(cmds().lastIndexOf("start_audio_capture")).toBeGreaterThan(
        cmds().lastIndexOf("stop_audio_capture"),
      );
      feedAudio(session);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(session.getSnapshot()).toMatchObject({ running: true, state: "listening", error: "" });
    },
  );

  it("is not mistaken for a capture that is still starting", async () => {
    const capture = deferred();
    installBridge({ start_audio_capture: () => capture.promise });
    const session = new CopilotSession();
    const { sock, done } = await startUntilSocket(session);
    sock.serverOpen();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.getSnapshot()).toMatchObject({ starting: true, error: "" });
    capture.resolve();
    await done;
    feedAudio(session);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.getSnapshot()).toMatchObject({ running: true, state: "listening", error: "" });
  });

  it.each(["pause", "close", "server"] as const)("no longer watches after %s", async (exit) => {
    const { session, sock, feed } = await runningSession();
    if (exit === "pause") await session.pause();
    else if (exit === "close") await session.close();
    else sock.serverClose(4002);
    feed.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.getSnapshot().error).toBe(exit === "server" ? "Disconnected (4002)" : "");
    expect(vi.getTimerCount()).toBe(1); // only the test's own feed
  });

  it("no longer watches once the page that shows it has gone", async () => {
    const { session, feed } = await runningSession();
    session.dispose();
    feed.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.getSnapshot()).toMatchObject({ running: true, error: "" });
  });
});
