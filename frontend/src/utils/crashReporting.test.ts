import { describe, expect, it } from "vitest";
import { isCrashReportingEnabled, scrubText, scrubValue } from "./crashReporting";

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
