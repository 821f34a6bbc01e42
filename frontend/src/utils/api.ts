// Client of the backend's REST interface: one function per operation over a
// shared request routine. No retries, no time-outs, nothing cached.
import { API_BASE } from "./endpoints";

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

function asText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function detailOf(value: unknown): unknown {
  return value !== null && typeof value === "object" ? (value as { detail?: unknown }).detail : undefined;
}

/** Error text of a failed JSON request: a non-empty `detail`, else the whole body. */
export function jsonErrorText(body: string): string {
  const parsed = parseJson(body);
  if (!parsed.ok) return body;
  const detail = detailOf(parsed.value);
  if (detail !== undefined && detail !== null && detail !== "") return asText(detail);
  return asText(parsed.value);
}

/** Error text of a failed multipart request: only the `detail` member counts. */
export function multipartErrorText(body: string): string {
  const parsed = parseJson(body);
  if (!parsed.ok) return body;
  const detail = detailOf(parsed.value);
  if (detail === undefined) return "";
  return asText(detail);
}

export async function req<T = unknown>(path: string, init: RequestInit = {}, token?: string): Promise<T> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${API_BASE}${path}`, { ...init, headers });
  if (!res.ok) {
    const body = await res.text();
    throw new ApiError(jsonErrorText(body), res.status);
  }
  return (await res.json()) as T;
}

async function multipart<T>(
  path: string,
  token: string,
  form: FormData,
  fail: (message: string, status: number) => Error,
): Promise<T> {
  const res = await fetch(`${API_BASE}${path}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  if (!res.ok) {
    const body = await res.text();
    throw fail(multipartErrorText(body), res.status);
  }
  return (await res.json()) as T;
}

const json = (method: string, body?: unknown): RequestInit =>
  body === undefined ? { method } : { method, body: JSON.stringify(body) };

export function login(email: string, password: string): Promise<LoginResponse> {
  return req<LoginResponse>("/auth/login", json("POST", { email, password }));
}

export function googleDesktopClaim(sessionId: string, state: string): Promise<LoginResponse> {
  return req<LoginResponse>("/auth/google/desktop/claim", json("POST", { session_id: sessionId, state }));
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
  return multipart<UploadedResume>(
    "/interviews/upload-resume",
    token,
    form,
    (message, status) => new ApiError(message, status),
  );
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
  return multipart("/feedback", token, form, (text) => new Error(text));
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
  return multipart<ScreenshotAnalysis>("/ai/analyze-screenshot", token, form, (text) => new Error(text));
}
