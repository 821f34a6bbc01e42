import { invoke, NATIVE_EVENT, type NativeEventDetail } from "./core";

export interface Event<T> {
  event: string;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

/**
 * Listens to a native event. The native side delivers an event only to pages
 * that listen to it, so registration goes through the bridge (and its grant
 * check) before any payload arrives.
 */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const onEvent = (e: globalThis.Event) => {
    const detail = (e as CustomEvent<NativeEventDetail>).detail;
    if (detail && detail.event === event) handler({ event, payload: detail.payload as T });
  };
  window.addEventListener(NATIVE_EVENT, onEvent);
  let id: number;
  try {
    id = await invoke<number>("plugin:event|listen", { event });
  } catch (e) {
    window.removeEventListener(NATIVE_EVENT, onEvent);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    window.removeEventListener(NATIVE_EVENT, onEvent);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}
