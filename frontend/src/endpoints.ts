// Build-time settings of the front end. They come from Vite's environment
// (VITE_-prefixed names) and are fixed when the bundle is built; nothing here
// is stored or shown to the user in a production build.

const env = import.meta.env as Record<string, string | boolean | undefined>;

function setting(value: unknown, fallback: string): string {
  const text = typeof value === "string" ? value.trim() : "";
  return text !== "" ? text : fallback;
}

/** True in a development build (`vite build --mode development`, `vite`). */
export const IS_DEV: boolean = env.MODE === "development";

/** Port of the local development backend that a development build talks to. */
export const DEV_BACKEND_PORT = setting(env.VITE_DEV_BACKEND_PORT, "8787");

const DEV_HOST = `127.0.0.1:${DEV_BACKEND_PORT}`;

// Production addresses. These are deployment values; a build can override
// each one through its VITE_ setting.
const DEFAULTS = IS_DEV
  ? {
      api: `http://${DEV_HOST}`,
      ws: `ws://${DEV_HOST}`,
      web: `http://${DEV_HOST}`,
      manifest: `http://${DEV_HOST}/desktop/latest.json`,
    }
  : {
      api: "https://api.quorvel.com",
      ws: "wss://api.quorvel.com",
      web: "https://quorvel.com",
      manifest: "https://storage.googleapis.com/quorvel-releases/desktop/latest.json",
    };

/** REST base URL of the backend, without a trailing slash. */
export const API_BASE = setting(env.VITE_API_BASE, DEFAULTS.api);
/** WebSocket base URL of the backend. */
export const WS_BASE = setting(env.VITE_WS_BASE, DEFAULTS.ws);
/** The website's origin. */
export const WEB_BASE = setting(env.VITE_WEB_BASE, DEFAULTS.web);
/** Address of the update manifest; empty turns the update check off. */
export const UPDATE_MANIFEST_URL = setting(env.VITE_UPDATE_MANIFEST_URL, DEFAULTS.manifest);

/** Distribution channel, lower case; "standalone" unless the build says otherwise. */
export const DIST_CHANNEL = setting(env.VITE_DIST_CHANNEL, "standalone").toLowerCase();
export const IS_APP_STORE = DIST_CHANNEL === "appstore";

export const REGISTER_URL = `${WEB_BASE}/register`;
export const FORGOT_PASSWORD_URL = `${WEB_BASE}/forgot-password`;

/** Where crash reports go (the error-tracking DSN); empty turns reporting off. */
export const CRASH_REPORT_DSN = setting(env.VITE_CRASH_REPORT_DSN, "");

/** Support e-mail address shown on the About page. */
export const SUPPORT_EMAIL = setting(env.VITE_SUPPORT_EMAIL, "support@quorvel.com");

/** The application's version as given to the build ("unknown" when none). */
export const APP_VERSION = setting(env.VITE_APP_VERSION, "unknown");
