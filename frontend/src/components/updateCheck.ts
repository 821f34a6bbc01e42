// Looks once for a newer release in the update manifest and remembers a
// dismissed version for 24 hours. Nothing is downloaded by the application:
// the prompt opens the installer's address in the system browser.
import { getVersion } from "../framework";
import { fetchWithDeadline, REQUEST_TIMEOUT_MS } from "../backend/api";
import { IS_APP_STORE, UPDATE_MANIFEST_URL } from "../endpoints";
import { detectPlatform } from "../utils/platform";
import { readItem, writeItem } from "../utils/storage";

export const DISMISSED_VERSION_KEY = "qv.update.dismissedVersion";
export const DISMISS_WINDOW_MS = 86_400_000;

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string;
  downloadUrl: string;
}

export type PlatformKey = "windows" | "macos" | "linux";

/** Text of a version, trimmed, without one leading "v" or "V". */
export function cleanVersion(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value).trim().replace(/^[vV]/, "");
}

function versionNumbers(value: unknown): number[] {
  const out: number[] = [];
  for (const piece of cleanVersion(value).split(/[.-]/)) {
    const digits = /^\d+/.exec(piece);
    if (digits) out.push(parseInt(digits[0], 10));
  }
  return out;
}

export function isVersionGreater(next: unknown, current: unknown): boolean {
  const a = versionNumbers(next);
  const b = versionNumbers(current);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The installer family of this machine, from the web view's platform texts. */
export function platformKey(platform = navigator.platform, userAgent = navigator.userAgent): PlatformKey {
  return detectPlatform(platform, userAgent);
}

const ALIASES: Record<PlatformKey, string | null> = { windows: "win32", macos: "darwin", linux: null };

function isHttpAddress(value: unknown): value is string {
  return typeof value === "string" && /^https?:\/\//i.test(value.trim());
}

/** The first qualifying installer address of a manifest for a platform. */
export function pickDownloadUrl(manifest: Record<string, unknown>, key: PlatformKey): string | null {
  const downloads =
    manifest.downloads !== null && typeof manifest.downloads === "object"
      ? (manifest.downloads as Record<string, unknown>)
      : {};
  const alias = ALIASES[key];
  const candidates = [
    downloads[key],
    alias ? downloads[alias] : undefined,
    manifest.downloadUrl,
    manifest.url,
  ];
  return candidates.find(isHttpAddress) ?? null;
}

/** True when a dismissal of this version was stored no more than 24 hours ago. */
export function isDismissed(version: string, now = Date.now()): boolean {
  try {
    const raw = readItem(DISMISSED_VERSION_KEY);
    if (!raw) return false;
    const entry = JSON.parse(raw) as { version?: unknown; dismissedAt?: unknown };
    const dismissed = cleanVersion(entry?.version);
    if (!dismissed || typeof entry.dismissedAt !== "number") return false;
    return dismissed === cleanVersion(version) && now - entry.dismissedAt <= DISMISS_WINDOW_MS;
  } catch {
    return false;
  }
}

export function dismissDesktopUpdate(version: string): void {
  const cleaned = cleanVersion(version);
  if (!cleaned) return;
  // When storage refuses, the version may be offered again at the next start.
  writeItem(DISMISSED_VERSION_KEY, JSON.stringify({ version: cleaned, dismissedAt: Date.now() }));
}

/** The newer release to offer, or null. Never fails. */
export async function checkForDesktopUpdate(signal?: AbortSignal): Promise<UpdateOffer | null> {
  if (IS_APP_STORE || !UPDATE_MANIFEST_URL) return null;
  try {
    const [currentVersion, manifest] = await Promise.all([
      getVersion(),
      fetchWithDeadline(
        UPDATE_MANIFEST_URL,
        { headers: { Accept: "application/json" }, cache: "no-store", signal },
        REQUEST_TIMEOUT_MS,
        async (res) => (res.ok ? ((await res.json()) as Record<string, unknown>) : null),
      ),
    ]);
    if (manifest === null || typeof manifest !== "object") return null;
    const version = cleanVersion(manifest.version);
    if (!version || !isVersionGreater(version, currentVersion)) return null;
    if (isDismissed(version)) return null;
    const downloadUrl = pickDownloadUrl(manifest, platformKey());
    if (!downloadUrl) return null;
    const notes = typeof manifest.notes === "string" ? manifest.notes.trim() : "";
    return { version, currentVersion, notes, downloadUrl };
  } catch {
    return null;
  }
}
