import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Monitor } from "./framework";
import { App, sizeMainWindow, workingSize, type ResizableWindow } from "./App";
import { ErrorBoundary } from "./components/Recovery";
import { I18nProvider } from "./i18n/i18n";

afterEach(cleanup);

function monitor(width: number, height: number, scaleFactor: number): Monitor {
  return { name: "m", size: { width, height }, position: { x: 0, y: 0 }, scaleFactor };
}

function fakeWindow(current: Monitor | null, fail = false) {
  const calls: string[] = [];
  const win: ResizableWindow = {
    setSize: async (w, h) => {
      calls.push(`size ${w}x${h}`);
      if (fail) throw "refused";
    },
    center: async () => {
      calls.push("center");
    },
    currentMonitor: async () => {
      calls.push("monitor");
      return current;
    },
  };
  return { win, calls };
}

describe("main-window size", () => {
  it.each([
    [monitor(2560, 1440, 2), 1024, 648],
    [monitor(1366, 768, 1), 1093, 691],
    [monitor(1920, 1080, 0), 1536, 972],
    [monitor(1000, 1000, 1.5), 533, 600],
    [monitor(1280, 805, 1), 1024, 725],
  ])("is 80 %% × 90 %% of the logical monitor size", (m, width, height) => {
    expect(workingSize(m)).toEqual({ width, height });
  });

  it("takes 720 × 670 on onboarding and centres", async () => {
    const { win, calls } = fakeWindow(monitor(1920, 1080, 1));
    await sizeMainWindow(win, true, () => false);
    expect(calls).toEqual(["size 720x670", "center"]);
  });

  it("takes the working size on a signed-in page and centres", async () => {
    const { win, calls } = fakeWindow(monitor(2560, 1440, 2));
    await sizeMainWindow(win, false, () => false);
    expect(calls).toEqual(["monitor", "size 1024x648", "center"]);
  });

  it("stops without a monitor, and when a later run has begun", async () => {
    const none = fakeWindow(null);
    await sizeMainWindow(none.win, false, () => false);
    expect(none.calls).toEqual(["monitor"]);
    const late = fakeWindow(monitor(1366, 768, 1));
    await sizeMainWindow(late.win, false, () => true);
    expect(late.calls).toEqual(["monitor"]);
  });

  it("ignores a refused window operation", async () => {
    const { win, calls } = fakeWindow(null, true);
    await expect(sizeMainWindow(win, true, () => false)).resolves.toBeUndefined();
    expect(calls).toEqual(["size 720x670"]);
  });
});

describe("App in the main window", () => {
  afterEach(() => {
    delete (window as { __QV_INTERNALS__?: unknown }).__QV_INTERNALS__;
    localStorage.clear();
  });

  function install(label: string) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    Object.defineProperty(window, "__QV_INTERNALS__", {
      configurable: true,
      value: {
        label,
        invoke: async (cmd: string, args: Record<string, unknown>) => {
          calls.push({ cmd, args });
          if (cmd === "plugin:window|current_monitor") return monitor(1366, 768, 1);
          if (cmd === "plugin:app|version") return "1.3.0";
          return null;
        },
      },
    });
    return calls;
  }

  const windowCalls = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
    calls
      .filter((c) => /set_size|center/.test(c.cmd))
      .map((c) => (c.cmd.endsWith("set_size") ? `size ${c.args.width}x${c.args.height}` : "center"));

  it("opens onboarding at the compact size on a first run, without a session check", async () => {
    const calls = install("main");
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    render(
      <I18nProvider>
        <App />
      </I18nProvider>,
    );
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "Welcome to Quorvel" })).toBeTruthy();
    expect(windowCalls(calls)).toEqual(["size 720x670", "center"]);
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
  });

  it("leaves a window of another label unsized and on the checking page", async () => {
    localStorage.setItem("qv.token", "t");
    localStorage.setItem("qv.onboarded", "true");
    const calls = install("stealth-test");
    render(
      <I18nProvider>
        <App />
      </I18nProvider>,
    );
    await act(async () => {});
    expect(screen.getByText("Checking session...")).toBeTruthy();
    expect(windowCalls(calls)).toEqual([]);
  });
});

describe("recovery", () => {
  afterEach(() => vi.restoreAllMocks());

  it("shows the recovery screen when storage cannot be read", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    render(
      <I18nProvider>
        <App />
      </I18nProvider>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByText(/cannot use this computer's app storage/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("catches a page that fails to draw and draws it again on Try again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Page() {
      if (broken) throw new Error("boom\nat line 1");
      return <p>page is back</p>;
    }
    render(
      <ErrorBoundary>
        <Page />
      </ErrorBoundary>,
    );
    expect(screen.getByText("This window stopped because of an unexpected error.")).toBeTruthy();
    expect(screen.getByText("boom at line 1")).toBeTruthy();
    broken = false;
    await act(async () => screen.getByRole("button", { name: "Try again" }).click());
    expect(screen.getByText("page is back")).toBeTruthy();
  });
});
