// The overlay's status bar: state, screenshot, pin, Start or Pause, hide and
// close. Its own surface is the frameless window's drag region.
import { useRef } from "react";
import { DRAG_REGION_ATTR } from "../../framework";
import { IconClose, IconMinus, IconPause, IconPin, IconPinOff, IconPlay, IconScissors } from "../Icons";
import { STATE_LABELS, type CopilotState } from "../../session/copilotSession";
import { useHeldSteps } from "../../hooks/useHeldSteps";
import { hasScreenshotCapture, shortcut } from "../../utils/platform";

const dragProps = { [DRAG_REGION_ATTR]: "" };

/** Why the screenshot button is disabled where the system takes no screenshot for us. */
export const SCREENSHOT_UNAVAILABLE =
  "Screenshot analysis needs the system's interactive screenshot capture, which this system does not provide.";

/**
 * The live dot's breath: 1.6 s, 0.8 s in and 0.8 s out, each in four held
 * steps of 200 ms (CSS gives each step its opacity and scale).
 */
export const PULSE_STEPS = ["0", "1", "2", "3", "3", "2", "1", "0"] as const;
export const PULSE_STEP_MS = 200;

export interface StatusBarProps {
  state: CopilotState;
  running: boolean;
  starting: boolean;
  pinned: boolean;
  onScreenshot: () => void;
  onTogglePin: () => void;
  onStart: () => void;
  onPause: () => void;
  onHide: () => void;
  onClose: () => void;
}

export function StatusBar(p: StatusBarProps) {
  const live = p.state !== "idle";
  const dot = useRef<HTMLSpanElement>(null);
  useHeldSteps(dot, PULSE_STEPS, PULSE_STEP_MS, live);
  // Tooltips name this platform's modifier: ⌘ on a Mac, Ctrl elsewhere.
  const pinKey = shortcut("L", { joined: true });
  return (
    <div className="copilot-status" {...dragProps}>
      <span ref={dot} className={live ? "pulse" : "pulse idle"} />
      <span className="copilot-state" style={{ color: live ? "var(--fg)" : "var(--fg-muted)" }}>
        {STATE_LABELS[p.state]}
      </span>
      {hasScreenshotCapture() ? (
        <button
          className="copilot-iconbtn copilot-push"
          title={`Analyze screenshot (${shortcut("S", { shift: true })})`}
          onClick={p.onScreenshot}
        >
          <IconScissors size={13} />
        </button>
      ) : (
        <button
          className="copilot-iconbtn copilot-push"
          disabled
          aria-label="Analyze screenshot"
          title={SCREENSHOT_UNAVAILABLE}
        >
          <IconScissors size={13} />
        </button>
      )}
      <button
        className={p.pinned ? "copilot-iconbtn active" : "copilot-iconbtn"}
        title={p.pinned ? `Unpin (${pinKey})` : `Pin (${pinKey})`}
        onClick={p.onTogglePin}
      >
        {p.pinned ? <IconPin size={13} /> : <IconPinOff size={13} />}
      </button>
      {p.running ? (
        <button className="copilot-iconbtn" title="Pause" onClick={p.onPause}>
          <IconPause size={11} style={{ color: "var(--danger-text)" }} />
        </button>
      ) : (
        <button className="copilot-iconbtn active" title="Start" disabled={p.starting} onClick={p.onStart}>
          <IconPlay size={11} />
        </button>
      )}
      <button
        className="copilot-iconbtn"
        title={`Hide (${shortcut("H", { joined: true })})`}
        onClick={p.onHide}
      >
        <IconMinus size={13} />
      </button>
      <button className="copilot-iconbtn" title="Close (Esc)" onClick={p.onClose}>
        <IconClose size={13} />
      </button>
    </div>
  );
}
