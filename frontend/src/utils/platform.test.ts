import { describe, expect, it } from "vitest";
import {
  canExcludeFromCapture,
  capturePermissionHint,
  detectPlatform,
  hasWebAuthSession,
  shortcut,
  type Platform,
} from "./platform";

describe("platform", () => {
  it.each([
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
    ["", "Mozilla/5.0 (X11; Ubuntu; Linux aarch64)", "linux"],
    ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macos"],
    ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", "windows"],
    ["", "", "linux"],
  ])("%j / %j is %s", (platform, ua, expected) => {
    expect(detectPlatform(platform, ua)).toBe(expected);
  });

  it.each<[Platform, string, string, string, boolean, boolean]>([
    ["macos", "⌘ H", "⌘H", "⌘⇧S", true, true],
    ["windows", "Ctrl H", "Ctrl+H", "Ctrl+Shift+S", false, true],
    ["linux", "Ctrl H", "Ctrl+H", "Ctrl+Shift+S", false, false],
  ])(
    "%s writes %j, %j and %j; web sign-in %s; capture exclusion %s",
    (p, plain, joined, shifted, web, exclusion) => {
      expect(shortcut("H", {}, p)).toBe(plain);
      expect(shortcut("H", { joined: true }, p)).toBe(joined);
      expect(shortcut("S", { shift: true }, p)).toBe(shifted);
      expect(hasWebAuthSession(p)).toBe(web);
      expect(canExcludeFromCapture(p)).toBe(exclusion);
    },
  );

  it("names the Mac's privacy settings only on a Mac", () => {
    for (const source of ["mic", "system"] as const) {
      expect(capturePermissionHint(source, "macos")).toMatch(/System Settings/);
      expect(capturePermissionHint(source, "linux")).toMatch(/PulseAudio or PipeWire/);
      expect(capturePermissionHint(source, "linux")).not.toMatch(/mac|⌘|System Settings/i);
      expect(capturePermissionHint(source, "windows")).not.toMatch(/mac|⌘|System Settings/i);
    }
  });
});
