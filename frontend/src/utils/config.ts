// The user's session, the set-up of the current interview and a few
// preferences, one local-storage key per field. Nothing is cached: every
// reader reads storage when it needs a value, so both windows see the same
// record. Storage failures never throw from here (see ./storage).
import { API_BASE, WS_BASE } from "../endpoints";
import { readItem, removeItem, writeItem } from "./storage";

export interface StoredConfig {
  token: string;
  refreshToken: string;
  userJson: string;
  email: string;
  interviewId: string;
  uiLanguage: string;
  language: string;
  company: string;
  candidateName: string;
  jobTitle: string;
  jobDescription: string;
  resumeText: string;
  resumeName: string;
  rememberResume: boolean;
  interviewType: number;
  onboarded: boolean;
  theme: string;
}

/** The stored record plus the backend addresses, which are never stored. */
export interface AppConfig extends StoredConfig {
  apiBase: string;
  wsBase: string;
}

type Kind = "string" | "boolean" | "number";

const FIELDS: Record<keyof StoredConfig, { key: string; kind: Kind; default: string | boolean | number }> = {
  token: { key: "qv.token", kind: "string", default: "" },
  refreshToken: { key: "qv.refreshToken", kind: "string", default: "" },
  userJson: { key: "qv.user", kind: "string", default: "" },
  email: { key: "qv.email", kind: "string", default: "" },
  interviewId: { key: "qv.interviewId", kind: "string", default: "" },
  uiLanguage: { key: "qv.uiLanguage", kind: "string", default: "en" },
  language: { key: "qv.language", kind: "string", default: "en" },
  company: { key: "qv.company", kind: "string", default: "" },
  candidateName: { key: "qv.candidateName", kind: "string", default: "" },
  jobTitle: { key: "qv.jobTitle", kind: "string", default: "" },
  jobDescription: { key: "qv.jobDescription", kind: "string", default: "" },
  resumeText: { key: "qv.resumeText", kind: "string", default: "" },
  resumeName: { key: "qv.resumeName", kind: "string", default: "" },
  rememberResume: { key: "qv.rememberResume", kind: "boolean", default: false },
  interviewType: { key: "qv.interviewType", kind: "number", default: 0 },
  onboarded: { key: "qv.onboarded", kind: "boolean", default: false },
  theme: { key: "qv.theme", kind: "string", default: "dark" },
};

export const CONFIG_KEYS: Record<keyof StoredConfig, string> = Object.fromEntries(
  Object.entries(FIELDS).map(([field, f]) => [field, f.key]),
) as Record<keyof StoredConfig, string>;

/** Keys that survive sign-out. */
const KEPT_AT_SIGN_OUT = new Set(["qv.onboarded", "qv.theme", "qv.uiLanguage"]);

function read(kind: Kind, raw: string | null, fallback: string | boolean | number) {
  if (raw === null) return fallback;
  if (kind === "boolean") return raw === "true";
  if (kind === "number") return Number(raw);
  return raw;
}

export function loadConfig(): AppConfig {
  const out: Record<string, unknown> = {};
  for (const [field, f] of Object.entries(FIELDS)) {
    out[field] = read(f.kind, readItem(f.key), f.default);
  }
  out.apiBase = API_BASE;
  out.wsBase = WS_BASE;
  return out as unknown as AppConfig;
}

/**
 * Stores every field that `cfg` defines; leaves the others untouched. Returns
 * false when storage refused any of the writes (it tries them all).
 */
export function saveConfig(cfg: Partial<StoredConfig>): boolean {
  let saved = true;
  for (const [field, f] of Object.entries(FIELDS)) {
    const value = (cfg as Record<string, unknown>)[field];
    if (value !== undefined && !writeItem(f.key, String(value))) saved = false;
  }
  return saved;
}

/** Removes the session and interview keys; keeps onboarding, theme and UI language. */
export function clearSession(): void {
  for (const f of Object.values(FIELDS)) {
    if (!KEPT_AT_SIGN_OUT.has(f.key)) removeItem(f.key);
  }
}

/** The stored user record, or null when absent, empty or not JSON. */
export function getUser(): Record<string, unknown> | null {
  try {
    const raw = readItem("qv.user");
    if (!raw) return null;
    return JSON.parse(raw);
  } catch {
    return null;
  }
}
