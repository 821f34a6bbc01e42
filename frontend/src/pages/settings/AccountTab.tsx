// Settings' account tab: the signed-in e-mail, account deletion behind a typed
// confirmation, and sign-out.
import { useEffect, useState } from "react";
import { deleteAccount, getMe } from "../../backend/api";
import { loadConfig } from "../../utils/config";
import { errorText } from "../../utils/errorText";
import { useI18n } from "../../i18n/i18n";
import { ErrorBox, Row, useAlive } from "./shared";

export const DELETE_CONFIRMATION = "DELETE";

export function AccountTab({ onSignOut }: { onSignOut: () => void }) {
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
