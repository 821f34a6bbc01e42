import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CopilotState } from "../../session/copilotSession";
import { StatusBar } from "./StatusBar";

const noop = () => {};

function bar(state: CopilotState) {
  return (
    <StatusBar
      state={state}
      running={state !== "idle"}
      starting={false}
      pinned={false}
      onScreenshot={noop}
      onTogglePin={noop}
      onStart={noop}
      onPause={noop}
      onHide={noop}
      onClose={noop}
    />
  );
}

const dot = () => document.querySelector(".copilot-status .pulse") as HTMLElement;

/** The dot's step every 100 ms over `ms`, and how often the attribute was written. */
function watch(ms: number) {
  const writes = vi.spyOn(dot(), "setAttribute");
  const seen: (string | null)[] = [];
  for (let t = 0; t < ms; t += 100) {
    seen.push(dot().getAttribute("data-step"));
    act(() => vi.advanceTimersByTime(100));
  }
  return { seen, writes: writes.mock.calls.filter(([name]) => name === "data-step").length };
}

function reducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({
    matches: reduce && q === "(prefers-reduced-motion: reduce)",
    media: q,
  }));
}

beforeEach(() => {
  vi.useFakeTimers();
  reducedMotion(false);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the live dot", () => {
  it("breathes in held steps of 200 ms, 1.6 s a breath, written only when the step changes", () => {
    render(bar("listening"));
    const { seen, writes } = watch(3200);
    const breath = ["0", "0", "1", "1", "2", "2", "3", "3", "3", "3", "2", "2", "1", "1", "0", "0"];
    expect(seen).toEqual([...breath, ...breath]);
    // 0 1 2 3 2 1 | 0 1 2 3 2 1 0: the held repeats of 3 and 0 need no write.
    expect(writes).toBe(12);
  });

  it("keeps breathing across live states and rests when idle", () => {
    const { rerender } = render(bar("listening"));
    act(() => vi.advanceTimersByTime(450));
    expect(dot().getAttribute("data-step")).toBe("2");
    rerender(bar("streaming"));
    act(() => vi.advanceTimersByTime(200));
    expect(dot().getAttribute("data-step")).toBe("3");
    rerender(bar("idle"));
    expect(dot().hasAttribute("data-step")).toBe(false);
    act(() => vi.advanceTimersByTime(2000));
    expect(dot().hasAttribute("data-step")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    rerender(bar("thinking"));
    expect(dot().getAttribute("data-step")).toBe("0");
  });

  it("stays still when the user asks for reduced motion", () => {
    reducedMotion(true);
    render(bar("listening"));
    expect(watch(1600).seen.every((s) => s === null)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
