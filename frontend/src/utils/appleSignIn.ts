// Sign in with Apple exists only in App Store builds running on a Mac; the
// standalone edition never offers it.
import { command } from "../framework";
import { IS_APP_STORE } from "../endpoints";
import { errorText } from "./errorText";
import { detectPlatform } from "./platform";

export function isAppleSignInAvailable(
  platform = navigator.platform,
  userAgent = navigator.userAgent,
): boolean {
  return IS_APP_STORE && detectPlatform(platform, userAgent) === "macos";
}

/** Runs the native Apple sign-in; rejects with the command's text. */
export async function signInWithApple(): Promise<unknown> {
  try {
    return await command("apple_sign_in");
  } catch (e) {
    throw new Error(errorText(e), { cause: e });
  }
}
