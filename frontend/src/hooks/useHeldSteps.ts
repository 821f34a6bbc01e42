// Endless animations that move in held steps, driven by a timer instead of a
// CSS animation. Without a GPU, WebKitGTK runs the page's rendering loop at
// the display rate for as long as a CSS animation runs, even one in steps()
// that changes a few times a second; each of those frames costs the web
// process and the UI process. A timer that sets the element's `data-step`
// wakes the page only when the step changes, and CSS gives each step its look.
import { useEffect, type RefObject } from "react";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

/** The attribute that carries the current step; CSS styles each value. */
export const STEP_ATTR = "data-step";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION).matches;
}

/**
 * While `active`, sets `data-step` of the element in `ref` to `steps[0]`,
 * `steps[1]`, … every `stepMs` and starts again after the last, timed from
 * the start so the period does not drift. The attribute is written only when
 * the step's value changes. Inactive, or with reduced motion asked for, the
 * element has no `data-step` (its resting look).
 */
export function useHeldSteps(
  ref: RefObject<HTMLElement | null>,
  steps: readonly string[],
  stepMs: number,
  active: boolean,
): void {
  useEffect(() => {
    const el = ref.current;
    if (!el || !active || steps.length === 0 || reducedMotion()) return;
    const t0 = performance.now();
    let n = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const show = () => {
      const value = steps[n % steps.length];
      if (el.getAttribute(STEP_ATTR) !== value) el.setAttribute(STEP_ATTR, value);
      // The next change: steps that repeat the value need no wake-up.
      let next = n + 1;
      while (steps[next % steps.length] === value && next - n < steps.length) next++;
      n = next;
      timer = setTimeout(show, Math.max(0, t0 + n * stepMs - performance.now()));
    };
    show();
    return () => {
      if (timer !== null) clearTimeout(timer);
      el.removeAttribute(STEP_ATTR);
    };
  }, [ref, steps, stepMs, active]);
}
