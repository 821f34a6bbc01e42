// Asks before the on-device speech model is downloaded (session wizard and
// Settings). The close button, the backdrop and Escape cancel. It names the
// microphone only for a session that listens to it (Candidate Mode); the
// model serves system audio in Interviewer Mode too.
import { useEffect } from "react";
import { IconClose } from "./Icons";
import { useI18n } from "../i18n/i18n";
import "../styles/session.css";

export interface ConfirmDownloadDialogProps {
  open: boolean;
  languageLabel: string;
  sizeLabel: string;
  /** The session that asks listens to the microphone; otherwise the dialog speaks of the interview. */
  microphone?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDownloadDialog({
  open,
  languageLabel,
  sizeLabel,
  microphone = false,
  onConfirm,
  onCancel,
}: ConfirmDownloadDialogProps) {
  const { t } = useI18n();

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onCancel();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, onCancel]);

  if (!open) return null;
  return (
    <div className="qv-dialog-backdrop" onClick={onCancel}>
      <div
        className="qv-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t("Download speech model?")}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" className="qv-dialog-close" aria-label={t("Cancel")} onClick={onCancel}>
          <IconClose size={14} />
        </button>
        <h3>{t("Download speech model?")}</h3>
        <p className="muted">
          {microphone
            ? t(
                "To transcribe your microphone on-device faster, Quorvel needs to download the {languageLabel} speech recognition model ({sizeLabel}).",
                { languageLabel, sizeLabel },
              )
            : t(
                "To transcribe the interview on-device faster, Quorvel needs to download the {languageLabel} speech recognition model ({sizeLabel}).",
                { languageLabel, sizeLabel },
              )}
        </p>
        <div className="qv-dialog-actions">
          <button type="button" className="ghost" onClick={onCancel}>
            {t("Cancel")}
          </button>
          <button type="button" className="primary" onClick={onConfirm}>
            {t("Download ({sizeLabel})", { sizeLabel })}
          </button>
        </div>
      </div>
    </div>
  );
}

export default ConfirmDownloadDialog;
