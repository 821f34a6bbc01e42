// Crash reporting through the hosted error-tracking service. Off unless the
// build names a destination; every helper below is then a no-op. The client
// library is loaded only when reporting is on, so a build without a
// destination does not carry it. Reports never carry the access token or a
// WebSocket address's query.
import { APP_VERSION, CRASH_REPORT_DSN, IS_DEV } from "../endpoints";
import { readItem } from "./storage";

type SentryModule = typeof import("./crashClient");

export type ReportLevel = "debug" | "info" | "warning" | "error" | "fatal";

export interface ReportContext {
  level?: ReportLevel;
  tags?: Record<string, string | number | boolean>;
  extra?: Record<string, unknown>;
}

// Resolves to the initialised client; calls made before it has loaded run
// in order once it has.
let client: Promise<SentryModule | null> | null = null;

export function isCrashReportingEnabled(): boolean {
  return client !== null;
}

function withClient(use: (sentry: SentryModule) => void): void {
  void client?.then((sentry) => {
    if (sentry) use(sentry);
  });
}

const REDACTED = "[redacted]";

/** Removes the access token, bearer credentials and WebSocket queries from a text. */
export function scrubText(text: string, token = storedToken()): string {
  let out = text.replace(/\b(wss?:\/\/[^\s"'?#]*)\?[^\s"'#]*/gi, "$1");
  out = out.replace(/([?&](?:token|access_token|refresh_token)=)[^&#\s"']*/gi, `$1${REDACTED}`);
  out = out.replace(/(Bearer\s+)[^\s"']+/gi, `$1${REDACTED}`);
  if (token) out = out.split(token).join(REDACTED);
  return out;
}

function storedToken(): string {
  return readItem("qv.token") ?? "";
}

/** Deep copy of a report with every string scrubbed. */
export function scrubValue<T>(value: T, token = storedToken()): T {
  if (typeof value === "string") return scrubText(value, token) as T;
  if (Array.isArray(value)) return value.map((v) => scrubValue(v, token)) as T;
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = scrubValue(v, token);
    return out as T;
  }
  return value;
}

/** Sets up the client once per window, before the first render. */
export function initCrashReporting(): void {
  if (!CRASH_REPORT_DSN || client) return;
  client = import("./crashClient").then(
    (Sentry) => {
      Sentry.init({
        dsn: CRASH_REPORT_DSN,
        environment: IS_DEV ? "development" : "production",
        release: `quorvel-desktop@${APP_VERSION}`,
        tracesSampleRate: 0.2,
        replaysSessionSampleRate: 0,
        replaysOnErrorSampleRate: 0.5,
        beforeSend(event) {
          if (IS_DEV) return null;
          return scrubValue(event);
        },
        beforeBreadcrumb(breadcrumb) {
          return scrubValue(breadcrumb);
        },
      });
      return Sentry;
    },
    () => null,
  );
}

export function addBreadcrumb(category: string, message: string, level: ReportLevel = "info"): void {
  withClient((s) => s.addBreadcrumb({ category, message, level }));
}

export function captureMessage(message: string, context: ReportContext = {}): void {
  withClient((s) =>
    s.captureMessage(message, { level: context.level ?? "info", tags: context.tags, extra: context.extra }),
  );
}

export function captureException(error: unknown, context: ReportContext = {}): void {
  withClient((s) =>
    s.captureException(error, { level: context.level, tags: context.tags, extra: context.extra }),
  );
}

export function setTags(tags: Record<string, string | number | boolean>): void {
  withClient((s) => s.setTags(tags));
}
