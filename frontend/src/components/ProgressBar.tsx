// The download progress bar: bytes downloaded over bytes total, or a sliver
// (5 %) while the total is not known yet.
import type { DownloadProgress } from "../utils/asr";

export function progressPercent(p: Pick<DownloadProgress, "bytes_downloaded" | "bytes_total">): number {
  if (!p.bytes_total) return 5;
  return Math.min(100, Math.max(0, (p.bytes_downloaded / p.bytes_total) * 100));
}

export function ProgressBar({ progress }: { progress: DownloadProgress | null }) {
  if (!progress) return null;
  const percent = progressPercent(progress);
  return (
    <div
      className="qv-progress"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
    >
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

export default ProgressBar;
