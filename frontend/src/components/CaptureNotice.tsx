// The overlay's notice that screen sharing and recording can see it: shown
// when the native side could not keep the overlay out of screen capture, or
// on a platform that cannot (Linux). Like the rest of the overlay it is
// English in every interface language.
import { useCaptureExclusion } from "../utils/captureExclusion";

export const OVERLAY_VISIBLE_NOTICE = "Visible to screen sharing and recording on this system";

export function CaptureNotice() {
  const capture = useCaptureExclusion();
  if (!capture.visible) return null;
  return (
    <div className="copilot-capture-notice" role="status" title={capture.reason || undefined}>
      {OVERLAY_VISIBLE_NOTICE}
    </div>
  );
}

export default CaptureNotice;
