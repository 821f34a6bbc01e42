// The live-session logic of the overlay, kept apart from its view so that the
// races between the start sequence, socket events, native events and the
// user's buttons can be driven and checked without a browser. The page reads
// the session through `subscribe` and `getSnapshot` (useSyncExternalStore).
//
// One `SessionRun` stands for one press of Start: it lives from the start
// sequence until Pause, Close or the socket's final close. Everything that a
// run's client reports is checked against the current run, so a late event
// of an ended run changes nothing, and ending a run wakes its start sequence
// at once even while a handshake or the capture start still hangs.
import { getCurrentWindow, isDesktop, type AppWindow } from "../framework";
import { command } from "../framework/commands";
import { analyzeScreenshot, cancelInterview } from "../backend/api";
import * as asr from "../utils/asr";
import { loadConfig } from "../utils/config";
import * as crash from "../utils/crashReporting";
import { errorText } from "../utils/errorText";
import { capturePermissionHint } from "../utils/platform";
import {
  b64ToBytes,
  CopilotClient,
  INTERVIEW_TYPE_CANDIDATE,
  INTERVIEW_TYPE_INTERVIEWER,
  toBackendInterviewType,
  type CopilotEvent,
} from "../backend/ws";

export type CopilotState = "idle" | "listening" | "thinking" | "streaming" | "reconnecting";

export interface Message {
  id: number;
  role: "q" | "a";
  text: string;
  ts: number;
  streaming: boolean;
  response_id?: string;
}

/** What the overlay shows; a new object after every change. */
export interface SessionView {
  state: CopilotState;
  /** A session is listening: the bar offers Pause instead of Start. */
  running: boolean;
  /** A start sequence is under way. */
  starting: boolean;
  messages: Message[];
  partial: string;
  hint: string;
  error: string;
  micFallback: boolean;
  pinned: boolean;
  /** Goes up whenever the conversation is reset; the list follows anew then. */
  conversation: number;
}

export const STATE_LABELS: Record<CopilotState, string> = {
  idle: "Idle",
  listening: "Listening",
  thinking: "Thinking",
  streaming: "Answering",
  reconnecting: "Reconnecting",
};

export const HINT_IDLE = "_Click ▶ to start a interview._";
export const HINT_CONNECTING = "_Connecting…_";

export const INSTRUCTIONS = {
  regenerate: "Please regenerate the previous answer with a different angle.",
  detailed: "Please answer the previous question with more depth, examples, and trade-offs.",
  briefer: "Please give a much shorter, bullet-point answer to the previous question.",
} as const;

const SYSTEM_AUDIO_CODE = "SYSTEM_AUDIO_NEEDS_VIRTUAL_DEVICE";
const SYSTEM_AUDIO_HELP =
  "This macOS version cannot capture system audio natively. Install BlackHole 2ch, open Audio MIDI Setup and create a Multi-Output Device (Built-in Output + BlackHole), select it as the system sound output, then start again. Or use the microphone instead (play the call through speakers).";

/**
 * How long a listening session goes without an audio block before its
 * capture counts as dead. The capture emits one every 100 ms, silence
 * included, so a quiet spell this long means that the capture has died (its
 * sound server or device went away) even though nothing told the page. One
 * timer, set for when the spell would end and moved on only when it fires,
 * keeps the page asleep between checks and costs each block a timestamp.
 */
export const CAPTURE_QUIET_MS = 3000;
/** The banner when the capture has stopped delivering audio; like every overlay text, in English. */
export const CAPTURE_STOPPED =
  "The sound stopped: no audio has arrived for 3 seconds. The sound server (PulseAudio or PipeWire) may have stopped, or the audio device may have been removed. Press ▶ to listen again.";

function currentWindow(): AppWindow | null {
  try {
    return isDesktop() ? getCurrentWindow() : null;
  } catch {
    return null;
  }
}

/** Runs a window operation, ignoring its failure. */
async function windowOp(op: (w: AppWindow) => Promise<unknown>): Promise<void> {
  const w = currentWindow();
  if (!w) return;
  try {
    await op(w);
  } catch {
    // window operations are best effort
  }
}

// ---- conversation list operations ----

/** Adds a streamed chunk to the newest answer with the same response id, or starts one. */
export function applyChunk(
  list: Message[],
  responseId: string | undefined,
  chunk: string,
  nextId: () => number,
): Message[] {
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (m.role === "a" && m.response_id === responseId) {
      const out = list.slice();
      out[i] = { ...m, text: m.text + chunk, streaming: true };
      return out;
    }
  }
  return [
    ...list,
    { id: nextId(), role: "a", text: chunk, ts: Date.now(), streaming: true, response_id: responseId },
  ];
}

/** Finalises the newest answer with the response id; unknown ids change nothing. */
export function applyDone(list: Message[], responseId: string | undefined, text: string): Message[] {
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (m.role === "a" && m.response_id === responseId) {
      const out = list.slice();
      out[i] = { ...m, text: text || m.text, streaming: false };
      return out;
    }
  }
  return list;
}

const ABORTED = Symbol("aborted");

interface SessionRun {
  /** "starting" until the start sequence ends, "running" after, "ended" for good. */
  phase: "starting" | "running" | "ended";
  /** The run's socket has opened at least once. */
  opened: boolean;
  /** The client, from its creation on (the page holds it only once it opened). */
  client: CopilotClient | null;
  /** Resolves when the run ends, so that awaited steps of its start give up. */
  ended: Promise<typeof ABORTED>;
  end: () => void;
}

function isEnded(run: SessionRun): boolean {
  return run.phase === "ended";
}

function newRun(): SessionRun {
  let end = () => {};
  const ended = new Promise<typeof ABORTED>((resolve) => {
    end = () => resolve(ABORTED);
  });
  return { phase: "starting", opened: false, client: null, ended, end };
}

export class CopilotSession {
  private view: SessionView = {
    state: "idle",
    running: false,
    starting: false,
    messages: [],
    partial: "",
    hint: HINT_IDLE,
    error: "",
    micFallback: false,
    pinned: true,
    conversation: 0,
  };
  private readonly listeners = new Set<() => void>();
  private run: SessionRun | null = null;
  /** The client of the current session, once its socket has opened. */
  private client: CopilotClient | null = null;
  private path: asr.AsrPath = "cloud";
  private sessionOpened = false;
  private lastTranscription = "";
  private counter = 0;
  private transcriptUnlisten: (() => void) | null = null;
  private screenshotInFlight = false;
  /** The response id of the screenshot analysis under way, if any. */
  private screenshotResponseId: string | null = null;
  /** When the last "audio-pcm" block arrived (`performance.now()`), 0 before any. */
  private lastAudioAt = 0;
  /** The timer that notices a capture that no longer delivers blocks. */
  private captureWatch: ReturnType<typeof setTimeout> | null = null;

  // ---- store interface ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SessionView => this.view;

  private set(patch: Partial<SessionView>): void {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l();
  }

  // ---- conversation ----

  private nextId = (): number => ++this.counter;

  private resetConversation(opening?: string): void {
    this.counter = 0;
    this.lastTranscription = "";
    const messages: Message[] = [];
    if (opening !== undefined) {
      messages.push({ id: this.nextId(), role: "a", text: opening, ts: Date.now(), streaming: false });
    }
    this.set({ messages, partial: "", conversation: this.view.conversation + 1 });
  }

  private append(role: "q" | "a", text: string, extra: Partial<Message> = {}): void {
    this.set({
      messages: [
        ...this.view.messages,
        { id: this.nextId(), role, text, ts: Date.now(), streaming: false, ...extra },
      ],
    });
  }

  /**
   * Takes the cursor off answers that the socket was streaming: after a drop
   * the rest of them never arrives. A screenshot analysis keeps its own.
   */
  private settleStreaming(): void {
    if (!this.view.messages.some((m) => m.streaming && m.response_id !== this.screenshotResponseId)) return;
    this.set({
      messages: this.view.messages.map((m) =>
        m.streaming && m.response_id !== this.screenshotResponseId ? { ...m, streaming: false } : m,
      ),
    });
  }

  /** The state of a session that is not busy with a question or an answer. */
  private restingState(): CopilotState {
    if (!this.view.running) return "idle";
    return this.client?.isOpen() ? "listening" : "reconnecting";
  }

  // ---- socket events ----

  private onClientEvent(run: SessionRun, ev: CopilotEvent): void {
    if (this.run !== run) return;
    switch (ev.kind) {
      case "transcript":
        this.lastTranscription = ev.text;
        this.set({ partial: "" });
        this.append("q", ev.text);
        this.set({ state: "thinking" });
        break;
      case "preview":
        this.set({ partial: ev.text });
        break;
      case "ai_chunk":
        this.set({
          messages: applyChunk(this.view.messages, ev.response_id, ev.text, this.nextId),
          state: "streaming",
        });
        break;
      case "ai_done":
        this.set({ messages: applyDone(this.view.messages, ev.response_id, ev.text) });
        if (this.view.running) this.set({ state: "listening" });
        break;
      case "reconnecting":
        if (run.opened) {
          this.settleStreaming();
          this.set({
            error: `Reconnecting (attempt ${ev.attempt})…`,
            state: this.view.running ? "reconnecting" : this.view.state,
          });
        }
        break;
      case "open":
        run.opened = true;
        this.set({ error: "" });
        if (this.view.running) this.set({ state: "listening" });
        break;
      case "close":
        // Before the first open the start sequence reports the failed connect.
        if (run.opened) void this.endForGood(run, `Disconnected (${ev.code})`);
        break;
      case "error":
        this.set({ error: ev.error });
        break;
    }
  }

  /**
   * The socket has closed for good: the session is over, so the microphone
   * and the recognition pipeline stop with it. The conversation stays.
   */
  private async endForGood(run: SessionRun, error: string): Promise<void> {
    this.endRun(run);
    this.releaseClient(run);
    this.settleStreaming();
    this.set({
      running: false,
      starting: false,
      state: "idle",
      error,
      micFallback: false,
      hint: HINT_IDLE,
    });
    await this.stopLocalCapture();
  }

  private endRun(run: SessionRun | null): void {
    if (!run) return;
    this.stopCaptureWatch();
    run.phase = "ended";
    run.end();
    if (this.run === run) this.run = null;
  }

  private releaseClient(run: SessionRun | null): boolean {
    const clients = new Set<CopilotClient>();
    if (this.client) clients.add(this.client);
    if (run?.client) clients.add(run.client);
    this.client = null;
    if (run) run.client = null;
    for (const c of clients) {
      try {
        c.stop();
      } catch {
        // ignored
      }
    }
    return clients.size > 0;
  }

  private endTranscriptSubscription(): void {
    const un = this.transcriptUnlisten;
    this.transcriptUnlisten = null;
    if (!un) return;
    try {
      un();
    } catch {
      // already ended
    }
  }

  /**
   * Stops the capture, then the pipeline, then the transcript subscription.
   * Both commands are sent at once, in that order, so that a Start pressed
   * while they are under way is ordered after them and not undone by them.
   */
  private stopLocalCapture(): Promise<void> {
    const capture = command("stop_audio_capture").catch(() => {
      // nothing was capturing, or the device is gone
    });
    const pipeline = asr.stopPipeline();
    this.endTranscriptSubscription();
    return Promise.all([capture, pipeline]).then(() => {});
  }

  // ---- a capture that dies ----

  /**
   * Watches the running session's capture: when no block has arrived for
   * CAPTURE_QUIET_MS, the session ends as on a final disconnect, with the
   * capture, the pipeline and the socket stopped.
   */
  private watchCapture(run: SessionRun, source: "mic" | "system"): void {
    this.stopCaptureWatch();
    const since = performance.now();
    const check = () => {
      this.captureWatch = null;
      if (this.run !== run) return;
      const quiet = performance.now() - Math.max(this.lastAudioAt, since);
      if (quiet < CAPTURE_QUIET_MS) {
        this.captureWatch = setTimeout(check, CAPTURE_QUIET_MS - quiet);
        return;
      }
      crash.captureException(new Error("audio capture stopped delivering blocks"), {
        tags: { audio_source: source },
      });
      void this.endForGood(run, CAPTURE_STOPPED);
    };
    this.captureWatch = setTimeout(check, CAPTURE_QUIET_MS);
  }

  /** The page that shows the session is going away: its timers stop with it. */
  dispose(): void {
    this.stopCaptureWatch();
  }

  private stopCaptureWatch(): void {
    if (this.captureWatch === null) return;
    clearTimeout(this.captureWatch);
    this.captureWatch = null;
  }

  // ---- start ----

  /** Start (or, with `forceMic`, "Use microphone instead"). */
  async start(forceMic = false): Promise<void> {
    // One session at a time: a second press during a start or a session does nothing.
    if (this.run) return;
    const run = newRun();
    this.run = run;
    try {
      await this.runStart(run, forceMic);
    } finally {
      if (run.phase === "starting") this.endRun(run);
      if (!this.run) this.set({ starting: false });
    }
  }

  /** Waits for `p` unless the run ends first. */
  private until<T>(run: SessionRun, p: Promise<T>): Promise<T | typeof ABORTED> {
    return Promise.race([p, run.ended]);
  }

  /** A start that cannot go on: undo what it began and offer Start again. */
  private async failStart(run: SessionRun, error: string, micFallback = false): Promise<void> {
    this.endRun(run);
    this.releaseClient(run);
    this.set({ error, micFallback, starting: false, hint: HINT_IDLE });
    if (this.path === "local") await asr.stopPipeline();
    this.endTranscriptSubscription();
  }

  private async runStart(run: SessionRun, forceMic: boolean): Promise<void> {
    this.set({ error: "", micFallback: false });
    const cfg = loadConfig();
    if (!cfg.token || !cfg.interviewId) {
      this.set({ error: "Session not initialized. Open the main window and start a new session." });
      return;
    }
    this.resetConversation();
    this.set({ hint: HINT_CONNECTING, starting: true });

    const language = cfg.language || "en";
    let path: asr.AsrPath = "cloud";
    if (language.toLowerCase().startsWith("en")) {
      const chosen = await this.until(
        run,
        asr.selectPath(language).catch(() => "cloud" as const),
      );
      if (chosen === ABORTED) return;
      path = chosen === "local" ? "local" : "cloud";
    }
    if (path === "local") {
      this.endTranscriptSubscription();
      const subscribed = (async () => {
        await asr.startPipeline(language);
        return asr.onTranscript((p) => {
          if (!p || !p.text) return;
          this.client?.sendTranscriptText(p.text, p.language || loadConfig().language || "en");
        });
      })().catch(() => null);
      const unlisten = await this.until(run, subscribed);
      if (unlisten === ABORTED) {
        void subscribed.then((un) => un?.());
        return;
      }
      if (unlisten) this.transcriptUnlisten = unlisten;
      else path = "cloud";
    }
    this.path = path;
    crash.setTags({
      interview_id: cfg.interviewId,
      asr_path: path,
      interview_type: cfg.interviewType,
      language: cfg.language,
    });

    const client = new CopilotClient(
      cfg.wsBase,
      cfg.token,
      cfg.interviewId,
      (ev) => this.onClientEvent(run, ev),
      crash,
    );
    run.client = client;
    let connected: void | typeof ABORTED;
    try {
      connected = await this.until(
        run,
        client.connect({
          language: cfg.language,
          jobTitle: cfg.jobTitle,
          jobDescription: cfg.jobDescription,
          candidateName: cfg.candidateName,
          resumeText: cfg.resumeText,
          interviewType: cfg.interviewType,
        }),
      );
    } catch (e) {
      if (isEnded(run)) return;
      await this.failStart(run, `Connection failed: ${errorText(e)}`);
      return;
    }
    if (connected === ABORTED || isEnded(run)) return;
    this.sessionOpened = true;
    this.client = client;

    await windowOp((w) => w.setAlwaysOnTop(false));
    const source: "mic" | "system" =
      cfg.interviewType === INTERVIEW_TYPE_INTERVIEWER && !forceMic ? "system" : "mic";
    const capture = command("start_audio_capture", { source });
    let captured: unknown;
    try {
      captured = await this.until(run, capture);
    } catch (e) {
      if (this.view.pinned) await windowOp((w) => w.setAlwaysOnTop(true));
      if (isEnded(run)) return;
      crash.captureException(e, { tags: { audio_source: source } });
      const text = errorText(e);
      if (text.startsWith(SYSTEM_AUDIO_CODE)) await this.failStart(run, SYSTEM_AUDIO_HELP, true);
      else await this.failStart(run, `${text}. ${capturePermissionHint(source)}`);
      return;
    }
    if (captured === ABORTED || isEnded(run)) {
      // The session ended while the capture was starting (a close from the
      // server, Pause or Close). The stop issued then may have reached the
      // native side first, so stop once more when the start has come through,
      // unless a newer session owns the capture by then.
      void capture.then(
        () => {
          if (!this.run) void command("stop_audio_capture").catch(() => {});
        },
        () => {},
      );
      if (this.view.pinned) await windowOp((w) => w.setAlwaysOnTop(true));
      return;
    }
    if (this.view.pinned) await windowOp((w) => w.setAlwaysOnTop(true));
    if (isEnded(run)) return;

    const opening =
      cfg.interviewType === INTERVIEW_TYPE_CANDIDATE
        ? "Tell me about yourself."
        : source === "mic"
          ? "_Listening to the interviewer via microphone…_"
          : "_Listening to the interviewer via system audio…_";
    this.set({ hint: "" });
    this.resetConversation(opening);
    run.phase = "running";
    this.watchCapture(run, source);
    this.set({ running: true, starting: false });
    this.set({ state: this.restingState() });
  }

  // ---- Pause, Close, pin, hide ----

  async pause(): Promise<void> {
    const run = this.run;
    this.endRun(run);
    this.releaseClient(run);
    this.settleStreaming();
    this.set({ running: false, starting: false, state: "idle" });
    await this.stopLocalCapture();
  }

  async close(): Promise<void> {
    const cfg = loadConfig();
    const run = this.run;
    const hadClient = this.client !== null;
    const opened = this.sessionOpened;
    this.endRun(run);
    this.releaseClient(run);
    this.set({ running: false, starting: false, state: "idle" });
    await this.stopLocalCapture();
    if (!hadClient && !opened && cfg.token && cfg.interviewId) {
      try {
        await cancelInterview(cfg.token, cfg.interviewId);
      } catch {
        // the backend expires it anyway
      }
    }
    this.sessionOpened = false;
    this.resetConversation();
    this.set({ hint: HINT_IDLE, error: "", micFallback: false, state: "idle" });
    await windowOp((w) => w.hide());
  }

  async togglePin(): Promise<void> {
    const next = !this.view.pinned;
    this.set({ pinned: next });
    await windowOp((w) => w.setAlwaysOnTop(next));
  }

  hide(): Promise<void> {
    return windowOp((w) => w.hide());
  }

  // ---- instructions, audio, screenshot ----

  /**
   * Sends an instruction about the last answer. Only a live, connected
   * session can answer it; otherwise nothing is sent and nothing waits.
   */
  instruct(instruction: string): void {
    const client = this.client;
    if (!client || !this.view.running || !client.isOpen()) return;
    const last = this.lastTranscription;
    const segment = `[meta] ${instruction}${last ? ` (referring to: "${last}")` : ""}`;
    this.set({ state: "thinking" });
    client.sendTranscriptText(segment, loadConfig().language || "en");
  }

  /** One "audio-pcm" block from the native capture. */
  onAudio(dataB64: string): void {
    this.lastAudioAt = performance.now();
    const client = this.client;
    if (!client || this.path === "local") return;
    try {
      client.sendAudio(b64ToBytes(dataB64));
    } catch {
      // a malformed block is skipped
    }
  }

  async screenshot(): Promise<void> {
    if (this.screenshotInFlight) return;
    const cfg = loadConfig();
    if (!cfg.token) {
      this.set({ error: "Session not initialized. Open the main window and sign in first." });
      return;
    }
    this.screenshotInFlight = true;
    this.set({ error: "" });
    try {
      let shot: { data_b64?: string; mime_type?: string; filename?: string } | null = null;
      let failure: unknown = undefined;
      let failed = false;
      await windowOp((w) => w.hide());
      try {
        shot = await command("capture_interactive_screenshot");
      } catch (e) {
        failed = true;
        failure = e;
      }
      await windowOp((w) => w.show());
      if (this.view.pinned) await windowOp((w) => w.setAlwaysOnTop(true));
      await windowOp((w) => w.setFocus());
      if (failed) {
        const text = errorText(failure) || "Screenshot failed";
        if (!text.toLowerCase().includes("cancelled")) this.set({ error: text });
        return;
      }
      if (!shot || !shot.data_b64) return;
      const responseId = crypto.randomUUID().replace(/-/g, "").slice(0, 12);
      this.screenshotResponseId = responseId;
      this.append("q", "Screenshot selected for analysis.");
      this.append("a", "Analyzing screenshot...", { streaming: true, response_id: responseId });
      this.set({ state: "thinking" });
      try {
        const image = new Blob([b64ToBytes(shot.data_b64) as BlobPart], {
          type: shot.mime_type || "image/jpeg",
        });
        const result = await analyzeScreenshot(cfg.token, {
          image,
          filename: shot.filename || "screenshot.jpg",
          language: cfg.language || "en",
          jobTitle: cfg.jobTitle,
          jobDescription: cfg.jobDescription,
          candidateName: cfg.candidateName,
          resumeText: cfg.resumeText,
          interviewType: toBackendInterviewType(cfg.interviewType),
        });
        this.set({
          messages: applyDone(this.view.messages, responseId, result?.text || "No analysis returned."),
        });
      } catch (e) {
        this.set({
          messages: applyDone(this.view.messages, responseId, "Screenshot analysis failed."),
          error: errorText(e) || "Screenshot analysis failed",
        });
      }
    } finally {
      this.screenshotInFlight = false;
      this.screenshotResponseId = null;
      this.set({ state: this.restingState() });
    }
  }
}
