import { describe, expect, it, vi } from "vitest";
import { isCrashReportingEnabled, scrubText, scrubValue } from "./crashReporting";
import { WAIT_MS } from "../test/setup";

describe("crash-report scrubbing", () => {
  it.each([
    [
      "a socket address loses its whole query",
      "connect wss://api.example.com/ws/copilot?interview_id=7&token=abc.def failed",
      "connect wss://api.example.com/ws/copilot failed",
    ],
    ["a token parameter elsewhere", "https://x/y?a=1&token=sekrit#z", "https://x/y?a=1&token=[redacted]#z"],
    [
      "a bearer credential",
      'header "Authorization: Bearer eyJhbGciOi.x.y"',
      'header "Authorization: Bearer [redacted]"',
    ],
    ["the stored token anywhere", "oops stored-tok-123 leaked", "oops [redacted] leaked"],
    ["plain text unchanged", "WebSocket error (copilot)", "WebSocket error (copilot)"],
  ])("removes %s", (_name, input, expected) => {
    expect(scrubText(input, "stored-tok-123")).toBe(expected);
  });

  it("scrubs every string of a nested report", () => {
    const event = {
      message: "closed",
      tags: { interview_id: "7" },
      extra: { detail: ["readyState=3, url=ws://127.0.0.1:8787/ws/copilot?interview_id=7&token=t0k"] },
      count: 3,
    };
    expect(scrubValue(event, "t0k")).toEqual({
      message: "closed",
      tags: { interview_id: "7" },
      extra: { detail: ["readyState=3, url=ws://127.0.0.1:8787/ws/copilot"] },
      count: 3,
    });
  });

  it("stays off without a destination", () => {
    expect(isCrashReportingEnabled()).toBe(false);
  });
});

describe("crash reporting with a destination", () => {
  it("sends events and breadcrumbs without the token or the socket query", async () => {
    const { startLoopback } = await import("../test/loopback");
    const server = await startLoopback();
    server.reply(200, "{}");
    const port = new URL(server.url).port;
    vi.stubEnv("VITE_CRASH_REPORT_DSN", `http://publickey@127.0.0.1:${port}/1`);
    vi.resetModules();
    localStorage.setItem("qv.token", "tok-secret-42");
    try {
      const crash = await import("./crashReporting");
      crash.initCrashReporting();
      expect(crash.isCrashReportingEnabled()).toBe(true);
      crash.addBreadcrumb("ws", "copilot closed code=1006 reason=token=tok-secret-42", "warning");
      crash.captureMessage("WebSocket error (copilot)", {
        level: "error",
        tags: { interview_id: "7", ws_ready_state: 3 },
        extra: {
          detail: "readyState=3, url=wss://api.example/ws/copilot?interview_id=7&token=tok-secret-42",
        },
      });
      await vi.waitFor(
        () => expect(server.requests.some((r) => r.body.includes("WebSocket error (copilot)"))).toBe(true),
        { timeout: WAIT_MS },
      );
      const event = server.requests.find((r) => r.body.includes("WebSocket error (copilot)"))!;
      expect(event.url).toMatch(/^\/api\/1\/envelope\//);
      expect(event.body).toContain('"interview_id":"7"');
      expect(event.body).toContain("url=wss://api.example/ws/copilot");
      expect(event.body).toContain("copilot closed code=1006");
      expect(event.body).toContain('"release":"quorvel-desktop@');
      for (const r of server.requests) {
        expect(r.body).not.toContain("tok-secret-42");
        expect(r.body).not.toContain("/ws/copilot?");
      }
    } finally {
      vi.unstubAllEnvs();
      localStorage.clear();
      await server.close();
    }
  });
});
