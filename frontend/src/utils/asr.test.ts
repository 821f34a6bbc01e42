import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as asr from "./asr";

let calls: { cmd: string; args: Record<string, unknown> }[];

function installBridge(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  calls = [];
  window.__QV_INTERNALS__ = {
    label: "main",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      return h ? h(args) : null;
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QV_INTERNALS__;
  vi.restoreAllMocks();
});

describe("recognition bridge in the desktop shell", () => {
  it.each([
    [null, "auto"],
    ["local", "local"],
    ["cloud", "cloud"],
  ])("passes the stored mode %j to asr_set_mode before selecting a path", async (stored, mode) => {
    if (stored) localStorage.setItem("asr.mode", stored);
    installBridge({ asr_select_path: () => "local" });
    await expect(asr.selectPath("en")).resolves.toBe("local");
    expect(calls).toEqual([
      { cmd: "asr_set_mode", args: { mode } },
      { cmd: "asr_select_path", args: { language: "en" } },
    ]);
  });

  it("answers the status even when setting the mode fails", async () => {
    const status = { mode: "auto", capable: true, models: [] };
    installBridge({
      asr_set_mode: () => {
        throw "invalid args";
      },
      asr_status: () => status,
    });
    await expect(asr.getStatus()).resolves.toEqual(status);
  });

  it("reports a failed pipeline stop on the console and resolves", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installBridge({
      asr_pipeline_stop: () => {
        throw "worker gone";
      },
    });
    await expect(asr.stopPipeline()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("[asr] stopPipeline failed:", "worker gone");
  });

  it("passes a command's error text through", async () => {
    installBridge({
      asr_download_model: () => {
        throw "download failed: 404";
      },
    });
    await expect(asr.downloadModel("en")).rejects.toBe("download failed: 404");
  });
});

describe("recognition bridge in a plain browser", () => {
  it("calls nothing and answers the cloud", async () => {
    await expect(asr.getStatus()).resolves.toEqual({ mode: "cloud", capable: false, models: [] });
    await expect(asr.selectPath("en")).resolves.toBe("cloud");
    await expect(asr.downloadModel("en")).rejects.toThrow("downloads only available in desktop app");
    await expect(asr.startPipeline("en")).rejects.toThrow("pipeline only available in desktop app");
    await expect(asr.stopPipeline()).resolves.toBeUndefined();
    const off = await asr.onTranscript(() => {});
    expect(() => off()).not.toThrow();
  });
});
