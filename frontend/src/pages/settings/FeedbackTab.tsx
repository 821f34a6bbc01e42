// Settings' feedback tab: a message, its category and an optional screenshot,
// then a thank-you view.
import { useRef, useState, type ChangeEvent } from "react";
import { IconClose } from "../../components/Icons";
import { submitFeedback } from "../../backend/api";
import { loadConfig } from "../../utils/config";
import { errorText } from "../../utils/errorText";
import { useI18n, type TranslationKey } from "../../i18n/i18n";
import { ErrorBox, useAlive } from "./shared";

export const FEEDBACK_CATEGORIES: ReadonlyArray<readonly [string, TranslationKey]> = [
  ["general", "General"],
  ["bug", "Bug report"],
  ["idea", "Feature idea"],
  ["billing", "Billing"],
];
export const MAX_MESSAGE_CHARS = 5000;
export const MAX_IMAGE_BYTES = 3 * 1024 * 1024;
export const ALLOWED_IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"];

export function FeedbackTab() {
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
