import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, normalizeTheme, resolveTheme, subscribeToSystemTheme } from "./theme";

type Listener = (e: { matches: boolean }) => void;

function fakeSystem(light: boolean) {
  const listeners = new Set<Listener>();
  const mq = {
    matches: light,
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  };
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => mq),
  );
  return {
    listeners,
    change(next: boolean) {
      mq.matches = next;
      for (const l of listeners) l({ matches: next });
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute("data-theme");
});

describe("normalizeTheme", () => {
  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["system", "system"],
    ["Light", "dark"],
    ["blue", "dark"],
    ["", "dark"],
    [undefined, "dark"],
    [1, "dark"],
  ])("%j → %s", (value, expected) => {
    expect(normalizeTheme(value)).toBe(expected);
  });
});

describe("applyTheme", () => {
  it("sets the attribute and colour scheme to the resolved theme", () => {
    fakeSystem(true);
    expect(applyTheme("system")).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(document.documentElement.style.colorScheme).toBe("light");
    expect(applyTheme("nonsense")).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("resolves system to dark where media queries are missing", () => {
    vi.stubGlobal("matchMedia", undefined);
    expect(resolveTheme("system")).toBe("dark");
  });
});

describe("subscribeToSystemTheme", () => {
  it("follows the system only while the choice is system", () => {
    const system = fakeSystem(false);
    const seen: string[] = [];
    const stopDark = subscribeToSystemTheme("dark", (t) => seen.push(`dark:${t}`));
    const stop = subscribeToSystemTheme("system", (t) => seen.push(t));
    system.change(true);
    system.change(false);
    stop();
    system.change(true);
    stopDark();
    expect(seen).toEqual(["light", "dark"]);
    expect(system.listeners.size).toBe(0);
  });
});
