// Settings' speech tab: the on-device models, each installed or offered for
// download behind the confirmation dialog, with the download's progress.
import { useCallback, useEffect, useState } from "react";
import { ConfirmDownloadDialog } from "../../components/ConfirmDownloadDialog";
import { ProgressBar } from "../../components/ProgressBar";
import { useModelDownload } from "../../hooks/useModelDownload";
import * as asr from "../../utils/asr";
import { errorText } from "../../utils/errorText";
import { useI18n } from "../../i18n/i18n";
import { isMac } from "../../utils/platform";
import { modelLangLabel, modelSizeLabel } from "../../i18n/speechLanguages";
import { ErrorBox, useAlive } from "./shared";

type StatusRead = { ok: true; capable: boolean; models: asr.ModelStatus[] } | { ok: false; error: string };

/** The recognition status, or the failure's text. */
async function readStatus(): Promise<StatusRead> {
  try {
    const status = await asr.getStatus();
    return { ok: true, capable: status.capable, models: status.models ?? [] };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export function SpeechTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [capable, setCapable] = useState(true);
  const [models, setModels] = useState<asr.ModelStatus[]>([]);
  const [error, setError] = useState("");
  const [confirmLang, setConfirmLang] = useState<string | null>(null);
  const { downloading, progress, download } = useModelDownload();

  useEffect(() => {
    let current = true;
    readStatus().then((r) => {
      if (!current) return;
      if (r.ok) {
        setCapable(r.capable);
        setModels(r.models);
      } else setError(r.error);
    });
    return () => {
      current = false;
    };
  }, []);

  const startDownload = async (language: string) => {
    setConfirmLang(null);
    setError("");
    const result = await download(language);
    if (!alive.current) return;
    if (!result.ok) {
      setError(result.error);
      return;
    }
    const r = await readStatus();
    if (!alive.current) return;
    if (r.ok) {
      setCapable(r.capable);
      setModels(r.models);
    } else setError(r.error);
  };

  const closeDialog = useCallback(() => setConfirmLang(null), []);

  return (
    <div className="qv-card">
      <h3>{t("Speech recognition")}</h3>
      <ErrorBox text={error} />
      <p className="muted">
        {isMac()
          ? t(
              "On-device models keep audio on your Mac and reduce latency. Cloud is used automatically when an on-device model isn't available.",
            )
          : t(
              "On-device models keep audio on this computer and reduce latency. Cloud is used automatically when an on-device model isn't available.",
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
              {asr.modelReady(m)
                ? t("Installed")
                : m.downloaded
                  ? t("Voice detector missing. Download again to finish.")
                  : t("Not installed")}
            </div>
          </div>
          {asr.modelReady(m) ? (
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
      <ProgressBar progress={progress} />
      <ConfirmDownloadDialog
        open={confirmLang !== null}
        languageLabel={modelLangLabel(confirmLang ?? "en")}
        sizeLabel={modelSizeLabel(confirmLang ?? "en")}
        onConfirm={() => confirmLang && void startDownload(confirmLang)}
        onCancel={closeDialog}
      />
    </div>
  );
}
