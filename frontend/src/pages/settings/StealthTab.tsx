// Settings' stealth tab: what screen sharing and recording can see of the
// overlay on this machine. Where the overlay is kept out of capture it says
// so; where that failed or cannot work (Linux) it says plainly that the
// overlay is visible, with the native side's reason when there is one.
import { useCaptureExclusion } from "../../utils/captureExclusion";
import { useI18n } from "../../i18n/i18n";
import { shortcut } from "../../utils/platform";

export function StealthTab() {
  const { t } = useI18n();
  const capture = useCaptureExclusion();
  const hideTip = (
    <li>
      {t("Tip: press")} <kbd dir="ltr">{shortcut("H")}</kbd>{" "}
      {t("to hide the window instantly (works any time it has focus).")}
    </li>
  );

  if (capture.visible) {
    return (
      <div className="qv-card" data-capture="visible">
        <h3>{t("Stealth")}</h3>
        <div className="qv-toast warn" role="status">
          {t(
            "The Copilot window is visible to screen sharing and recording on this system: it cannot keep a window out of screen capture.",
          )}
          {capture.reason && (
            <div className="qv-capture-reason" lang="en" dir="ltr">
              {capture.reason}
            </div>
          )}
        </div>
        <ul className="muted">
          <li>{t("Visible to Zoom, Google Meet, Microsoft Teams screen share")}</li>
          <li>{t("Visible to OBS and screenshot tools")}</li>
          <li>{t("Share a single window instead of your whole screen to keep it out of view.")}</li>
          <li>{t("Always-on-top so it stays in your peripheral vision")}</li>
          {hideTip}
        </ul>
      </div>
    );
  }

  return (
    <div className="qv-card" data-capture="excluded">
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
        {hideTip}
      </ul>
    </div>
  );
}
