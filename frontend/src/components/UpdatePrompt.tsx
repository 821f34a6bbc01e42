// Modal offer of a newer release, shown once per load of the main window.
// "Download" opens the installer's address in the system browser; "Later",
// the close button and the backdrop dismiss the version for 24 hours. Its
// texts are English, so it keeps English's direction in any interface
// language.
import { useEffect, useState } from "react";
import { open } from "../framework";
import { checkForDesktopUpdate, dismissDesktopUpdate, type UpdateOffer } from "./updateCheck";
import { IconArrowUpRight, IconClose, IconRefresh } from "./Icons";

const CHECK_DELAY_MS = 1500;

export function UpdatePrompt({ enabled = true }: { enabled?: boolean }) {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [opening, setOpening] = useState(false);

  useEffect(() => {
    if (!enabled) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      void checkForDesktopUpdate(controller.signal).then((result) => {
        if (!controller.signal.aborted) setOffer(result);
      });
    }, CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [enabled]);

  if (!enabled || !offer) return null;

  const dismiss = () => {
    dismissDesktopUpdate(offer.version);
    setOffer(null);
  };

  const download = async () => {
    setOpening(true);
    try {
      await open(offer.downloadUrl);
    } catch {
      setOpening(false);
      return;
    }
    setOpening(false);
    dismiss();
  };

  return (
    <div className="qv-modal-backdrop" lang="en" dir="ltr" onClick={dismiss}>
      <div
        className="qv-update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="qv-update-title"
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" className="qv-modal-close" aria-label="Close" onClick={dismiss}>
          <IconClose size={16} />
        </button>
        <div className="qv-update-icon" aria-hidden="true">
          <IconRefresh size={22} />
        </div>
        <div className="qv-update-copy">
          <div className="qv-update-kicker">New version available</div>
          <h2 id="qv-update-title">Quorvel {offer.version}</h2>
          <p>
            You are using {offer.currentVersion}. Download the latest standalone installer to get the newest
            fixes and improvements.
          </p>
          {offer.notes && <div className="qv-update-notes">{offer.notes}</div>}
        </div>
        <div className="qv-update-actions">
          <button type="button" className="ghost" disabled={opening} onClick={dismiss}>
            Later
          </button>
          <button type="button" className="primary" disabled={opening} onClick={() => void download()}>
            <IconArrowUpRight size={16} />
            Download
          </button>
        </div>
      </div>
    </div>
  );
}

export default UpdatePrompt;
