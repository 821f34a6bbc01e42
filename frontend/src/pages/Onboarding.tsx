// Sign-in and first-run steps. A user who finished onboarding before (and only
// signed out) sees the sign-in alone. Texts are English in every UI language,
// so the page keeps English's language and direction whatever the interface's
// are. What it says about capture, audio and Google sign-in follows the
// platform it runs on.
import { useState } from "react";
import type { FormEvent } from "react";
import { command, DRAG_REGION_ATTR, open } from "../framework";
import { login, type LoginResponse } from "../backend/api";
import { loadConfig, saveConfig } from "../utils/config";
import { errorText } from "../utils/errorText";
import { STORAGE_WRITE_ERROR } from "../utils/storage";
import { FORGOT_PASSWORD_URL, REGISTER_URL } from "../endpoints";
import { isGoogleConfigured, loginWithGoogle } from "./googleOAuth";
import {
  IconArrowLeft,
  IconArrowUpRight,
  IconEye,
  IconEyeOff,
  IconLock,
  IconMail,
} from "../components/Icons";
import { Stepper } from "../components/Stepper";
import { useCaptureExclusion } from "../utils/captureExclusion";
import { currentPlatform, hasWebAuthSession, type Platform } from "../utils/platform";
import logoUrl from "../assets/logo.svg";

export const STEPS = ["Sign in", "Welcome", "Permissions"] as const;

/** Stores a sign-in answer over the stored record; false when storage refused it. */
export function storeLoginAnswer(answer: LoginResponse, typedEmail = ""): boolean {
  const cfg = loadConfig();
  return saveConfig({
    ...cfg,
    token: answer.access_token,
    refreshToken: answer.refresh_token || "",
    userJson: answer.user ? JSON.stringify(answer.user) : "",
    email: answer.user?.email || typedEmail || cfg.email || "",
  });
}

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path
        fill="#EA4335"
        d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"
      />
      <path
        fill="#4285F4"
        d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"
      />
      <path
        fill="#FBBC05"
        d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"
      />
      <path
        fill="#34A853"
        d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"
      />
    </svg>
  );
}

/** Why the Google button is disabled where the system has no web sign-in session. */
export const GOOGLE_UNAVAILABLE =
  "Google sign-in needs the system's web sign-in session, which this system does not provide. Sign in with your email and password (“Forgot password?” sets one).";

/**
 * What the program does with sound, on every platform: the interview mode
 * chooses the source (system audio for Interviewer Mode, the microphone for
 * Candidate Mode), and on the cloud path the audio itself goes to the backend.
 */
export const AUDIO_USE =
  "Quorvel listens to the interview: in Interviewer Mode to what you hear (the interviewer's voice, from system audio), in Candidate Mode to your microphone. The audio is streamed to Quorvel's servers to be transcribed, unless on-device speech recognition handles it; then only the recognised text is sent. Quorvel never records video.";

function PermissionsText({ platform }: { platform: Platform }) {
  if (platform === "linux") {
    return (
      <>
        <h2 className="qv-card-title">Where the audio comes from</h2>
        <p style={{ color: "var(--fg-muted)" }}>
          {AUDIO_USE} On Linux the audio comes from the sound server (PulseAudio or PipeWire), so there is no
          system prompt to answer.
        </p>
        <ul>
          <li>
            <strong>System audio</strong> — read from the sound server's monitor of your default output, in
            Interviewer Mode.
          </li>
          <li>
            <strong>Microphone</strong> — your default input, in Candidate Mode.
          </li>
        </ul>
        <p style={{ color: "var(--fg-dim)", fontSize: 12 }}>
          You can change the default output and input later in your system's <em>sound settings</em>.
        </p>
      </>
    );
  }
  if (platform === "windows") {
    return (
      <>
        <h2 className="qv-card-title">About the next permission request</h2>
        <p style={{ color: "var(--fg-muted)" }}>
          {AUDIO_USE} System audio needs no permission on Windows; Windows may ask for the Microphone when
          Candidate Mode first uses it.
        </p>
        <ul>
          <li>
            <strong>System audio</strong> — captured from your default output device, in Interviewer Mode.
          </li>
          <li>
            <strong>Microphone</strong> — used in Candidate Mode.
          </li>
        </ul>
        <p style={{ color: "var(--fg-dim)", fontSize: 12 }}>
          You can always change these later in <em>Settings → Privacy &amp; security → Microphone</em>.
        </p>
      </>
    );
  }
  return (
    <>
      <h2 className="qv-card-title">About the next permission request</h2>
      <p style={{ color: "var(--fg-muted)" }}>
        {AUDIO_USE} macOS will now ask you to allow Screen Recording (used only to capture system audio) and,
        later, the Microphone.
      </p>
      <ul>
        <li>
          <strong>Screen Recording</strong> — required to capture system audio on macOS.
        </li>
        <li>
          <strong>Microphone</strong> — used in Candidate Mode, and in Interviewer Mode when you choose it
          instead of system audio.
        </li>
      </ul>
      <p style={{ color: "var(--fg-dim)", fontSize: 12 }}>
        You can always change these later in <em>System Settings → Privacy &amp; Security</em>.
      </p>
    </>
  );
}

export function Onboarding({ onDone, notice = "" }: { onDone: () => void; notice?: string }) {
  const [reauthOnly] = useState(() => loadConfig().onboarded);
  const [step, setStep] = useState(0);
  const [email, setEmail] = useState(() => loadConfig().email || "");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [permissionBusy, setPermissionBusy] = useState(false);
  const [error, setError] = useState(notice);
  const anyBusy = busy || googleBusy;
  const platform = currentPlatform();
  const googleUsable = hasWebAuthSession(platform);
  const capture = useCaptureExclusion();

  const finish = () => {
    saveConfig({ ...loadConfig(), onboarded: true });
    onDone();
  };

  const signedIn = () => {
    if (reauthOnly) finish();
    else setStep(1);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || googleBusy) return;
    setError("");
    const trimmed = email.trim();
    if (!trimmed || !password) {
      setError("Please enter your email and password.");
      return;
    }
    setBusy(true);
    try {
      const answer = await login(trimmed, password);
      if (!storeLoginAnswer(answer, trimmed)) throw new Error(STORAGE_WRITE_ERROR);
      signedIn();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const google = async () => {
    if (busy || googleBusy) return;
    setError("");
    setGoogleBusy(true);
    try {
      const answer = await loginWithGoogle();
      if (!storeLoginAnswer(answer)) throw new Error(STORAGE_WRITE_ERROR);
      signedIn();
    } catch (err) {
      const text = errorText(err);
      if (!/cancelled|canceled/i.test(text)) setError(text);
    } finally {
      setGoogleBusy(false);
    }
  };

  const openLink = (url: string) => {
    open(url).catch((err: unknown) => setError(errorText(err)));
  };

  const grantPermissions = async () => {
    if (permissionBusy) return;
    setPermissionBusy(true);
    // Starting a system-audio capture makes the system ask for its permission.
    await command("start_audio_capture", { source: "system" }).catch(() => {});
    await command("stop_audio_capture").catch(() => {});
    setPermissionBusy(false);
    finish();
  };

  return (
    <div className="qv-app-bg" lang="en" dir="ltr">
      {step > 0 && (
        <header className="qv-topbar" {...{ [DRAG_REGION_ATTR]: "" }}>
          <span className="brand">Quorvel</span>
          <span style={{ color: "var(--fg-muted)" }}>
            {step + 1} / {STEPS.length}
          </span>
        </header>
      )}
      <div className="qv-page" style={{ maxWidth: 560, width: "100%", margin: "0 auto" }}>
        {step === 0 && (
          <div className="qv-signin-wrap">
            <div className="qv-signin">
              <div className="qv-signin-brand">
                <img className="qv-signin-logo" src={logoUrl} alt="Quorvel" draggable={false} />
                <h1>Welcome to Quorvel</h1>
                <p>Your stealth interview copilot. Sign in to continue.</p>
              </div>
              <div className="qv-signin-card qv-card">
                <form className="qv-input-group" autoComplete="on" onSubmit={(e) => void submit(e)}>
                  <div className="qv-input-wrap">
                    <IconMail className="lead-icon" />
                    <input
                      type="email"
                      placeholder="Email"
                      aria-label="Email"
                      autoComplete="email"
                      value={email}
                      disabled={anyBusy}
                      onChange={(e) => setEmail(e.target.value)}
                    />
                  </div>
                  <div className="qv-input-wrap has-trail">
                    <IconLock className="lead-icon" />
                    <input
                      type={showPassword ? "text" : "password"}
                      placeholder="Password"
                      aria-label="Password"
                      autoComplete="current-password"
                      value={password}
                      disabled={anyBusy}
                      onChange={(e) => setPassword(e.target.value)}
                    />
                    <button
                      type="button"
                      className="trail-btn ghost"
                      aria-label={showPassword ? "Hide password" : "Show password"}
                      title={showPassword ? "Hide password" : "Show password"}
                      disabled={anyBusy}
                      onClick={() => setShowPassword((v) => !v)}
                    >
                      {showPassword ? <IconEyeOff size={15} /> : <IconEye size={15} />}
                    </button>
                  </div>
                  <button type="submit" className="primary" disabled={anyBusy}>
                    {busy ? "Signing in…" : "Sign in"}
                  </button>
                  <div className="qv-signin-forgot">
                    <button
                      type="button"
                      className="qv-link-btn"
                      disabled={anyBusy}
                      onClick={() => openLink(FORGOT_PASSWORD_URL)}
                    >
                      Forgot password?
                    </button>
                  </div>
                </form>
                {isGoogleConfigured && (
                  <>
                    <div className="qv-divider">or</div>
                    {googleUsable ? (
                      // The system's sign-in session cannot be cancelled from
                      // here, so the button waits rather than offering to.
                      <button
                        type="button"
                        className="gbtn"
                        disabled={anyBusy}
                        title="Sign in with your Google account"
                        onClick={() => void google()}
                      >
                        <GoogleMark />
                        {googleBusy ? "Waiting for Google…" : "Continue with Google"}
                      </button>
                    ) : (
                      <>
                        <button
                          type="button"
                          className="gbtn"
                          disabled
                          aria-describedby="qv-google-unavailable"
                          title={GOOGLE_UNAVAILABLE}
                        >
                          <GoogleMark />
                          Continue with Google
                        </button>
                        <p id="qv-google-unavailable" className="qv-signin-note">
                          {GOOGLE_UNAVAILABLE}
                        </p>
                      </>
                    )}
                  </>
                )}
                {error && (
                  <div className="qv-toast error" role="alert">
                    {error}
                  </div>
                )}
              </div>
              <div className="qv-signin-footer">
                <span>Don't have an account?</span>
                <button
                  type="button"
                  className="qv-link-btn accent"
                  title="Opens the Quorvel website's register page in your browser"
                  disabled={anyBusy}
                  onClick={() => openLink(REGISTER_URL)}
                >
                  Create an account
                  <IconArrowUpRight size={12} />
                </button>
              </div>
            </div>
          </div>
        )}
        {step > 0 && <Stepper labels={STEPS} current={step} />}
        {step === 1 && (
          <div className="qv-card">
            <h2 className="qv-card-title">Never blank out in an interview again.</h2>
            {capture.visible ? (
              <p style={{ color: "var(--fg-muted)" }}>
                Quorvel listens to your interviewer in real time and shows AI-suggested answers in a small
                window that stays on top. On this system that window is visible to screen sharing and
                recording.
              </p>
            ) : (
              <p style={{ color: "var(--fg-muted)" }}>
                Quorvel listens to your interviewer in real time and shows AI-suggested answers in a stealth
                window that's invisible to screen sharing and recording.
              </p>
            )}
            <ul style={{ color: "var(--fg-muted)" }}>
              {capture.visible ? (
                <li>
                  Visible to Zoom / Meet / OBS screen capture on this system: share a window, not your whole
                  screen
                </li>
              ) : (
                <li>Hidden from Zoom / Meet / OBS screen capture</li>
              )}
              <li>
                On-device speech recognition for English, which keeps the audio on{" "}
                {platform === "macos" ? "your Mac" : "this computer"}
              </li>
              <li>Tailored to your resume and the job description</li>
            </ul>
            <div className="qv-actions">
              <button type="button" className="ghost" onClick={() => setStep(0)}>
                <IconArrowLeft size={14} />
                Back
              </button>
              <button type="button" className="primary" onClick={() => setStep(2)}>
                Get started
              </button>
            </div>
          </div>
        )}
        {step === 2 && (
          <div className="qv-card">
            <PermissionsText platform={platform} />
            <div className="qv-actions">
              <span />
              <button
                type="button"
                className="primary"
                disabled={permissionBusy}
                onClick={() => void grantPermissions()}
              >
                {permissionBusy ? "Continuing…" : "Continue"}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export default Onboarding;
