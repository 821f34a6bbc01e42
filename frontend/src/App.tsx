// Root of every window. The overlay window ("copilot") shows the overlay page;
// any other window runs the main window's page machine: onboarding, a session
// check at start, Home, the session wizard and Settings. A 401 answer to any
// signed-in request ends the session and returns to the sign-in.
import { useEffect, useRef, useState } from "react";
import { getCurrentWindow, type Monitor } from "./framework";
import { getMe, isAuthError, isUsableToken, onSessionExpired } from "./backend/api";
import { clearSession, loadConfig, saveConfig } from "./utils/config";
import { applyTheme, normalizeTheme, subscribeToSystemTheme, type ThemeChoice } from "./utils/theme";
import { useI18n } from "./i18n/i18n";
import { Copilot } from "./pages/Copilot";
import { Onboarding } from "./pages/Onboarding";
import { Home } from "./pages/Home";
import { NewSession } from "./pages/NewSession";
import { Settings } from "./pages/Settings";
import { UpdatePrompt } from "./components/UpdatePrompt";
import { StorageRecovery } from "./components/Recovery";
import { storageReadable } from "./utils/storage";

export type Page = "onboarding" | "auth-check" | "home" | "newSession" | "settings";

export const ONBOARDING_SIZE = { width: 720, height: 670 } as const;

/** Shown on the sign-in when a signed-in page lost its session. */
export const SESSION_ENDED_NOTICE = "Your session has ended. Please sign in again.";

/** The part of the window interface that the resizing needs. */
export interface ResizableWindow {
  setSize(width: number, height: number): Promise<unknown>;
  center(): Promise<unknown>;
  currentMonitor(): Promise<Monitor | null>;
}

/** The signed-in size: 80 % × 90 % of the monitor's logical size, halves rounded up. */
export function workingSize(monitor: Monitor): { width: number; height: number } {
  const scale = monitor.scaleFactor || 1;
  const round = (v: number) => Math.floor(v + 0.5);
  return {
    width: round((monitor.size.width / scale) * 0.8),
    height: round((monitor.size.height / scale) * 0.9),
  };
}

/**
 * Gives the main window its compact onboarding size or its large working size,
 * then centres it. `superseded` tells whether a later run has begun meanwhile.
 * Failures of the window operations are ignored.
 */
export async function sizeMainWindow(
  win: ResizableWindow,
  onboarding: boolean,
  superseded: () => boolean,
): Promise<void> {
  try {
    if (onboarding) {
      await win.setSize(ONBOARDING_SIZE.width, ONBOARDING_SIZE.height);
    } else {
      const monitor = await win.currentMonitor();
      if (!monitor || superseded()) return;
      const size = workingSize(monitor);
      await win.setSize(size.width, size.height);
    }
    if (superseded()) return;
    await win.center();
  } catch {
    // The window keeps whatever size it has.
  }
}

function readLabel(): string {
  try {
    return getCurrentWindow().label || "";
  } catch {
    return "";
  }
}

function initialPage(label: string): Page | null {
  if (label === "copilot") return null;
  const cfg = loadConfig();
  if (cfg.token && !isUsableToken(cfg.token)) {
    // A damaged token could never be sent: the session is over.
    clearSession();
    return "onboarding";
  }
  return !cfg.onboarded || !cfg.token ? "onboarding" : "auth-check";
}

function AuthCheck() {
  const { t } = useI18n();
  return (
    <div className="qv-app-bg">
      <div className="qv-page" style={{ maxWidth: 420, width: "100%", margin: "0 auto" }}>
        <div className="qv-card">
          <h2 style={{ margin: "0 0 6px" }}>{t("Checking session...")}</h2>
          <p style={{ color: "var(--fg-muted)", margin: 0 }}>
            {t("Verifying your sign-in before opening Quorvel.")}
          </p>
        </div>
      </div>
    </div>
  );
}

export function App() {
  const [storageOk] = useState(storageReadable);
  if (!storageOk) return <StorageRecovery />;
  return <PageMachine />;
}

function PageMachine() {
  const [label, setLabel] = useState(() => readLabel() || "main");
  const [page, setPage] = useState<Page | null>(() => initialPage(label));
  const [notice, setNotice] = useState("");
  const [initialMode, setInitialMode] = useState<number | undefined>(undefined);
  const [settingsTab, setSettingsTab] = useState("account");
  const [theme, setTheme] = useState<ThemeChoice>(() => normalizeTheme(loadConfig().theme));
  const resizeRun = useRef(0);

  useEffect(() => {
    const again = readLabel();
    // The label is read once more after the first render, a single update.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (again) setLabel(again);
  }, []);

  // Session check: confirm a stored session with the backend before Home.
  useEffect(() => {
    if (label !== "main" || page !== "auth-check") return;
    const cfg = loadConfig();
    let current = true;
    const next: Promise<Page> =
      !cfg.onboarded || !cfg.token
        ? Promise.resolve("onboarding")
        : getMe(cfg.token).then(
            () => "home",
            (e: unknown) => {
              if (!isAuthError(e)) return "home";
              clearSession();
              return "onboarding";
            },
          );
    void next.then((p) => {
      if (current) setPage(p);
    });
    return () => {
      current = false;
    };
  }, [label, page]);

  // A signed-in request answered 401 (or a damaged stored token): wipe the
  // session and ask for the sign-in again. The session check at start keeps
  // its own rule and shows no notice.
  const pageRef = useRef(page);
  useEffect(() => {
    pageRef.current = page;
  }, [page]);
  useEffect(() => {
    if (label === "copilot") return;
    return onSessionExpired(() => {
      const from = pageRef.current;
      if (from === "onboarding") return;
      clearSession();
      if (from !== "auth-check") setNotice(SESSION_ENDED_NOTICE);
      setPage("onboarding");
    });
  }, [label]);

  // Window size: only when onboarding is entered or left, so a window that
  // the user moved between the signed-in pages stays where it is.
  const onboarding = page === "onboarding";
  useEffect(() => {
    if (label !== "main") return;
    const run = ++resizeRun.current;
    let win: ResizableWindow;
    try {
      win = getCurrentWindow();
    } catch {
      return;
    }
    void sizeMainWindow(win, onboarding, () => run !== resizeRun.current);
  }, [label, onboarding]);

  useEffect(() => {
    applyTheme(theme);
    return subscribeToSystemTheme(theme, () => applyTheme(theme));
  }, [theme]);

  const updateTheme = (next: unknown) => {
    const normalized = normalizeTheme(next);
    saveConfig({ ...loadConfig(), theme: normalized });
    setTheme(normalized);
    applyTheme(normalized);
  };

  // The overlay's texts are English: it keeps English's direction whatever
  // the interface language (the wrapper adds no box of its own).
  if (label === "copilot")
    return (
      <div lang="en" dir="ltr" style={{ display: "contents" }}>
        <Copilot />
      </div>
    );

  let content;
  switch (page) {
    case "onboarding":
      content = (
        <Onboarding
          notice={notice}
          onDone={() => {
            setNotice("");
            setPage("home");
          }}
        />
      );
      break;
    case "auth-check":
      content = <AuthCheck />;
      break;
    case "newSession":
      content = (
        <NewSession
          initialMode={initialMode}
          onCancel={() => setPage("home")}
          onSessionReady={() => setPage("home")}
        />
      );
      break;
    case "settings":
      content = (
        <Settings
          initialTab={settingsTab}
          theme={theme}
          onThemeChange={updateTheme}
          onBack={() => setPage("home")}
          onSignOut={() => {
            clearSession();
            setPage("onboarding");
          }}
        />
      );
      break;
    default:
      content = (
        <Home
          onStartSession={(mode: number) => {
            setInitialMode(mode);
            setPage("newSession");
          }}
          onOpenSettings={(tab?: string) => {
            setSettingsTab(tab || "account");
            setPage("settings");
          }}
        />
      );
  }

  return (
    <>
      {content}
      <UpdatePrompt enabled={label === "main"} />
    </>
  );
}

export default App;
