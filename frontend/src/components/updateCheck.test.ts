import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startLoopback } from "../test/loopback";
import {
  cleanVersion,
  DISMISS_WINDOW_MS,
  DISMISSED_VERSION_KEY,
  dismissDesktopUpdate,
  isDismissed,
  isVersionGreater,
  pickDownloadUrl,
  platformKey,
} from "./updateCheck";

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("isVersionGreater", () => {
  it.each([
    ["1.4", "1.3.0", true],
    ["v1.4.0", "1.3.0", true],
    [" V1.3.1 ", "1.3.0", true],
    ["1.3", "1.3.0", false],
    ["1.3.0", "1.3.0", false],
    ["1.3.0-beta.2", "1.3.0", true],
    ["1.2.9", "1.3.0", false],
    ["1.10.0", "1.9.9", true],
    ["2", "1.99.99", true],
    ["", "1.3.0", false],
    ["beta", "0", false],
  ])("%j > %j is %s", (next, current, expected) => {
    expect(isVersionGreater(next, current)).toBe(expected);
  });

  it("cleans versions", () => {
    expect([
      cleanVersion(" v1.4.0 "),
      cleanVersion(undefined),
      cleanVersion(140),
      cleanVersion("vv1"),
    ]).toEqual(["1.4.0", "", "140", "v1"]);
  });
});

describe("dismissal window", () => {
  it("counts exactly 24 hours and not one millisecond more", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    dismissDesktopUpdate(" v1.4.0 ");
    expect(JSON.parse(localStorage.getItem(DISMISSED_VERSION_KEY)!)).toEqual({
      version: "1.4.0",
      dismissedAt: 1_700_000_000_000,
    });
    const at = 1_700_000_000_000;
    expect(isDismissed("1.4.0", at + DISMISS_WINDOW_MS)).toBe(true);
    expect(isDismissed("v1.4.0", at + DISMISS_WINDOW_MS)).toBe(true);
    expect(isDismissed("1.4.0", at + DISMISS_WINDOW_MS + 1)).toBe(false);
    expect(isDismissed("1.4.1", at)).toBe(false);
  });

  it.each([
    ["text that is not JSON", "{nope"],
    ["an entry without version", '{"dismissedAt":1700000000000}'],
    ["an entry without time", '{"version":"1.4.0"}'],
  ])("treats %s as no dismissal", (_name, stored) => {
    localStorage.setItem(DISMISSED_VERSION_KEY, stored);
    expect(isDismissed("1.4.0", 1_700_000_000_000)).toBe(false);
  });

  it("stores nothing for an empty version", () => {
    dismissDesktopUpdate(" v");
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
  });
});

describe("download address", () => {
  it.each([
    ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
  ])("platform %s is %s", (platform, ua, key) => {
    expect(platformKey(platform, ua)).toBe(key);
  });

  it.each([
    [
      "an ftp entry skipped for the alias",
      { downloads: { windows: "ftp://x/a.exe", win32: "https://x/b.exe" } },
      "windows",
      "https://x/b.exe",
    ],
    ["the entry used untrimmed", { downloads: { macos: " HTTPS://x/a.dmg" } }, "macos", " HTTPS://x/a.dmg"],
    [
      "downloadUrl, then url",
      { downloads: { windows: 3 }, downloadUrl: "file:///a", url: "http://x/c" },
      "windows",
      "http://x/c",
    ],
    [
      "linux's own entry",
      { downloads: { macos: "https://x/a.dmg", linux: "https://x/a.AppImage" } },
      "linux",
      "https://x/a.AppImage",
    ],
    [
      "no macOS installer for Linux",
      { downloads: { macos: "https://x/a.dmg", darwin: "https://x/b.dmg" } },
      "linux",
      null,
    ],
    ["nothing qualifying", { downloads: null, downloadUrl: "" }, "windows", null],
  ] as const)("picks %s", (_name, manifest, key, expected) => {
    expect(pickDownloadUrl(manifest as Record<string, unknown>, key)).toBe(expected);
  });
});

describe("checkForDesktopUpdate", () => {
  let server: Awaited<ReturnType<typeof startLoopback>>;
  let check: typeof import("./updateCheck").checkForDesktopUpdate;

  beforeAll(async () => {
    server = await startLoopback();
    vi.stubEnv("VITE_UPDATE_MANIFEST_URL", `${server.url}/desktop/latest.json`);
    vi.resetModules();
    check = (await import("./updateCheck")).checkForDesktopUpdate;
    Object.defineProperty(window, "__QV_INTERNALS__", {
      configurable: true,
      value: {
        label: "main",
        invoke: async (cmd: string) => (cmd === "plugin:app|version" ? "1.3.0" : null),
      },
    });
  });
  afterAll(async () => {
    vi.unstubAllEnvs();
    delete (window as { __QV_INTERNALS__?: unknown }).__QV_INTERNALS__;
    await server.close();
  });

  const manifest = (version: string) =>
    JSON.stringify({
      version,
      notes: "  Faster start.\n",
      downloads: {
        windows: "https://x/win.exe",
        linux: "https://x/lin.AppImage",
        macos: "https://x/mac.dmg",
      },
    });

  it("offers a newer version with the platform's installer", async () => {
    server.reply(200, manifest("v1.4.0"));
    const offer = await check();
    expect(offer).toEqual({
      version: "1.4.0",
      currentVersion: "1.3.0",
      notes: "Faster start.",
      downloadUrl: {
        windows: "https://x/win.exe",
        linux: "https://x/lin.AppImage",
        macos: "https://x/mac.dmg",
      }[platformKey()],
    });
    const req = server.requests.at(-1)!;
    expect([req.method, req.url, req.headers.accept]).toEqual([
      "GET",
      "/desktop/latest.json",
      "application/json",
    ]);
  });

  it.each([
    ["the same version", 200, manifest("1.3")],
    ["a 404", 404, manifest("1.4.0")],
    ["a body that is not JSON", 200, "<html>"],
  ])("answers null for %s", async (_name, status, body) => {
    server.reply(status, body);
    expect(await check()).toBeNull();
  });

  it("answers null for a version dismissed within the day", async () => {
    server.reply(200, manifest("1.4.0"));
    dismissDesktopUpdate("1.4.0");
    expect(await check()).toBeNull();
  });
});
