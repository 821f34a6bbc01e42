// The operating system the front end runs on, read from the web view's own
// platform texts, and the facts about it that change what the pages say:
// the shortcut modifier, what the machine is called, whether a window can be
// kept out of screen capture, and whether web sign-in sessions and screenshot
// capture exist.

export type Platform = "macos" | "windows" | "linux";

export function detectPlatform(
  platform: string = typeof navigator === "undefined" ? "" : navigator.platform,
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
): Platform {
  if (/^win/i.test(platform) || /windows/i.test(userAgent)) return "windows";
  if (/^mac/i.test(platform) || /macintosh|mac os x/i.test(userAgent)) return "macos";
  return "linux";
}

/** The platform of this window, read each time so tests can change it. */
export function currentPlatform(): Platform {
  return detectPlatform();
}

export function isMac(platform: Platform = currentPlatform()): boolean {
  return platform === "macos";
}

/**
 * A keyboard shortcut as this platform writes it: `shortcut("H")` is "⌘ H" on
 * a Mac and "Ctrl H" elsewhere; with Shift, "⌘⇧S" and "Ctrl+Shift+S". Joined
 * (as tooltips write it), "⌘H" and "Ctrl+H".
 */
export function shortcut(
  key: string,
  opts: { shift?: boolean; joined?: boolean } = {},
  platform = currentPlatform(),
): string {
  const mac = isMac(platform);
  if (opts.shift) return mac ? `⌘⇧${key}` : `Ctrl+Shift+${key}`;
  if (opts.joined) return mac ? `⌘${key}` : `Ctrl+${key}`;
  return mac ? `⌘ ${key}` : `Ctrl ${key}`;
}

/** Only a Mac build has the system's web authentication session (Google sign-in). */
export function hasWebAuthSession(platform: Platform = currentPlatform()): boolean {
  return platform === "macos";
}

/**
 * Only a Mac build can take the interactive screenshot that the overlay sends
 * for analysis; elsewhere the native command always refuses.
 */
export function hasScreenshotCapture(platform: Platform = currentPlatform()): boolean {
  return platform === "macos";
}

/**
 * Whether this platform can keep a window out of screen capture at all. No X11
 * server can (and Wayland compositors offer no such request), so on Linux the
 * overlay is always visible to screen sharing.
 */
export function canExcludeFromCapture(platform: Platform = currentPlatform()): boolean {
  return platform !== "linux";
}

/**
 * What to check when a capture cannot start, in this platform's terms: the
 * privacy settings on a Mac and Windows, the sound server on Linux (which
 * asks no permission).
 */
export function capturePermissionHint(
  source: "mic" | "system",
  platform: Platform = currentPlatform(),
): string {
  if (platform === "macos") {
    return source === "mic"
      ? "Grant Microphone permission in System Settings → Privacy & Security."
      : "Grant Screen Recording permission in System Settings → Privacy & Security.";
  }
  if (platform === "windows") {
    return source === "mic"
      ? "Allow microphone access in Settings → Privacy & security → Microphone."
      : "Check that an output device is enabled in Settings → System → Sound.";
  }
  return source === "mic"
    ? "Check that a microphone is connected and chosen as the default input in your sound settings (PulseAudio or PipeWire)."
    : "Check that the sound server (PulseAudio or PipeWire) is running and has a default output.";
}
