// Google sign-in through a web authentication session run by the native side.
// The native command opens Google's page and returns the callback address of
// the "quorvel" scheme; the backend then turns its session id into tokens.
import { command } from "../framework";
import { googleDesktopClaim, type LoginResponse } from "../backend/api";
import { API_BASE } from "../endpoints";
import { errorText } from "../utils/errorText";

const env = import.meta.env as Record<string, string | undefined>;

/** Google OAuth web client id (a deployment setting). */
export const GOOGLE_WEB_CLIENT_ID = (
  env.VITE_GOOGLE_WEB_CLIENT_ID ?? "quorvel-desktop.apps.googleusercontent.com"
).trim();
export const REDIRECT_URI = `${API_BASE.replace(/\/+$/, "")}/auth/google/desktop/callback`;
export const CALLBACK_SCHEME = "quorvel";
export const GOOGLE_AUTH_ENDPOINT = "https://accounts.google.com/o/oauth2/v2/auth";
export const isGoogleConfigured = GOOGLE_WEB_CLIENT_ID !== "";

/** 24 random bytes as unpadded base64url (32 characters). */
export function randomToken(): string {
  const bytes = new Uint8Array(24);
  crypto.getRandomValues(bytes);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function buildGoogleAuthUrl(state: string, nonce: string): string {
  const query = new URLSearchParams({
    client_id: GOOGLE_WEB_CLIENT_ID,
    response_type: "code",
    redirect_uri: REDIRECT_URI,
    scope: "openid email profile",
    state,
    nonce,
    access_type: "online",
    prompt: "select_account",
  });
  return `${GOOGLE_AUTH_ENDPOINT}?${query.toString()}`;
}

/** Reads the callback address; returns the session id to claim. */
export function parseGoogleCallback(callbackUrl: string, expectedState: string): string {
  let url: URL;
  try {
    url = new URL(callbackUrl);
  } catch {
    throw new Error("Google sign-in returned an invalid callback URL.");
  }
  const state = url.searchParams.get("state") ?? "";
  const error = url.searchParams.get("error");
  const sessionId = url.searchParams.get("session_id") ?? "";
  if (state !== expectedState) throw new Error("Google sign-in failed: state mismatch.");
  if (error !== null) throw new Error(`Google sign-in failed: ${error}`);
  if (!sessionId) throw new Error("Google sign-in failed: missing session id.");
  return sessionId;
}

export async function loginWithGoogle(): Promise<LoginResponse> {
  const state = randomToken();
  const nonce = randomToken();
  let callbackUrl: string;
  try {
    callbackUrl = await command("start_web_auth_session", {
      authUrl: buildGoogleAuthUrl(state, nonce),
      callbackScheme: CALLBACK_SCHEME,
    });
  } catch (e) {
    const text = errorText(e);
    throw new Error(text === "cancelled" ? "cancelled" : `Google sign-in failed: ${text}`, { cause: e });
  }
  const sessionId = parseGoogleCallback(String(callbackUrl), state);
  return googleDesktopClaim(sessionId, state);
}
