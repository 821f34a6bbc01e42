// The overlay's error banner under the status bar, with the microphone
// fallback when the system audio cannot be captured.
export interface ErrorBannerProps {
  error: string;
  micFallback: boolean;
  onUseMic: () => void;
}

export function ErrorBanner({ error, micFallback, onUseMic }: ErrorBannerProps) {
  if (!error) return null;
  return (
    <div className="copilot-error" role="alert">
      <div className="copilot-error-text">{error}</div>
      {micFallback && (
        <button className="copilot-iconbtn active copilot-fallback" onClick={onUseMic}>
          Use microphone instead
        </button>
      )}
    </div>
  );
}
