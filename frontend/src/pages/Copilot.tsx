// The live-session overlay shown in the "copilot" window: starts and pauses
// listening, forwards speech to the backend, shows its questions and streamed
// answers, sends instructions and runs the screenshot action.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import ReactMarkdown from "react-markdown";
import { DRAG_REGION_ATTR, getCurrentWindow, invoke, isDesktop, listen, type AppWindow } from "../framework";
import {
  IconClose,
  IconMinus,
  IconPause,
  IconPin,
  IconPinOff,
  IconPlay,
  IconScissors,
} from "../components/Icons";
import { CaptureNotice } from "../components/CaptureNotice";
import { analyzeScreenshot, cancelInterview } from "../utils/api";
import * as asr from "../utils/asr";
import { loadConfig } from "../utils/config";
import * as crash from "../utils/crashReporting";
import {
  b64ToBytes,
  CopilotClient,
  INTERVIEW_TYPE_CANDIDATE,
  INTERVIEW_TYPE_INTERVIEWER,
  toBackendInterviewType,
  type CopilotEvent,
} from "../utils/ws";
import "../styles/session.css";

export type CopilotState = "idle" | "listening" | "thinking" | "streaming";

export interface Message {
  id: number;
  role: "q" | "a";
  text: string;
  ts: number;
  streaming: boolean;
  response_id?: string;
}

const STATE_LABELS: Record<CopilotState, string> = {
  idle: "Idle",
  listening: "Listening",
  thinking: "Thinking",
  streaming: "Answering",
};

const HINT_IDLE = "_Click ▶ to start a interview._";
const HINT_CONNECTING = "_Connecting…_";
const STICK_THRESHOLD_PX = 24;

export const INSTRUCTIONS = {
  regenerate: "Please regenerate the previous answer with a different angle.",
  detailed: "Please answer the previous question with more depth, examples, and trade-offs.",
  briefer: "Please give a much shorter, bullet-point answer to the previous question.",
} as const;

const SYSTEM_AUDIO_CODE = "SYSTEM_AUDIO_NEEDS_VIRTUAL_DEVICE";
const SYSTEM_AUDIO_HELP =
  "This macOS version cannot capture system audio natively. Install BlackHole 2ch, open Audio MIDI Setup and create a Multi-Output Device (Built-in Output + BlackHole), select it as the system sound output, then start again. Or use the microphone instead (play the call through speakers).";
const PERMISSION_HINT: Record<"mic" | "system", string> = {
  mic: "Grant Microphone permission in System Settings → Privacy & Security.",
  system: "Grant Screen Recording permission in System Settings → Privacy & Security.",
};

/** Text of a thrown value: command failures arrive as strings, others as errors. */
function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return e == null ? "" : String(e);
}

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

// ---- conversation list operations (pure, so they can be tested alone) ----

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

export function Markdown({ text }: { text: string }) {
  // CommonMark with the renderer's defaults: raw HTML becomes text and link
  // addresses outside http(s), irc(s), mailto and xmpp are emptied.
  return <ReactMarkdown>{text}</ReactMarkdown>;
}

export function Copilot() {
  const [state, setState] = useState<CopilotState>("idle");
  const [running, setRunningState] = useState(false);
  const [messages, setMessagesState] = useState<Message[]>([]);
  const [partial, setPartial] = useState("");
  const [hint, setHint] = useState(HINT_IDLE);
  const [error, setError] = useState("");
  const [micFallback, setMicFallback] = useState(false);
  const [pinned, setPinnedState] = useState(true);
  const [showJump, setShowJump] = useState(false);

  const runningRef = useRef(false);
  const pinnedRef = useRef(true);
  const messagesRef = useRef<Message[]>([]);
  const counterRef = useRef(0);
  const clientRef = useRef<CopilotClient | null>(null);
  const pathRef = useRef<asr.AsrPath>("cloud");
  const sessionOpenedRef = useRef(false);
  const lastTranscriptionRef = useRef("");
  const transcriptUnlistenRef = useRef<(() => void) | null>(null);
  const screenshotRef = useRef(false);
  const startingRef = useRef(false);
  // Bumped whenever a session ends or a new one begins; events of a client
  // that belongs to an earlier generation are ignored.
  const generationRef = useRef(0);
  const stickRef = useRef(true);
  const listRef = useRef<HTMLDivElement | null>(null);

  const setRunning = (v: boolean) => {
    runningRef.current = v;
    setRunningState(v);
  };
  const setMessages = (next: Message[]) => {
    messagesRef.current = next;
    setMessagesState(next);
  };
  const nextId = () => ++counterRef.current;
  const resetConversation = (opening?: string) => {
    counterRef.current = 0;
    lastTranscriptionRef.current = "";
    setPartial("");
    const list: Message[] = [];
    if (opening !== undefined) {
      list.push({ id: nextId(), role: "a", text: opening, ts: Date.now(), streaming: false });
    }
    setMessages(list);
  };
  const appendMessage = (role: "q" | "a", text: string, extra: Partial<Message> = {}) => {
    setMessages([
      ...messagesRef.current,
      { id: nextId(), role, text, ts: Date.now(), streaming: false, ...extra },
    ]);
  };

  const endTranscriptSubscription = () => {
    const un = transcriptUnlistenRef.current;
    transcriptUnlistenRef.current = null;
    if (un) {
      try {
        un();
      } catch {
        // already ended
      }
    }
  };

  const makeHandler = (generation: number) => (ev: CopilotEvent) => {
    if (generationRef.current !== generation) return;
    switch (ev.kind) {
      case "transcript":
        setPartial("");
        lastTranscriptionRef.current = ev.text;
        appendMessage("q", ev.text);
        setState("thinking");
        break;
      case "preview":
        setPartial(ev.text);
        break;
      case "ai_chunk":
        setMessages(applyChunk(messagesRef.current, ev.response_id, ev.text, nextId));
        setState("streaming");
        break;
      case "ai_done":
        setMessages(applyDone(messagesRef.current, ev.response_id, ev.text));
        if (runningRef.current) setState("listening");
        break;
      case "reconnecting":
        if (runningRef.current) setError(`Reconnecting (attempt ${ev.attempt})…`);
        break;
      case "close":
        if (runningRef.current) setError(`Disconnected (${ev.code})`);
        setRunning(false);
        setState("idle");
        break;
      case "open":
        setError("");
        if (runningRef.current) setState("listening");
        break;
      case "error":
        setError(ev.error);
        break;
    }
  };

  const start = async (forceMic = false) => {
    // A second press while a start is under way would open a second session.
    if (startingRef.current || runningRef.current) return;
    startingRef.current = true;
    try {
      await runStart(forceMic);
    } finally {
      startingRef.current = false;
    }
  };

  const runStart = async (forceMic: boolean) => {
    setError("");
    setMicFallback(false);
    const cfg = loadConfig();
    if (!cfg.token || !cfg.interviewId) {
      setError("Session not initialized. Open the main window and start a new session.");
      return;
    }
    const generation = ++generationRef.current;
    const stale = () => generationRef.current !== generation;
    resetConversation();
    setHint(HINT_CONNECTING);

    const language = cfg.language || "en";
    let path: asr.AsrPath = "cloud";
    if (language.toLowerCase().startsWith("en")) {
      try {
        path = (await asr.selectPath(language)) === "local" ? "local" : "cloud";
      } catch {
        path = "cloud";
      }
    }
    if (stale()) return;
    if (path === "local") {
      endTranscriptSubscription();
      try {
        await asr.startPipeline(language);
        const unlisten = await asr.onTranscript((p) => {
          if (!p || !p.text) return;
          const client = clientRef.current;
          if (!client) return;
          client.sendTranscriptText(p.text, p.language || loadConfig().language || "en");
        });
        if (stale()) {
          unlisten();
          return;
        }
        transcriptUnlistenRef.current = unlisten;
      } catch {
        path = "cloud";
      }
    }
    if (stale()) return;
    pathRef.current = path;
    crash.setTags({
      interview_id: cfg.interviewId,
      asr_path: path,
      interview_type: cfg.interviewType,
      language: cfg.language,
    });

    const client = new CopilotClient(cfg.wsBase, cfg.token, cfg.interviewId, makeHandler(generation));
    try {
      await client.connect({
        language: cfg.language,
        jobTitle: cfg.jobTitle,
        jobDescription: cfg.jobDescription,
        candidateName: cfg.candidateName,
        resumeText: cfg.resumeText,
        interviewType: cfg.interviewType,
      });
    } catch (e) {
      if (stale()) {
        client.stop();
        return;
      }
      generationRef.current++;
      setError(`Connection failed: ${errorText(e)}`);
      client.stop();
      return;
    }
    if (stale()) {
      client.stop();
      return;
    }
    sessionOpenedRef.current = true;
    clientRef.current = client;

    await windowOp((w) => w.setAlwaysOnTop(false));
    const source: "mic" | "system" =
      cfg.interviewType === INTERVIEW_TYPE_INTERVIEWER && !forceMic ? "system" : "mic";
    try {
      await invoke("start_audio_capture", { source });
    } catch (e) {
      crash.captureException(e, { tags: { audio_source: source } });
      const text = errorText(e);
      if (text.startsWith(SYSTEM_AUDIO_CODE)) {
        setError(SYSTEM_AUDIO_HELP);
        setMicFallback(true);
      } else {
        setError(`${text}. ${PERMISSION_HINT[source]}`);
      }
      if (clientRef.current === client) clientRef.current = null;
      if (generationRef.current === generation) generationRef.current++;
      client.stop();
      if (pinnedRef.current) await windowOp((w) => w.setAlwaysOnTop(true));
      return;
    }
    if (pinnedRef.current) await windowOp((w) => w.setAlwaysOnTop(true));
    if (stale()) return;

    setHint("");
    const opening =
      cfg.interviewType === INTERVIEW_TYPE_CANDIDATE
        ? "Tell me about yourself."
        : source === "mic"
          ? "_Listening to the interviewer via microphone…_"
          : "_Listening to the interviewer via system audio…_";
    resetConversation(opening);
    setRunning(true);
    setState("listening");
  };

  const stopLocalCapture = async () => {
    try {
      await invoke("stop_audio_capture");
    } catch {
      // nothing was capturing, or the device is gone
    }
    await asr.stopPipeline();
    endTranscriptSubscription();
  };

  const releaseClient = (): boolean => {
    const client = clientRef.current;
    clientRef.current = null;
    generationRef.current++;
    if (!client) return false;
    try {
      client.stop();
    } catch {
      // ignored
    }
    return true;
  };

  const pause = async () => {
    await stopLocalCapture();
    releaseClient();
    setRunning(false);
    setState("idle");
  };

  const close = async () => {
    const cfg = loadConfig();
    const hadClient = clientRef.current !== null;
    const opened = sessionOpenedRef.current;
    await stopLocalCapture();
    releaseClient();
    if (!hadClient && !opened && cfg.token && cfg.interviewId) {
      try {
        await cancelInterview(cfg.token, cfg.interviewId);
      } catch {
        // the backend expires it anyway
      }
    }
    sessionOpenedRef.current = false;
    setRunning(false);
    resetConversation();
    setHint(HINT_IDLE);
    setError("");
    setMicFallback(false);
    setState("idle");
    await windowOp((w) => w.hide());
  };

  const togglePin = async () => {
    const next = !pinnedRef.current;
    pinnedRef.current = next;
    setPinnedState(next);
    await windowOp((w) => w.setAlwaysOnTop(next));
  };

  const hide = () => windowOp((w) => w.hide());

  const instruct = (instruction: string) => {
    const client = clientRef.current;
    if (!client) return;
    const last = lastTranscriptionRef.current;
    const segment = `[meta] ${instruction}${last ? ` (referring to: "${last}")` : ""}`;
    setState("thinking");
    client.sendTranscriptText(segment, loadConfig().language || "en");
  };

  const screenshot = async () => {
    if (screenshotRef.current) return;
    const cfg = loadConfig();
    if (!cfg.token) {
      setError("Session not initialized. Open the main window and sign in first.");
      return;
    }
    screenshotRef.current = true;
    setError("");
    try {
      let shot: { data_b64?: string; mime_type?: string; filename?: string } | null = null;
      let failure: unknown = undefined;
      let failed = false;
      await windowOp((w) => w.hide());
      try {
        shot = await invoke("capture_interactive_screenshot");
      } catch (e) {
        failed = true;
        failure = e;
      }
      await windowOp((w) => w.show());
      if (pinnedRef.current) await windowOp((w) => w.setAlwaysOnTop(true));
      await windowOp((w) => w.setFocus());
      if (failed) {
        const text = errorText(failure) || "Screenshot failed";
        if (!text.toLowerCase().includes("cancelled")) setError(text);
        return;
      }
      if (!shot || !shot.data_b64) return;
      const responseId = crypto.randomUUID().replace(/-/g, "").slice(0, 12);
      appendMessage("q", "Screenshot selected for analysis.");
      appendMessage("a", "Analyzing screenshot...", { streaming: true, response_id: responseId });
      setState("thinking");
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
        setMessages(applyDone(messagesRef.current, responseId, result?.text || "No analysis returned."));
      } catch (e) {
        setMessages(applyDone(messagesRef.current, responseId, "Screenshot analysis failed."));
        setError(errorText(e) || "Screenshot analysis failed");
      }
    } finally {
      screenshotRef.current = false;
      setState(runningRef.current ? "listening" : "idle");
    }
  };

  // The handlers above close over refs only, so the latest render's copies
  // can be reached from long-lived listeners through this ref.
  const actions = useRef({ close, hide, togglePin, instruct, screenshot });
  actions.current = { close, hide, togglePin, instruct, screenshot };

  // Audio blocks from the native capture, for the whole life of the page.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    if (isDesktop()) {
      listen<{ data_b64?: string }>("audio-pcm", (e) => {
        const client = clientRef.current;
        if (!client || pathRef.current === "local") return;
        try {
          client.sendAudio(b64ToBytes(e.payload?.data_b64 ?? ""));
        } catch {
          // a malformed block is skipped
        }
      })
        .then((fn) => (gone ? fn() : (unlisten = fn)))
        .catch(() => {});
    }
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // The global screenshot shortcut arrives as a native event.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    if (isDesktop()) {
      listen("screenshot-requested", () => void actions.current.screenshot())
        .then((fn) => (gone ? fn() : (unlisten = fn)))
        .catch(() => {});
    }
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const a = actions.current;
      if (e.key === "Escape") {
        e.preventDefault();
        void a.close();
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      const handlers: Record<string, () => void> = {
        h: () => void a.hide(),
        r: () => a.instruct(INSTRUCTIONS.regenerate),
        l: () => void a.togglePin(),
        "1": () => a.instruct(INSTRUCTIONS.briefer),
        "3": () => a.instruct(INSTRUCTIONS.detailed),
      };
      const h = handlers[e.key];
      if (!h) return;
      e.preventDefault();
      h();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Follow new content while the list sticks to its bottom.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && stickRef.current) el.scrollTop = el.scrollHeight;
  }, [messages, partial]);

  const onScroll = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    const stick = distance < STICK_THRESHOLD_PX;
    stickRef.current = stick;
    setShowJump(!stick);
  }, []);

  const jumpToLatest = () => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
    stickRef.current = true;
    setShowJump(false);
  };

  const live = state !== "idle";
  const dragProps = { [DRAG_REGION_ATTR]: "" };

  return (
    <div className="copilot-shell">
      <div className="copilot-status" {...dragProps}>
        <span className={live ? "pulse" : "pulse idle"} />
        <span className="copilot-state" style={{ color: live ? "var(--fg)" : "var(--fg-muted)" }}>
          {STATE_LABELS[state]}
        </span>
        <button
          className="copilot-iconbtn copilot-push"
          title="Analyze screenshot (⌘⇧S)"
          onClick={() => void screenshot()}
        >
          <IconScissors size={13} />
        </button>
        <button
          className={pinned ? "copilot-iconbtn active" : "copilot-iconbtn"}
          title={pinned ? "Unpin (⌘L)" : "Pin (⌘L)"}
          onClick={() => void togglePin()}
        >
          {pinned ? <IconPin size={13} /> : <IconPinOff size={13} />}
        </button>
        {running ? (
          <button className="copilot-iconbtn" title="Pause" onClick={() => void pause()}>
            <IconPause size={11} style={{ color: "var(--danger-text)" }} />
          </button>
        ) : (
          <button className="copilot-iconbtn active" title="Start" onClick={() => void start()}>
            <IconPlay size={11} />
          </button>
        )}
        <button className="copilot-iconbtn" title="Hide (⌘H)" onClick={() => void hide()}>
          <IconMinus size={13} />
        </button>
        <button className="copilot-iconbtn" title="Close (Esc)" onClick={() => void close()}>
          <IconClose size={13} />
        </button>
      </div>
      <CaptureNotice />
      {error && (
        <div className="copilot-error" role="alert">
          <div className="copilot-error-text">{error}</div>
          {micFallback && (
            <button className="copilot-iconbtn active copilot-fallback" onClick={() => void start(true)}>
              Use microphone instead
            </button>
          )}
        </div>
      )}
      <div className="copilot-list" ref={listRef} onScroll={onScroll}>
        {messages.length === 0 && !partial && (
          <div className="copilot-empty">
            <Markdown text={hint} />
          </div>
        )}
        {messages.map((m, i) => (
          <div
            key={m.id}
            className={`copilot-msg ${m.role === "q" ? "is-q" : "is-a"}${i === messages.length - 1 ? " is-last" : ""}`}
          >
            <div className="copilot-msg-body">
              {m.role === "a" ? <Markdown text={m.text} /> : <div className="copilot-msg-text">{m.text}</div>}
              {m.streaming && <span className="copilot-cursor">▍</span>}
            </div>
          </div>
        ))}
        {partial && (
          <div className="copilot-msg is-q is-partial">
            <div className="copilot-msg-body">
              <div className="copilot-msg-text">{partial}</div>
              <span className="copilot-cursor">…</span>
            </div>
          </div>
        )}
        {showJump && (
          <button className="copilot-jump" title="Jump to latest" onClick={jumpToLatest}>
            ↓ latest
          </button>
        )}
      </div>
    </div>
  );
}

export default Copilot;
