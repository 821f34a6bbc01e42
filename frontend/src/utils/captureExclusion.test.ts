import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CAPTURE_EXCLUSION_KEY,
  captureExclusionFrom,
  excludeFromCapture,
  readCaptureExclusion,
} from "./captureExclusion";

let calls: { cmd: string; args: Record<string, unknown> }[];

function bridge(answer: () => unknown) {
  calls = [];
  window.__QV_INTERNALS__ = {
    label: "main",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return answer();
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QV_INTERNALS__;
});

describe("capture exclusion", () => {
  it.each([
    [null, "linux", true],
    [null, "windows", false],
    [null, "macos", false],
    ['{"excluded":true,"reason":""}', "linux", false],
    ['{"excluded":false,"reason":"nope"}', "windows", true],
    ["not json", "macos", false],
    ['{"excluded":"yes"}', "linux", true],
  ] as const)("record %j on %s: visible %s", (raw, platform, visible) => {
    expect(captureExclusionFrom(raw, platform).visible).toBe(visible);
  });

  it("records a refusal with its text and a success", async () => {
    bridge(() => {
      throw "SetWindowDisplayAffinity: Operation not supported";
    });
    expect(await excludeFromCapture("copilot")).toEqual({
      visible: true,
      reason: "SetWindowDisplayAffinity: Operation not supported",
    });
    expect(calls).toEqual([
      { cmd: "set_window_capture_excluded", args: { label: "copilot", excluded: true } },
    ]);
    expect(readCaptureExclusion("macos")).toEqual({
      visible: true,
      reason: "SetWindowDisplayAffinity: Operation not supported",
    });

    bridge(() => null);
    expect(await excludeFromCapture("copilot")).toEqual({ visible: false, reason: "" });
    expect(JSON.parse(localStorage.getItem(CAPTURE_EXCLUSION_KEY)!)).toEqual({ excluded: true, reason: "" });
  });

  it("storage that throws costs only the record: the answer still comes back, the platform decides the rest", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    bridge(() => {
      throw "refused";
    });
    expect(await excludeFromCapture("copilot")).toEqual({ visible: true, reason: "refused" });
    expect(readCaptureExclusion("linux")).toEqual({ visible: true, reason: "" });
    expect(readCaptureExclusion("windows")).toEqual({ visible: false, reason: "" });
  });
});
