// The live-session overlay shown in the "copilot" window. The session's logic
// lives in CopilotSession; this page wires it to the native events, the
// keyboard and the three parts of the view.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { CaptureNotice } from "../components/CaptureNotice";
import { ErrorBanner } from "../components/copilot/ErrorBanner";
import { MessageList } from "../components/copilot/MessageList";
import { StatusBar } from "../components/copilot/StatusBar";
import { CopilotSession, INSTRUCTIONS, type SessionView } from "../session/copilotSession";
import { useNativeEvent } from "../hooks/useNativeEvent";
import "../styles/session.css";

/** Longest wait for a frame before the view is rendered anyway (a web view may pause frames). */
const FRAME_FALLBACK_MS = 100;

/**
 * Reads the session's view, rendering at most once per animation frame
 * however fast the socket delivers chunks.
 */
function useSessionView(session: CopilotSession): SessionView {
  const subscribe = useCallback(
    (notify: () => void) => {
      let frame: number | null = null;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const cancel = () => {
        if (frame !== null) cancelAnimationFrame(frame);
        if (timer !== null) clearTimeout(timer);
        frame = null;
        timer = null;
      };
      const flush = () => {
        cancel();
        notify();
      };
      const unsubscribe = session.subscribe(() => {
        if (frame !== null) return;
        frame = requestAnimationFrame(flush);
        timer = setTimeout(flush, FRAME_FALLBACK_MS);
      });
      return () => {
        unsubscribe();
        cancel();
      };
    },
    [session],
  );
  return useSyncExternalStore(subscribe, session.getSnapshot);
}

export function Copilot() {
  const [session] = useState(() => new CopilotSession());
  const view = useSessionView(session);
  useEffect(() => () => session.dispose(), [session]);

  // Audio blocks from the native capture, for the whole life of the page.
  useNativeEvent("audio-pcm", (p) => session.onAudio(p?.data_b64 ?? ""));
  // The global screenshot shortcut arrives as a native event.
  useNativeEvent("screenshot-requested", () => void session.screenshot());

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        void session.close();
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      const handlers: Record<string, () => void> = {
        h: () => void session.hide(),
        r: () => session.instruct(INSTRUCTIONS.regenerate),
        l: () => void session.togglePin(),
        "1": () => session.instruct(INSTRUCTIONS.briefer),
        "3": () => session.instruct(INSTRUCTIONS.detailed),
      };
      const h = handlers[e.key];
      if (!h) return;
      e.preventDefault();
      h();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session]);

  return (
    <div className="copilot-shell">
      <StatusBar
        state={view.state}
        running={view.running}
        starting={view.starting}
        pinned={view.pinned}
        onScreenshot={() => void session.screenshot()}
        onTogglePin={() => void session.togglePin()}
        onStart={() => void session.start()}
        onPause={() => void session.pause()}
        onHide={() => void session.hide()}
        onClose={() => void session.close()}
      />
      <CaptureNotice />
      <ErrorBanner
        error={view.error}
        micFallback={view.micFallback}
        onUseMic={() => void session.start(true)}
      />
      <MessageList
        messages={view.messages}
        partial={view.partial}
        hint={view.hint}
        conversation={view.conversation}
      />
    </div>
  );
}

export default Copilot;
