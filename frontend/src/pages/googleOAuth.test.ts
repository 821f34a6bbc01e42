import { describe, expect, it } from "vitest";
import { buildGoogleAuthUrl, parseGoogleCallback, randomToken, REDIRECT_URI } from "./googleOAuth";

describe("Google sign-in", () => {
  it("makes 32-character base64url state values", () => {
    const a = randomToken();
    expect(a).toMatch(/^[A-Za-z0-9_-]{32}$/);
    expect(randomToken()).not.toBe(a);
  });

  it("builds the authorization request with its parameters in order", () => {
    const url = new URL(buildGoogleAuthUrl("st/ate", "no nce"));
    expect(url.origin + url.pathname).toBe("https://accounts.google.com/o/oauth2/v2/auth");
    expect([...url.searchParams.keys()]).toEqual([
      "client_id",
      "response_type",
      "redirect_uri",
      "scope",
      "state",
      "nonce",
      "access_type",
      "prompt",
    ]);
    expect(url.searchParams.get("redirect_uri")).toBe(REDIRECT_URI);
    expect(REDIRECT_URI).toMatch(/[^/]\/auth\/google\/desktop\/callback$/);
    expect(url.search).toContain("scope=openid+email+profile");
    expect(url.search).toContain("state=st%2Fate");
  });

  it.each([
    ["not a URL", "::", "Google sign-in returned an invalid callback URL."],
    ["another state", "quorvel://cb?state=other&session_id=s1", "Google sign-in failed: state mismatch."],
    [
      "an error",
      "quorvel://cb?state=S&error=access_denied&session_id=s1",
      "Google sign-in failed: access_denied",
    ],
    ["no session id", "quorvel://cb?state=S", "Google sign-in failed: missing session id."],
  ])("refuses a callback with %s", (_name, callback, message) => {
    expect(() => parseGoogleCallback(callback, "S")).toThrow(message);
  });

  it("returns the session id of a matching callback", () => {
    expect(parseGoogleCallback("quorvel://cb?state=S&session_id=abc", "S")).toBe("abc");
  });
});
