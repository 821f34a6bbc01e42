// What the Settings tabs share: the label-and-value row, the error box and
// a flag that keeps late answers from reaching a tab that is gone.
import { useEffect, useRef, type ReactNode } from "react";

/** Keeps async results from reaching a tab that is no longer shown. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="qv-settings-row">
      <span className="label">{label}</span>
      <span className="value">{children}</span>
    </div>
  );
}

/** An error in the language it comes in (backend and native texts are English). */
export function ErrorBox({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="qv-toast error" role="alert" dir="auto">
      {text}
    </div>
  );
}
