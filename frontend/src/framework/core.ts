// Transport to the native side. The desktop shell injects `__QV_INTERNALS__`
// into every page before any script runs: the window's label and an `invoke`
// that posts one call to the native bridge and settles exactly once.
// Tests and the browser preview install their own object of the same shape.

export interface Internals {
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __QV_INTERNALS__?: Internals;
  }
}

/** Name of the DOM event through which native events reach the page. */
export const NATIVE_EVENT = "qv-native-event";

export interface NativeEventDetail {
  event: string;
  payload: unknown;
}

// The bridge of the document this module was loaded in, bound once. A page
// that is being replaced may still run a pending continuation (the next step
// after an awaited call) once the next document has taken its place; looked
// up through `window` at that moment, it would reach the new document's
// bridge and act in its name. Bound here, its calls carry its own document's
// key and the native side refuses them. Where nothing was installed at load
// (tests, the browser preview), the object is looked up at each call.
const ownInternals: Internals | undefined =
  typeof window === "undefined" ? undefined : window.__QV_INTERNALS__;

export function internals(): Internals {
  const found = ownInternals ?? window.__QV_INTERNALS__;
  if (!found) throw new Error("not running inside the desktop shell");
  return found;
}

export function isDesktop(): boolean {
  return window.__QV_INTERNALS__ !== undefined;
}

/**
 * Calls a native command. Resolves with the command's JSON answer (null when
 * it returns nothing) and rejects with the command's error text (a string).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}
