// Entry of every window: crash reporting, then the stored theme and interface
// language on the document before anything is drawn, then the application
// inside an error boundary, so a failure shows a recovery screen, not a blank window.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { initCrashReporting } from "./utils/crashReporting";
import { loadConfig } from "./utils/config";
import { applyTheme } from "./utils/theme";
import { applyUiLanguage } from "./i18n/uiLanguages";
import { I18nProvider } from "./i18n/i18n";
import { ErrorBoundary } from "./components/Recovery";

initCrashReporting();
try {
  applyTheme(loadConfig().theme);
} catch {
  // keep the document's defaults
}
try {
  applyUiLanguage(loadConfig().uiLanguage);
} catch {
  // keep the document's defaults
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <I18nProvider>
        <App />
      </I18nProvider>
    </ErrorBoundary>
  </StrictMode>,
);
