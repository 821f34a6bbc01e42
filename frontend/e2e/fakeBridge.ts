// A stand-in for the desktop shell's bridge, for browser tests. It is added as
// an init script, so it exists before the page's own code runs, exactly like
// the object the native side injects.
//
// In the page:
//   window.__fake.calls            every invoke as {cmd, args}
//   window.__fake.handlers[cmd]    optional (args) => value | Promise; a thrown
//                                  string or rejected promise rejects the call
//   window.__fake.emit(event, payload)   delivers a native event
//   window.__fake.windows          labels answered by plugin:window|get_all_windows
//   window.__fake.captureBlock     the "audio-pcm" payload that a started capture
//                                  emits every 100 ms until it is stopped, as the
//                                  native capture does (silence by default); null
//                                  leaves the blocks to the test
import type { Page } from "@playwright/test";

export interface FakeBridgeOptions {
  label?: string;
  version?: string;
  windows?: string[];
}

function install(opts: Required<FakeBridgeOptions>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<number>>();
  let nextId = 1;
  let capture: ReturnType<typeof setInterval> | null = null;
  const silence = btoa(String.fromCharCode(...new Uint8Array(1600 * 4)));
  const fake = {
    calls,
    windows: opts.windows,
    captureBlock: { sample_rate: 16000, samples: 1600, data_b64: silence } as unknown,
    handlers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
    emit(event: string, payload: unknown) {
      if (!listeners.get(event)?.size) return;
      window.dispatchEvent(new CustomEvent("qv-native-event", { detail: { event, payload } }));
    },
    listening(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  const startCapture = () => {
    if (capture !== null) return;
    capture = setInterval(() => {
      if (fake.captureBlock !== null) fake.emit("audio-pcm", fake.captureBlock);
    }, 100);
  };
  const stopCapture = () => {
    if (capture !== null) clearInterval(capture);
    capture = null;
  };
  const builtins: Record<string, (args: Record<string, unknown>) => unknown> = {
    "plugin:event|listen": (a) => {
      const id = nextId++;
      const ev = String(a.event);
      if (!listeners.has(ev)) listeners.set(ev, new Set());
      listeners.get(ev)!.add(id);
      return id;
    },
    "plugin:event|unlisten": (a) => {
      listeners.get(String(a.event))?.delete(Number(a.eventId));
      return null;
    },
    "plugin:app|version": () => opts.version,
    "plugin:window|get_all_windows": () => fake.windows,
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  Object.defineProperty(window, "__QV_INTERNALS__", {
    value: Object.freeze({
      label: opts.label,
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        if (cmd === "stop_audio_capture") stopCapture();
        const h = fake.handlers[cmd] ?? builtins[cmd];
        const value = h ? ((await h(args)) ?? null) : null;
        if (cmd === "start_audio_capture") startCapture();
        return value;
      },
    }),
  });
}

export async function installFakeBridge(page: Page, options: FakeBridgeOptions = {}) {
  await page.addInitScript(install, {
    label: options.label ?? "main",
    version: options.version ?? "1.3.0",
    windows: options.windows ?? [options.label ?? "main"],
  });
}
