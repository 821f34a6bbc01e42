// Client of the backend's REST interface: one function per operation over a
// shared request routine. No retries and nothing cached. Every request has a
// deadline, and every failure becomes an `ApiError` whose message is short and
// readable: the backend's `detail` text when it sends one, else the HTTP
// status and its reason. Raw bodies (proxy HTML pages, JSON, parser messages)
// never reach the user.
import { API_BASE } from "../endpoints";

export class ApiError extends Error {
  status: number;
  constructor(message: string, status = 0) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/** True when the error says the stored session is no longer valid (HTTP 401). */
export function isAuthError(e: unknown): boolean {
  if (e === null || typeof e !== "object") return false;
  return Number((e as { status?: unknown }).status) === 401;
}

/** Deadline of a JSON request, answer body included. */
export const REQUEST_TIMEOUT_MS = 20_000;
/** Deadline of an upload (résumé, feedback image, screenshot analysis). */
export const UPLOAD_TIMEOUT_MS = 90_000;
/** Longest backend text shown to the user; longer ones are cut with an ellipsis. */
export const MAX_MESSAGE_CHARS = 300;

export const NETWORK_ERROR = "Could not reach the server. Check your internet connection and try again.";
export const DAMAGED_TOKEN_ERROR = "Your saved sign-in is damaged. Please sign in again.";
export const NO_TOKEN_ERROR = "Sign-in failed: the server's answer has no access token.";

export function timeoutError(ms: number): string {
  return `The server did not answer within ${Math.round(ms / 1000)} seconds. Please try again.`;
}

export interface User {
  email?: string;
  [key: string]: unknown;
}

export interface LoginResponse {
  access_token: string;
  refresh_token?: string;
  user?: User;
}

export interface CreatedInterview {
  id: string | number;
  [key: string]: unknown;
}

export interface UploadedResume {
  filename?: string;
  resume_text?: string;
}

export interface ScreenshotAnalysis {
  text?: string;
}

// ---------------- Session expiry ----------------

const expiryListeners = new Set<() => void>();

/**
 * Calls `listener` whenever an operation that needs the signed-in session is
 * answered with 401, or cannot be sent because the stored token is unusable.
 * Returns a function that stops listening.
 */
export function onSessionExpired(listener: () => void): () => void {
  expiryListeners.add(listener);
  return () => expiryListeners.delete(listener);
}

function sessionExpired(): void {
  for (const listener of [...expiryListeners]) {
    try {
      listener();
    } catch {
      // one listener's failure does not keep the others from running
    }
  }
}

/**
 * A token that can travel in an HTTP header: visible ASCII only. Anything else
 * (a line break, a non-Latin-1 character) would make the web view refuse the
 * request before it is sent.
 */
export function isUsableToken(token: unknown): token is string {
  return typeof token === "string" && /^[\x21-\x7e]+$/.test(token);
}

// ---------------- Error texts ----------------

const REASONS: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  402: "Payment Required",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  409: "Conflict",
  410: "Gone",
  413: "Content Too Large",
  415: "Unsupported Media Type",
  422: "Unprocessable Content",
  429: "Too Many Requests",
  500: "Internal Server Error",
  501: "Not Implemented",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

/** "502 Bad Gateway": the status and its reason phrase, when one is known. */
export function statusLine(status: number, statusText = ""): string {
  const reason = REASONS[status] ?? statusText.trim();
  return reason ? `${status} ${reason}` : String(status);
}

const MARKUP = /<\/?[a-z!][^>]*>/i;

/** One line of readable text, cut to MAX_MESSAGE_CHARS; empty for markup. */
function readable(text: string): string {
  const line = text.replace(/\s+/g, " ").trim();
  if (!line || MARKUP.test(line)) return "";
  return line.length > MAX_MESSAGE_CHARS ? `${line.slice(0, MAX_MESSAGE_CHARS - 1).trimEnd()}…` : line;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object") {
    const item = value as { msg?: unknown; message?: unknown; loc?: unknown };
    const message = typeof item.msg === "string" ? item.msg : item.message;
    if (typeof message !== "string") return "";
    // A validation error names its field last in `loc` (["body", "job_title"]).
    const field = Array.isArray(item.loc) ? item.loc.at(-1) : undefined;
    return typeof field === "string" && !["body", "query", "path"].includes(field)
      ? `${field}: ${message}`
      : message;
  }
  return "";
}

/** The readable text of a body's `detail` member; empty when it has none. */
export function detailText(body: string): string {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return "";
  }
  if (value === null || typeof value !== "object") return "";
  const detail = (value as { detail?: unknown }).detail;
  const text = Array.isArray(detail) ? detail.map(textOf).filter(Boolean).join("; ") : textOf(detail);
  return readable(text);
}

/**
 * The message of a failed answer: its `detail` text when the body carries a
 * readable one, else the status and its reason, e.g. "Server error (502 Bad Gateway)".
 */
export function errorMessage(status: number, body: string, statusText = ""): string {
  const detail = detailText(body);
  if (detail) return detail;
  const line = statusLine(status, statusText);
  if (status >= 500) return `Server error (${line})`;
  if (status >= 400) return `Request failed (${line})`;
  return `Unexpected answer from the server (${line})`;
}

// ---------------- Requests ----------------

/**
 * fetch with a deadline that also covers reading the answer: `read` runs on the
 * answer before the deadline is lifted. A caller's own signal still aborts.
 * Rejects with an `ApiError` (status 0) on time-out or when nothing answers.
 */
export async function fetchWithDeadline<T>(
  url: string,
  init: RequestInit,
  ms: number,
  read: (res: Response) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  const outer = init.signal;
  const forward = () => controller.abort();
  if (outer?.aborted) controller.abort();
  outer?.addEventListener("abort", forward);
  try {
    const res = await fetch(url, { ...init, signal: controller.signal });
    return await read(res);
  } catch (e) {
    if (e instanceof ApiError) throw e;
    if (timedOut) throw new ApiError(timeoutError(ms), 0);
    if (outer?.aborted) throw e;
    throw new ApiError(NETWORK_ERROR, 0);
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", forward);
  }
}

/** Reads an answer: JSON on success (null for 204), an `ApiError` otherwise. */
async function readAnswer<T>(res: Response, authed: boolean): Promise<T> {
  const body = await res.text();
  if (!res.ok) {
    if (res.status === 401 && authed) sessionExpired();
    throw new ApiError(errorMessage(res.status, body, res.statusText), res.status);
  }
  if (res.status === 204) return null as T;
  try {
    return JSON.parse(body) as T;
  } catch {
    throw new ApiError(`Unreadable answer from the server (${statusLine(res.status, res.statusText)})`, 0);
  }
}

/** The Authorization header for a token; a damaged token ends the session instead. */
function bearer(token: string): string {
  if (token !== "" && !isUsableToken(token)) {
    sessionExpired();
    throw new ApiError(DAMAGED_TOKEN_ERROR, 401);
  }
  return `Bearer ${token}`;
}

/**
 * The JSON request routine. An operation that needs the session passes its
 * token (possibly empty); the sign-in operations pass none.
 */
export async function req<T = unknown>(path: string, init: RequestInit = {}, token?: string): Promise<T> {
  const authed = token !== undefined;
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = bearer(token);
  return fetchWithDeadline(`${API_BASE}${path}`, { ...init, headers }, REQUEST_TIMEOUT_MS, (res) =>
    readAnswer<T>(res, authed),
  );
}

async function multipart<T>(path: string, token: string, form: FormData): Promise<T> {
  const headers = { Authorization: bearer(token) };
  return fetchWithDeadline(
    `${API_BASE}${path}`,
    { method: "POST", headers, body: form },
    UPLOAD_TIMEOUT_MS,
    (res) => readAnswer<T>(res, true),
  );
}

const json = (method: string, body?: unknown): RequestInit =>
  body === undefined ? { method } : { method, body: JSON.stringify(body) };

/** A sign-in answer counts only with a usable access token. */
function signInAnswer(answer: unknown): LoginResponse {
  const token = (answer as { access_token?: unknown } | null)?.access_token;
  if (!isUsableToken(token)) throw new ApiError(NO_TOKEN_ERROR, 0);
  return answer as LoginResponse;
}

export async function login(email: string, password: string): Promise<LoginResponse> {
  return signInAnswer(await req("/auth/login", json("POST", { email, password })));
}

export async function googleDesktopClaim(sessionId: string, state: string): Promise<LoginResponse> {
  return signInAnswer(
    await req("/auth/google/desktop/claim", json("POST", { session_id: sessionId, state })),
  );
}

export function getMe(token: string): Promise<User> {
  return req<User>("/auth/me", json("GET"), token);
}

export function deleteAccount(token: string): Promise<unknown> {
  return req("/auth/account", json("DELETE"), token);
}

/** Body of a new interview; `interview_type` is the backend's type (1, 2 or 3). */
export interface NewInterview {
  job_title: string;
  job_description: string;
  interview_type: number;
  language: string;
}

export function createInterview(token: string, body: NewInterview): Promise<CreatedInterview> {
  return req<CreatedInterview>("/interviews", json("POST", body), token);
}

export async function cancelInterview(token: string, interviewId: string): Promise<void> {
  await req(`/interviews/${interviewId}/cancel`, json("POST"), token);
}

export function uploadResume(token: string, file: File): Promise<UploadedResume> {
  const form = new FormData();
  form.append("file", file, file.name);
  return multipart<UploadedResume>("/interviews/upload-resume", token, form);
}

export function submitFeedback(
  token: string,
  message: string,
  category?: string,
  image?: File | null,
): Promise<unknown> {
  const form = new FormData();
  form.append("message", message);
  form.append("category", category || "general");
  if (image) form.append("image", image, image.name);
  return multipart("/feedback", token, form);
}

export interface ScreenshotRequest {
  image: Blob;
  filename?: string;
  language?: string;
  jobTitle?: string;
  jobDescription?: string;
  candidateName?: string;
  resumeText?: string;
  /** The backend's interview type; 3 when not given. */
  interviewType?: number;
  prompt?: string;
}

export function analyzeScreenshot(token: string, r: ScreenshotRequest): Promise<ScreenshotAnalysis> {
  const form = new FormData();
  form.append("image", r.image, r.filename || "screenshot.jpg");
  form.append("language", r.language || "en");
  form.append("job_title", r.jobTitle ?? "");
  form.append("job_description", r.jobDescription ?? "");
  form.append("candidate_name", r.candidateName ?? "");
  form.append("resume_text", r.resumeText ?? "");
  form.append("interview_type", String(r.interviewType ?? 3));
  if (r.prompt) form.append("prompt", r.prompt);
  return multipart<ScreenshotAnalysis>("/ai/analyze-screenshot", token, form);
}
