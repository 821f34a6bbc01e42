// The world an overlay session runs in, faked for unit tests: a native bridge
// that records every command and answers it from the test's handlers, the
// scripted WebSocket in place of the browser's, and the stored settings of a
// signed-in user whose interview is ready to start.
import { vi } from "vitest";
import { NATIVE_EVENT } from "../framework/core";
import { FakeSocket } from "./fakeSocket";

export { FakeSocket };

/** Answers one command: its value is the command's result, a throw its error. */
export type Handler = (args: Record<string, unknown>) => unknown;

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** The commands called since the bridge was last installed, in order. */
export const calls: BridgeCall[] = [];

/** The names of `calls`. */
export const commandNames = () => calls.map((c) => c.cmd);

let capture: ReturnType<typeof setInterval> | null = null;

/** One "audio-pcm" block of silence, as a running capture emits every 100 ms. */
const SILENT_BLOCK = { sample_rate: 16000, samples: 1600, data_b64: btoa("\0".repeat(1600 * 4)) };

function stopCapture() {
  if (capture !== null) clearInterval(capture);
  capture = null;
}

/**
 * Installs the overlay window's native bridge, forgetting earlier calls. A
 * command without a handler answers null, except event registrations, which
 * answer a listener id as the native side does. A capture that started emits
 * a block of silence to the page every 100 ms until it is stopped.
 */
export function installBridge(handlers: Record<string, Handler> = {}) {
  calls.length = 0;
  stopCapture();
  window.__QV_INTERNALS__ = {
    label: "copilot",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === "stop_audio_capture") stopCapture();
      const h = handlers[cmd];
      const value = h ? await h(args) : cmd === "plugin:event|listen" ? calls.length : null;
      if (cmd === "start_audio_capture" && capture === null) {
        capture = setInterval(() => {
          const detail = { event: "audio-pcm", payload: SILENT_BLOCK };
          window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail }));
        }, 100);
      }
      return value;
    },
  };
}

/** A command answer that the test releases by hand. */
export function deferred() {
  let resolve: (v?: unknown) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Sets up a session that can start: scripted sockets, a signed-in user with
 * interview 7 (candidate, German) and the bridge. Undo with `removeSessionFakes`.
 */
export function installSessionFakes() {
  FakeSocket.reset();
  vi.stubGlobal("WebSocket", FakeSocket);
  localStorage.clear();
  localStorage.setItem("qv.token", "tok");
  localStorage.setItem("qv.interviewId", "7");
  localStorage.setItem("qv.language", "de");
  localStorage.setItem("qv.interviewType", "0");
  installBridge();
}

export function removeSessionFakes() {
  stopCapture();
  vi.unstubAllGlobals();
  delete window.__QV_INTERNALS__;
}
