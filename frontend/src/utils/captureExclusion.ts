// Whether the overlay is kept out of screen capture, as the native side last
// answered. The session wizard asks for the exclusion and records the answer
// here; the Stealth tab, the onboarding and the overlay read it, so each says
// what is true on this machine. Before any answer the platform decides: Linux
// cannot exclude a window at all, the other platforms can.
import { useSyncExternalStore } from "react";
import { command } from "../framework";
import { errorText } from "./errorText";
import { canExcludeFromCapture, currentPlatform, type Platform } from "./platform";
import { readItem, writeItem } from "./storage";

export const CAPTURE_EXCLUSION_KEY = "qv.captureExclusion";
/** Window event dispatched after a new answer is recorded in this window. */
export const CAPTURE_EXCLUSION_EVENT = "qv-capture-exclusion-change";

export interface CaptureExclusion {
  /** True when the overlay can be seen by screen sharing and recording. */
  visible: boolean;
  /** The native side's failure text, when it gave one. */
  reason: string;
}

function readRaw(): string | null {
  return readItem(CAPTURE_EXCLUSION_KEY);
}

/** The recorded answer, else what the platform allows. */
export function captureExclusionFrom(raw: string | null, platform: Platform): CaptureExclusion {
  if (raw) {
    try {
      const parsed = JSON.parse(raw) as { excluded?: unknown; reason?: unknown };
      if (typeof parsed.excluded === "boolean") {
        return {
          visible: !parsed.excluded,
          reason: typeof parsed.reason === "string" ? parsed.reason : "",
        };
      }
    } catch {
      // A damaged record counts as none.
    }
  }
  return { visible: !canExcludeFromCapture(platform), reason: "" };
}

export function readCaptureExclusion(platform: Platform = currentPlatform()): CaptureExclusion {
  return captureExclusionFrom(readRaw(), platform);
}

/**
 * Asks the native side to keep a window out of screen capture and records the
 * answer. Never rejects: the result tells whether the window is now hidden.
 */
export async function excludeFromCapture(label: string): Promise<CaptureExclusion> {
  let result: CaptureExclusion;
  try {
    await command("set_window_capture_excluded", { label, excluded: true });
    result = { visible: false, reason: "" };
  } catch (e) {
    result = { visible: true, reason: errorText(e) };
  }
  // A refused write loses only the record: the caller still gets the answer.
  writeItem(CAPTURE_EXCLUSION_KEY, JSON.stringify({ excluded: !result.visible, reason: result.reason }));
  window.dispatchEvent(new Event(CAPTURE_EXCLUSION_EVENT));
  return result;
}

function subscribe(onChange: () => void): () => void {
  // "storage" brings the other window's writes, the own event this window's.
  window.addEventListener("storage", onChange);
  window.addEventListener(CAPTURE_EXCLUSION_EVENT, onChange);
  return () => {
    window.removeEventListener("storage", onChange);
    window.removeEventListener(CAPTURE_EXCLUSION_EVENT, onChange);
  };
}

/** The overlay's capture state, updated when a new answer is recorded. */
export function useCaptureExclusion(): CaptureExclusion {
  const raw = useSyncExternalStore(subscribe, readRaw, () => null);
  return captureExclusionFrom(raw, currentPlatform());
}
