// What a window shows instead of a blank page: the recovery screen, used when
// local storage cannot be read at all and by the error boundary that catches
// any error thrown while drawing. Its texts come straight from the
// translation table in the document's language, since the failure may lie in
// the translation provider or in the storage that holds the chosen language.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { captureException } from "../utils/crashReporting";
import { translate } from "../i18n/i18n";

function tr(key: string): string {
  return translate(document.documentElement.getAttribute("lang") || "en", key);
}

export interface RecoveryScreenProps {
  message: string;
  /** The error's own text, shown small and untranslated. */
  detail?: string;
  onRetry: () => void;
}

export function RecoveryScreen({ message, detail, onRetry }: RecoveryScreenProps) {
  return (
    <div className="qv-app-bg">
      <div className="qv-page" style={{ maxWidth: 480, width: "100%", margin: "0 auto" }}>
        <div className="qv-card qv-recovery" role="alert">
          <h2 className="qv-card-title">{tr("Something went wrong")}</h2>
          <p style={{ color: "var(--fg-muted)" }}>{message}</p>
          {detail && <p className="qv-toast error">{detail}</p>}
          <div className="qv-actions">
            <span />
            <button type="button" className="primary" onClick={onRetry}>
              {tr("Try again")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

/** Shown when local storage cannot be read: no sign-in could be kept. */
export function StorageRecovery() {
  return (
    <RecoveryScreen
      message={tr(
        "Quorvel cannot use this computer's app storage, where it keeps your sign-in and settings. It may be full or turned off.",
      )}
      onRetry={() => window.location.reload()}
    />
  );
}

interface BoundaryState {
  error: Error | null;
}

/**
 * Catches errors thrown while drawing the pages below it and shows the
 * recovery screen; "Try again" draws them afresh.
 */
export class ErrorBoundary extends Component<{ children?: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[app] page failed to draw:", error, info.componentStack);
    captureException(error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const detail = error.message.replace(/\s+/g, " ").trim().slice(0, 300);
    return (
      <RecoveryScreen
        message={tr("This window stopped because of an unexpected error.")}
        detail={detail}
        onRetry={() => this.setState({ error: null })}
      />
    );
  }
}
