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
  const fake = {
    calls,
    windows: opts.windows,
    handlers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
    emit(event: string, payload: unknown) {
      if (!listeners.get(event)?.size) return;
      window.dispatchEvent(new CustomEvent("qv-native-event", { detail: { event, payload } }));
    },
    listening(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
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
        const h = fake.handlers[cmd] ?? builtins[cmd];
        if (h) return (await h(args)) ?? null;
        if (cmd.startsWith("plugin:")) return null;
        return null;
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
