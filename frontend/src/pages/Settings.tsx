// The settings page: account, appearance, on-device speech model, capture
// exclusion facts, feedback and about, one tab at a time.
import { useEffect, useRef, useState, type ChangeEvent, type MouseEvent, type ReactNode } from "react";
import { getVersion, isDesktop, open as openExternal } from "../framework";
import { ConfirmDownloadDialog } from "../components/ConfirmDownloadDialog";
import { IconArrowLeft, IconClose, IconMonitor, IconMoon, IconSun } from "../components/Icons";
import { TopBar } from "../components/TopBar";
import { deleteAccount, getMe, submitFeedback } from "../utils/api";
import * as asr from "../utils/asr";
import { loadConfig } from "../utils/config";
import { SUPPORT_EMAIL, WEB_BASE } from "../utils/endpoints";
import { useI18n } from "../utils/i18n";
import type { ThemeChoice } from "../utils/theme";
import { MODEL_LANG_LABEL, MODEL_SIZE_LABEL } from "./NewSession";
import "../styles/session.css";

export type SettingsTab = "account" | "appearance" | "speech" | "stealth" | "feedback" | "about";

export const TABS: ReadonlyArray<readonly [SettingsTab, string]> = [
  ["account", "Account"],
  ["appearance", "Appearance"],
  ["speech", "Speech"],
  ["stealth", "Stealth"],
  ["feedback", "Feedback"],
  ["about", "About"],
];

export const THEME_OPTIONS: ReadonlyArray<{
  id: ThemeChoice;
  label: string;
  detail: string;
  icon: ReactNode;
}> = [
  { id: "dark", label: "Dark", detail: "Focused", icon: <IconMoon size={16} /> },
  { id: "light", label: "Light", detail: "Daylight", icon: <IconSun size={16} /> },
  { id: "system", label: "System", detail: "macOS", icon: <IconMonitor size={16} /> },
];

export const DELETE_CONFIRMATION = "DELETE";

export const FEEDBACK_CATEGORIES: ReadonlyArray<readonly [string, string]> = [
  ["general", "General"],
  ["bug", "Bug report"],
  ["idea", "Feature idea"],
  ["billing", "Billing"],
];
export const MAX_MESSAGE_CHARS = 5000;
export const MAX_IMAGE_BYTES = 3 * 1024 * 1024;
export const ALLOWED_IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"];

const modelSizeLabel = (lang: string) => MODEL_SIZE_LABEL[lang] ?? MODEL_SIZE_LABEL.en;
const modelLangLabel = (lang: string) => MODEL_LANG_LABEL[lang] ?? lang;

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return e == null ? "" : String(e);
}

/** Keeps async results from reaching a tab that is no longer shown. */
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="qv-settings-row">
      <span className="label">{label}</span>
      <span className="value">{children}</span>
    </div>
  );
}

function ErrorBox({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="qv-toast error" role="alert">
      {text}
    </div>
  );
}

// ---------------- Account ----------------

function AccountTab({ onSignOut }: { onSignOut: () => void }) {
  const { t } = useI18n();
  const alive = useAlive();
  const stored = loadConfig();
  const [email, setEmail] = useState("");
  const [error, setError] = useState("");
  const [dialog, setDialog] = useState(false);
  const [word, setWord] = useState("");
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState("");

  useEffect(() => {
    const token = loadConfig().token;
    if (!token) return;
    getMe(token)
      .then((me) => alive.current && setEmail(me?.email ?? ""))
      .catch((e) => alive.current && setError(errorText(e)));
  }, [alive]);

  const openDialog = () => {
    setWord("");
    setDeleteError("");
    setDialog(true);
  };
  const closeDialog = () => {
    if (!deleting) setDialog(false);
  };
  const confirmDelete = async () => {
    if (deleting) return;
    setDeleteError("");
    setDeleting(true);
    try {
      await deleteAccount(loadConfig().token);
      onSignOut();
    } catch (e) {
      if (alive.current) {
        setDeleteError(errorText(e));
        setDeleting(false);
      }
    }
  };

  return (
    <div className="qv-card">
      <h3>{t("Account")}</h3>
      <ErrorBox text={error} />
      <Row label={t("Email")}>{email || stored.email || "—"}</Row>
      <hr className="qv-settings-sep" />
      <div className="qv-row">
        <button type="button" className="danger" onClick={openDialog}>
          {t("Delete account")}
        </button>
        <button type="button" className="danger" onClick={onSignOut}>
          {t("Sign out")}
        </button>
      </div>
      {dialog && (
        <div className="qv-dialog-backdrop" onClick={closeDialog}>
          <div
            className="qv-dialog wide"
            role="dialog"
            aria-modal="true"
            aria-label={t("Delete your account?")}
            onClick={(e) => e.stopPropagation()}
          >
            <h3>{t("Delete your account?")}</h3>
            <p className="muted">
              {t(
                "This permanently deletes your Quorvel account and all data we hold for it. You will lose any remaining minutes and this cannot be undone.",
              )}
            </p>
            <p className="muted small">
              {t("Type {confirmation} to confirm.", { confirmation: DELETE_CONFIRMATION })}
            </p>
            <input
              value={word}
              placeholder={DELETE_CONFIRMATION}
              autoFocus
              disabled={deleting}
              aria-label={t("Type {confirmation} to confirm.", { confirmation: DELETE_CONFIRMATION })}
              onChange={(e) => setWord(e.target.value)}
            />
            <ErrorBox text={deleteError} />
            <div className="qv-dialog-actions">
              <button type="button" className="ghost" disabled={deleting} onClick={closeDialog}>
                {t("Cancel")}
              </button>
              <button
                type="button"
                className="danger"
                disabled={deleting || word !== DELETE_CONFIRMATION}
                onClick={() => void confirmDelete()}
              >
                {deleting ? t("Deleting...") : t("Delete account")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

// ---------------- Appearance ----------------

function AppearanceTab({ theme, onThemeChange }: { theme: string; onThemeChange: (t: ThemeChoice) => void }) {
  const { t } = useI18n();
  return (
    <div className="qv-card">
      <h3>{t("Appearance")}</h3>
      <div className="qv-theme-options" role="radiogroup" aria-label={t("Appearance")}>
        {THEME_OPTIONS.map((o) => {
          const active = o.id === theme;
          return (
            <button
              key={o.id}
              type="button"
              role="radio"
              aria-checked={active}
              className={active ? "qv-theme-option active" : "qv-theme-option"}
              onClick={() => onThemeChange(o.id)}
            >
              {o.icon}
              <span className="copy">
                <span className="label">{t(o.label)}</span>
                <span className="detail">{t(o.detail)}</span>
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

// ---------------- Speech ----------------

function SpeechTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [capable, setCapable] = useState(true);
  const [models, setModels] = useState<asr.ModelStatus[]>([]);
  const [error, setError] = useState("");
  const [confirmLang, setConfirmLang] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [progress, setProgress] = useState<asr.DownloadProgress | null>(null);

  const showStatus = (status: asr.AsrStatus) => {
    if (!alive.current) return;
    setCapable(status.capable);
    setModels(status.models ?? []);
  };
  const showError = (e: unknown) => {
    if (alive.current) setError(errorText(e));
  };
  const refresh = () => asr.getStatus().then(showStatus, showError);

  useEffect(() => {
    asr.getStatus().then(showStatus, showError);
    // Once when the tab is shown; the handlers only touch state and the alive ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const download = async (language: string) => {
    setConfirmLang(null);
    setDownloading(language);
    setError("");
    let stopListening: (() => void) | null = null;
    let ok = false;
    try {
      stopListening = await asr.onDownloadProgress((p) => {
        if (p.language === language && alive.current) setProgress(p);
      });
      await asr.downloadModel(language);
      ok = true;
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      stopListening?.();
    }
    if (!alive.current) return;
    setProgress(null);
    if (ok) await refresh();
    if (alive.current) setDownloading(null);
  };

  const percent =
    progress && progress.bytes_total ? (progress.bytes_downloaded / progress.bytes_total) * 100 : 5;

  return (
    <div className="qv-card">
      <h3>{t("Speech recognition")}</h3>
      <ErrorBox text={error} />
      <p className="muted">
        {t(
          "On-device models keep audio on your Mac and reduce latency. Cloud is used automatically when an on-device model isn't available.",
        )}
      </p>
      {!capable && (
        <div className="qv-toast warn" role="status">
          {t(
            "On-device transcription isn't supported on this hardware. Cloud will be used for all sessions.",
          )}
        </div>
      )}
      {models.map((m) => (
        <div className="qv-row qv-model-row" key={m.language} data-language={m.language}>
          <div>
            <div style={{ fontWeight: 600 }}>{modelLangLabel(m.language)}</div>
            <div className="muted" style={{ fontSize: 12 }}>
              {m.downloaded ? t("Installed") : t("Not installed")}
            </div>
          </div>
          {m.downloaded ? (
            <div className="qv-toast ok">{t("Ready status")}</div>
          ) : (
            <button
              type="button"
              className="primary"
              disabled={!capable || downloading === m.language}
              onClick={() => setConfirmLang(m.language)}
            >
              {downloading === m.language
                ? t("Downloading...")
                : t("Download ({sizeLabel})", { sizeLabel: modelSizeLabel(m.language) })}
            </button>
          )}
        </div>
      ))}
      {progress && (
        <div className="qv-progress" role="progressbar" aria-valuenow={Math.round(percent)}>
          <div style={{ width: `${percent}%` }} />
        </div>
      )}
      <ConfirmDownloadDialog
        open={confirmLang !== null}
        languageLabel={modelLangLabel(confirmLang ?? "en")}
        sizeLabel={modelSizeLabel(confirmLang ?? "en")}
        onConfirm={() => confirmLang && void download(confirmLang)}
        onCancel={() => setConfirmLang(null)}
      />
    </div>
  );
}

// ---------------- Stealth ----------------

function StealthTab() {
  const { t } = useI18n();
  return (
    <div className="qv-card">
      <h3>{t("Stealth")}</h3>
      <p className="muted">
        {t(
          "The Copilot window is hidden from screen sharing and recording at all times. This is enforced and cannot be disabled accidentally.",
        )}
      </p>
      <ul className="muted">
        <li>{t("Invisible to Zoom, Google Meet, Microsoft Teams screen share")}</li>
        <li>{t("Invisible to OBS, QuickTime, screenshot tools")}</li>
        <li>{t("Always-on-top so it stays in your peripheral vision")}</li>
        <li>
          {t("Tip: press")} <kbd>⌘ H</kbd> {t("to hide the window instantly (works any time it has focus).")}
        </li>
      </ul>
    </div>
  );
}

// ---------------- Feedback ----------------

function FeedbackTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [sent, setSent] = useState(false);
  const [category, setCategory] = useState("general");
  const [message, setMessage] = useState("");
  const [image, setImage] = useState<File | null>(null);
  const [preview, setPreview] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const onImage = (e: ChangeEvent<HTMLInputElement>) => {
    setError("");
    const file = e.target.files?.[0];
    if (!file) return;
    if (!ALLOWED_IMAGE_TYPES.includes(file.type)) {
      setError("Unsupported image type. Please use JPEG, PNG, WEBP or GIF.");
      return;
    }
    if (file.size > MAX_IMAGE_BYTES) {
      setError(`Image too large (${(file.size / 1_000_000).toFixed(1)} MB). Max 3 MB.`);
      return;
    }
    setImage(file);
    setPreview("");
    const reader = new FileReader();
    reader.onload = () => {
      if (alive.current && typeof reader.result === "string") setPreview(reader.result);
    };
    reader.readAsDataURL(file);
  };

  const removeImage = () => {
    setImage(null);
    setPreview("");
    if (fileInput.current) fileInput.current.value = "";
  };

  const send = async () => {
    setError("");
    if (message.trim() === "") {
      setError("Please tell us what's on your mind.");
      return;
    }
    setSending(true);
    try {
      await submitFeedback(loadConfig().token, message.trim(), category, image);
      if (!alive.current) return;
      setSent(true);
      setMessage("");
      removeImage();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  if (sent) {
    return (
      <div className="qv-card">
        <h3>{t("Thanks for the feedback")}</h3>
        <p className="muted">
          {t("We read every message. If a reply is needed, we'll email you back at {email}.", {
            email: loadConfig().email,
          })}
        </p>
        <button type="button" className="primary" onClick={() => setSent(false)}>
          {t("Send another")}
        </button>
      </div>
    );
  }

  return (
    <div className="qv-card">
      <h3>{t("Send feedback")}</h3>
      <p className="muted">{t("Bug reports, ideas, or just to say hi. A screenshot really helps.")}</p>
      <ErrorBox text={error} />
      <div className="qv-col">
        <label className="qv-field">
          <span className="qv-field-label">{t("Type")}</span>
          <select value={category} onChange={(e) => setCategory(e.target.value)}>
            {FEEDBACK_CATEGORIES.map(([value, label]) => (
              <option key={value} value={value}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
        <label className="qv-field">
          <span className="qv-field-label">{t("Message")}</span>
          <textarea
            rows={6}
            maxLength={MAX_MESSAGE_CHARS}
            value={message}
            placeholder={t("What happened, or what would you like to see?")}
            onChange={(e) => setMessage(e.target.value)}
          />
          <span className="hint tabular">
            {message.length} / {MAX_MESSAGE_CHARS}
          </span>
        </label>
        <div className="qv-field">
          <span className="qv-field-label">{t("Attachment (optional, image <= 3 MB)")}</span>
          <input
            ref={fileInput}
            type="file"
            accept={ALLOWED_IMAGE_TYPES.join(",")}
            style={{ display: "none" }}
            data-testid="feedback-image"
            onChange={onImage}
          />
          {image ? (
            <div className="qv-col" style={{ gap: 6 }}>
              {preview && <img className="qv-attach-preview" src={preview} alt={t("Attachment preview")} />}
              <span className="hint">
                {image.name} · {Math.round(image.size / 1024)} KB
              </span>
              <div>
                <button type="button" className="ghost" title={t("Remove")} onClick={removeImage}>
                  <IconClose size={12} /> {t("Remove")}
                </button>
              </div>
            </div>
          ) : (
            <div>
              <button
                type="button"
                className="ghost qv-attach-btn"
                onClick={() => fileInput.current?.click()}
              >
                + {t("Attach a screenshot")}
              </button>
            </div>
          )}
        </div>
      </div>
      <div className="qv-actions">
        <span />
        <div className="right">
          <button
            type="button"
            className="primary"
            disabled={sending || message.trim() === ""}
            onClick={() => void send()}
          >
            {sending ? t("Sending...") : t("Send feedback")}
          </button>
        </div>
      </div>
    </div>
  );
}

// ---------------- About ----------------

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    openExternal(href).catch(() => {});
  };
  return (
    <a href={href} onClick={onClick}>
      {children}
    </a>
  );
}

function websiteDomain(): string {
  try {
    return new URL(WEB_BASE).hostname;
  } catch {
    return WEB_BASE;
  }
}

function AboutTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [version, setVersion] = useState("");

  useEffect(() => {
    if (!isDesktop()) return;
    getVersion()
      .then((v) => alive.current && setVersion(v))
      .catch(() => {});
  }, [alive]);

  return (
    <div className="qv-card">
      <h3>{t("About")}</h3>
      <Row label={t("Product")}>Quorvel Desktop</Row>
      <Row label={t("Edition")}>{t("Direct Download Edition")}</Row>
      <Row label={t("Version")}>
        <span className="tabular" data-testid="app-version">
          {version}
        </span>
      </Row>
      <Row label={t("Website")}>
        <ExternalLink href={WEB_BASE}>{websiteDomain()}</ExternalLink>
      </Row>
      <Row label={t("Support")}>
        <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
      </Row>
      <Row label={t("Privacy")}>
        <ExternalLink href={`${WEB_BASE}/privacy.html`}>{t("Privacy Policy")}</ExternalLink>
      </Row>
      <Row label={t("Terms")}>
        <ExternalLink href={`${WEB_BASE}/terms.html`}>{t("Terms of Service")}</ExternalLink>
      </Row>
    </div>
  );
}

// ---------------- Page ----------------

export interface SettingsProps {
  initialTab?: string;
  theme: string;
  onThemeChange: (theme: ThemeChoice) => void;
  onBack: () => void;
  onSignOut: () => void;
}

function knownTab(tab: string | undefined): SettingsTab {
  return TABS.some(([id]) => id === tab) ? (tab as SettingsTab) : "account";
}

export function Settings({ initialTab, theme, onThemeChange, onBack, onSignOut }: SettingsProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>(knownTab(initialTab));
  // The shown tab follows `initialTab` when it changes.
  const [tabFor, setTabFor] = useState(initialTab);
  if (tabFor !== initialTab) {
    setTabFor(initialTab);
    setTab(knownTab(initialTab));
  }

  let content: ReactNode;
  switch (tab) {
    case "account":
      content = <AccountTab onSignOut={onSignOut} />;
      break;
    case "appearance":
      content = <AppearanceTab theme={theme} onThemeChange={onThemeChange} />;
      break;
    case "speech":
      content = <SpeechTab />;
      break;
    case "stealth":
      content = <StealthTab />;
      break;
    case "feedback":
      content = <FeedbackTab />;
      break;
    case "about":
      content = <AboutTab />;
      break;
  }

  return (
    <div className="qv-app-bg">
      <TopBar
        right={
          <button type="button" className="ghost" onClick={onBack}>
            <IconArrowLeft size={14} /> {t("Back")}
          </button>
        }
      />
      <main className="qv-page qv-settings-page">
        <div className="qv-settings">
          <nav className="nav">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={id === tab ? "active" : undefined}
                onClick={() => setTab(id)}
              >
                {t(label)}
              </button>
            ))}
          </nav>
          <section key={tab}>{content}</section>
        </div>
      </main>
    </div>
  );
}

export default Settings;
