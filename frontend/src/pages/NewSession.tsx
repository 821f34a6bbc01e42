// The three-step session wizard: collects the interview's details, creates
// the interview on the backend, stores what the overlay reads at its start,
// offers the on-device English model when it may be used, and opens the
// copilot overlay, asking for it to be hidden from screen capture and
// recording whether that worked for the pages that tell the user.
import { useState, type ChangeEvent } from "react";
import { command, getAllWindows } from "../framework";
import { ConfirmDownloadDialog } from "../components/ConfirmDownloadDialog";
import { IconArrowLeft, IconArrowRight } from "../components/Icons";
import { ProgressBar } from "../components/ProgressBar";
import { Stepper } from "../components/Stepper";
import { TopBar } from "../components/TopBar";
import { useModelDownload } from "../hooks/useModelDownload";
import { createInterview, uploadResume } from "../backend/api";
import * as asr from "../utils/asr";
import { excludeFromCapture } from "../utils/captureExclusion";
import { loadConfig, saveConfig } from "../utils/config";
import { errorText } from "../utils/errorText";
import { useI18n, type TranslationKey } from "../i18n/i18n";
import {
  ASR_LANGUAGE_LABELS,
  MODEL_LANG_LABEL,
  MODEL_SIZE_LABEL,
  normalizeAsrLanguage,
  normalizeLangKey,
} from "../i18n/speechLanguages";
import { STORAGE_WRITE_ERROR } from "../utils/storage";
import { INTERVIEW_TYPE_CANDIDATE, INTERVIEW_TYPE_INTERVIEWER, toBackendInterviewType } from "../backend/ws";
import "../styles/session.css";

export const STEPS_CANDIDATE: readonly TranslationKey[] = ["Job", "Resume", "Ready"];
export const STEPS_INTERVIEWER: readonly TranslationKey[] = ["Setup", "Candidate", "Ready"];

const MAX_RESUME_BYTES = 5 * 1024 * 1024;
const RESUME_ACCEPT =
  ".txt,.md,.markdown,.pdf,.docx,text/plain,text/markdown,application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document";

type ResumeKind = "text" | "markdown" | "pdf" | "docx";

function resumeKind(fileName: string): ResumeKind | null {
  const name = fileName.toLowerCase();
  if (name.endsWith(".txt")) return "text";
  if (name.endsWith(".md") || name.endsWith(".markdown")) return "markdown";
  if (name.endsWith(".pdf")) return "pdf";
  if (name.endsWith(".docx")) return "docx";
  return null;
}

/** The job description sent for an interviewer-mode session: who, where, what, then the résumé. */
export function interviewerJobDescription(
  candidateName: string,
  company: string,
  jobTitle: string,
  resumeText: string,
): string {
  const header = [
    candidateName && `Candidate name: ${candidateName}`,
    company && `Company: ${company}`,
    jobTitle && `Job title: ${jobTitle}`,
  ]
    .filter(Boolean)
    .join("\n");
  const resume = resumeText ? `Resume:\n${resumeText}` : "";
  return [header, resume].filter(Boolean).join("\n\n");
}

export interface NewSessionProps {
  initialMode?: number;
  onCancel: () => void;
  onSessionReady: () => void;
}

function initialFields() {
  const cfg = loadConfig();
  const language = normalizeAsrLanguage(cfg.language);
  if (language !== cfg.language) saveConfig({ ...cfg, language });
  return {
    company: cfg.company,
    candidateName: cfg.candidateName,
    jobTitle: cfg.jobTitle,
    jobDescription: cfg.jobDescription,
    language,
    resumeText: cfg.rememberResume ? cfg.resumeText : "",
    resumeName: cfg.rememberResume ? cfg.resumeName : "",
    rememberResume: cfg.rememberResume,
  };
}

export function NewSession({ initialMode, onCancel, onSessionReady }: NewSessionProps) {
  const { t } = useI18n();
  const [init] = useState(initialFields);
  const mode =
    initialMode === INTERVIEW_TYPE_INTERVIEWER ? INTERVIEW_TYPE_INTERVIEWER : INTERVIEW_TYPE_CANDIDATE;
  const interviewer = mode === INTERVIEW_TYPE_INTERVIEWER;
  const steps = interviewer ? STEPS_INTERVIEWER : STEPS_CANDIDATE;

  const [step, setStep] = useState(1);
  const [company, setCompany] = useState(init.company);
  const [candidateName, setCandidateName] = useState(init.candidateName);
  const [jobTitle, setJobTitle] = useState(init.jobTitle);
  const [jobDescription, setJobDescription] = useState(init.jobDescription);
  const [language, setLanguage] = useState(init.language);
  const [resumeText, setResumeText] = useState(init.resumeText);
  const [resumeName, setResumeName] = useState(init.resumeName);
  const [rememberResume, setRememberResume] = useState(init.rememberResume);

  const [uploading, setUploading] = useState(false);
  const [fileError, setFileError] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [stage, setStage] = useState<TranslationKey | "">("");
  const [dialogOpen, setDialogOpen] = useState(false);
  // A failed model download keeps the wizard open on its error until the
  // user chooses to go on without the model.
  const [downloadFailed, setDownloadFailed] = useState(false);
  const { progress, download } = useModelDownload();

  const canContinue = step !== 1 || jobTitle.trim() !== "";

  /** Translated label of a speech language; the selection list keeps "English" untranslated. */
  const languageLabel = (code: string, inList = false) => {
    const entry = ASR_LANGUAGE_LABELS.find(([c]) => c === code);
    if (!entry) return code;
    return inList && code === "en" ? "English" : t(entry[1]);
  };

  const onResumeFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.target;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    setFileError("");
    const kind = resumeKind(file.name);
    if (!kind) {
      setFileError("Unsupported file format. Only .txt, .md, .pdf and .docx are allowed.");
      return;
    }
    if (file.size > MAX_RESUME_BYTES) {
      setFileError("File too large. Maximum size is 5MB.");
      return;
    }
    setUploading(true);
    try {
      if (kind === "text" || kind === "markdown") {
        const text = await file.text();
        setResumeName(file.name);
        setResumeText(text);
        return;
      }
      const token = loadConfig().token;
      if (!token) {
        setFileError("You must be signed in to upload PDF or DOCX resumes.");
        return;
      }
      const uploaded = await uploadResume(token, file);
      setResumeName(uploaded?.filename || file.name);
      setResumeText(uploaded?.resume_text || "");
    } catch (err) {
      setFileError(errorText(err) || "Failed to upload resume.");
    } finally {
      setUploading(false);
    }
  };

  const continueFromResume = () => {
    if (resumeText.trim() === "") {
      setResumeText("");
      setResumeName("");
      setRememberResume(false);
    }
    setStep(3);
  };

  const openOverlay = async () => {
    setStage("Opening Copilot window...");
    try {
      const windows = await getAllWindows();
      const overlay = windows.find((w) => w.label === "copilot");
      if (overlay) {
        await overlay.show();
        await overlay.setFocus();
      } else {
        await command("open_copilot_window");
      }
      // A failure leaves the overlay usable but visible to screen capture;
      // the answer is recorded for the overlay and the Stealth tab to show.
      await excludeFromCapture("copilot");
      onSessionReady();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      setStage("");
    }
  };

  const startInterview = async () => {
    setBusy(true);
    setError("");
    const stored = loadConfig();
    const storedJd = interviewer ? "" : jobDescription;
    const saved = saveConfig({
      ...stored,
      interviewType: mode,
      company,
      candidateName,
      jobTitle,
      jobDescription: storedJd,
      language,
      rememberResume,
      resumeText,
      resumeName,
    });
    if (!saved) {
      setError(STORAGE_WRITE_ERROR);
      setBusy(false);
      return;
    }
    if (!stored.token) {
      setError("Not signed in. Please restart and sign in.");
      setBusy(false);
      return;
    }
    try {
      setStage("Creating session...");
      const created = await createInterview(stored.token, {
        job_title: jobTitle,
        job_description: interviewer
          ? interviewerJobDescription(candidateName, company, jobTitle, resumeText)
          : jobDescription,
        interview_type: toBackendInterviewType(mode),
        language: normalizeAsrLanguage(language),
      });
      if (!saveConfig({ ...loadConfig(), interviewId: String(created.id), jobDescription: storedJd }))
        throw new Error(STORAGE_WRITE_ERROR);
      if (normalizeLangKey(language) === "en" && asr.getMode() !== "cloud") {
        setStage("Checking on-device speech model...");
        const status = await asr.getStatus();
        const model = status.models?.find((m) => m.language === "en");
        if (status.capable && model && !asr.modelReady(model)) {
          setStage("");
          setDialogOpen(true);
          return;
        }
      }
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
      setStage("");
      return;
    }
    await openOverlay();
  };

  const confirmDownload = async () => {
    setDialogOpen(false);
    setStage("Downloading speech model...");
    const result = await download("en");
    if (!result.ok) {
      // Stay here so the failure is read before the overlay takes over; the
      // user goes on (recognition then runs in the cloud) with "Continue".
      setError(`Model download failed: ${result.error}.`);
      setStage("");
      setBusy(false);
      setDownloadFailed(true);
      return;
    }
    await openOverlay();
  };

  const continueWithoutModel = () => {
    setDownloadFailed(false);
    setError("");
    setBusy(true);
    void openOverlay();
  };

  const cancelDownload = () => {
    setDialogOpen(false);
    setBusy(false);
    setStage("");
  };

  const stepper = <Stepper labels={steps.map((label) => t(label))} current={step - 1} />;

  const languageField = (
    <label className="qv-field" style={{ maxWidth: 320 }}>
      <span className="qv-field-label">{t("Speech language")}</span>
      <select value={language} onChange={(e) => setLanguage(e.target.value)}>
        {ASR_LANGUAGE_LABELS.map(([code]) => (
          <option key={code} value={code}>
            {languageLabel(code, true)}
          </option>
        ))}
      </select>
    </label>
  );

  const companyField = (
    <label className="qv-field">
      <span className="qv-field-label">{t("Company (optional)")}</span>
      <input value={company} placeholder="Google" onChange={(e) => setCompany(e.target.value)} />
    </label>
  );

  const titleField = (
    <label className="qv-field">
      <span className="qv-field-label">{t(interviewer ? "Target role *" : "Job title *")}</span>
      <input
        value={jobTitle}
        placeholder="Senior Backend Engineer"
        autoFocus
        onChange={(e) => setJobTitle(e.target.value)}
      />
    </label>
  );

  const step1 = (
    <div className="qv-card">
      <h2 className="qv-card-title">{t(interviewer ? "Interview setup" : "About the role")}</h2>
      <p className="muted">
        {t(
          interviewer
            ? "Set the target role, company, and speech language for this interviewer session."
            : "Used to tailor AI suggestions. Job description is optional but improves quality.",
        )}
      </p>
      <div className="qv-col">
        {interviewer ? (
          <>
            {titleField}
            {companyField}
          </>
        ) : (
          <>
            {companyField}
            {titleField}
            <label className="qv-field">
              <span className="qv-field-label">
                {t("Job description (paste from LinkedIn / careers page)")}
              </span>
              <textarea
                rows={6}
                value={jobDescription}
                placeholder={t("Paste the JD here...")}
                onChange={(e) => setJobDescription(e.target.value)}
              />
            </label>
          </>
        )}
        {languageField}
      </div>
      <div className="qv-actions">
        <span />
        <div className="right">
          <button type="button" className="primary" disabled={!canContinue} onClick={() => setStep(2)}>
            {t("Continue")} <IconArrowRight size={14} />
          </button>
        </div>
      </div>
    </div>
  );

  const resumeHint = uploading
    ? t("Uploading...")
    : resumeName
      ? t("Loaded: {name} ({count} chars)", { name: resumeName, count: resumeText.length })
      : "";

  const step2 = (
    <div className="qv-card">
      <h2 className="qv-card-title">{t(interviewer ? "Candidate profile" : "Your resume or CV")}</h2>
      <p className="muted">
        {t(
          interviewer
            ? "Add the candidate's name and, optionally, a resume so the AI can answer with realistic, specific experience."
            : "Optional but recommended - lets the AI cite your real experience.",
        )}
      </p>
      <div className="qv-col">
        {interviewer && (
          <label className="qv-field">
            <span className="qv-field-label">{t("Candidate name (optional)")}</span>
            <input
              value={candidateName}
              placeholder="Alex"
              autoFocus
              onChange={(e) => setCandidateName(e.target.value)}
            />
          </label>
        )}
        <label className="qv-field">
          <span className="qv-field-label">{t("Upload (.txt / .md / .pdf / .docx)")}</span>
          <input
            type="file"
            accept={RESUME_ACCEPT}
            disabled={uploading}
            onChange={(e) => void onResumeFile(e)}
          />
          {resumeHint && <span className="hint">{resumeHint}</span>}
          {fileError && (
            <span className="hint qv-file-error" role="alert" dir="auto">
              {fileError}
            </span>
          )}
        </label>
        <label className="qv-field">
          <span className="qv-field-label">{t("...or paste resume text")}</span>
          <textarea
            rows={8}
            value={resumeText}
            placeholder={t("Paste resume text...")}
            onChange={(e) => setResumeText(e.target.value)}
          />
        </label>
        <label className="qv-check muted" style={{ fontSize: 12 }}>
          <input
            type="checkbox"
            checked={rememberResume}
            onChange={(e) => setRememberResume(e.target.checked)}
          />{" "}
          {t("Remember this resume for next time")}
        </label>
      </div>
      <div className="qv-actions">
        <button type="button" className="ghost" onClick={() => setStep(1)}>
          <IconArrowLeft size={14} /> {t("Back")}
        </button>
        <div className="right">
          <button type="button" className="primary" onClick={continueFromResume}>
            {t("Continue")} <IconArrowRight size={14} />
          </button>
        </div>
      </div>
    </div>
  );

  const summaryRows: [TranslationKey, string][] = [
    ["Mode", t(interviewer ? "Interviewer mode" : "Candidate mode")],
  ];
  if (interviewer && candidateName) summaryRows.push(["Candidate", candidateName]);
  summaryRows.push([interviewer ? "Target role" : "Role", company ? `${jobTitle} · ${company}` : jobTitle]);
  summaryRows.push(["Language", languageLabel(language)]);
  if (!interviewer) summaryRows.push(["JD", jobDescription ? `${jobDescription.length} chars` : "—"]);
  summaryRows.push(["Resume", resumeName || (resumeText ? `${resumeText.length} chars` : "—")]);

  const step3 = (
    <div className="qv-card">
      <h2 className="qv-card-title">{t("Ready to go")}</h2>
      <div className="qv-col qv-summary">
        {summaryRows.map(([label, value]) => (
          <div className="qv-summary-row" key={label}>
            <span className="label">{t(label)}</span>
            <span className="value">{value}</span>
          </div>
        ))}
      </div>
      {error ? (
        // Errors are English (this page's own and the backend's): their
        // direction comes from their text, not from the interface language.
        <div className="qv-toast error" role="alert" dir="auto">
          {error}
        </div>
      ) : stage ? (
        <div className="qv-toast info" role="status">
          {t(stage)}
        </div>
      ) : null}
      <ProgressBar progress={progress} />
      <div className="qv-actions">
        <button
          type="button"
          className="ghost"
          disabled={busy}
          onClick={() => {
            setDownloadFailed(false);
            setStep(2);
          }}
        >
          <IconArrowLeft size={14} /> {t("Back")}
        </button>
        <div className="right">
          {downloadFailed ? (
            <button type="button" className="primary" onClick={continueWithoutModel}>
              {t("Continue")} <IconArrowRight size={14} />
            </button>
          ) : (
            <button type="button" className="primary" disabled={busy} onClick={() => void startInterview()}>
              {busy ? t("Starting...") : t("Start interview button")}
            </button>
          )}
        </div>
      </div>
    </div>
  );

  return (
    <div className="qv-app-bg">
      <TopBar
        right={
          <button type="button" className="ghost" onClick={onCancel}>
            {t("Cancel")}
          </button>
        }
      />
      <main className="qv-page qv-new-session-page">
        <div className="qv-new-session-panel">
          {stepper}
          {step === 1 ? step1 : step === 2 ? step2 : step3}
        </div>
      </main>
      <ConfirmDownloadDialog
        open={dialogOpen}
        languageLabel={MODEL_LANG_LABEL.en}
        sizeLabel={MODEL_SIZE_LABEL.en}
        microphone={!interviewer}
        onConfirm={() => void confirmDownload()}
        onCancel={cancelDownload}
      />
    </div>
  );
}

export default NewSession;
