// Subscribes a component to a native event for as long as it is mounted. The
// handler may change on every render; the subscription is made once per
// event name and always calls the latest handler.
import { useEffect, useLayoutEffect, useRef } from "react";
import { isDesktop, type UnlistenFn } from "../framework";
import { listenTo, type EventName, type NativeEvents } from "../framework/commands";

export function useNativeEvent<E extends EventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    if (!isDesktop()) return;
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    listenTo(event, (payload) => latest.current(payload))
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch(() => {
        // the page works on without the event
      });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}
