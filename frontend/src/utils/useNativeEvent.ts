// Subscribes a component to a native event for as long as it is mounted. The
// handler may change on every render; the subscription is made once per
// event name and always calls the latest handler.
import { useEffect, useLayoutEffect, useRef } from "react";
import { isDesktop, listen, type UnlistenFn } from "../framework";

export function useNativeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    if (!isDesktop()) return;
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    listen<T>(event, (e) => latest.current(e.payload))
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
