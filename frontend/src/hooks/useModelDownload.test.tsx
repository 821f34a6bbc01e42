import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDownloadDialog } from "../components/ConfirmDownloadDialog";
import { ProgressBar, progressPercent } from "../components/ProgressBar";
import * as asr from "../utils/asr";
import { useModelDownload, type DownloadResult } from "./useModelDownload";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

let emit: (p: asr.DownloadProgress) => void = () => {};
const stop = vi.fn();

function Probe({ onResult }: { onResult: (r: DownloadResult) => void }) {
  const { downloading, progress, download } = useModelDownload();
  return (
    <div>
      <span data-testid="state">{downloading ?? "-"}</span>
      <ProgressBar progress={progress} />
      <button type="button" onClick={() => void download("en").then(onResult)}>
        go
      </button>
    </div>
  );
}

function progress(language: string, done: number, total: number): asr.DownloadProgress {
  return { language, bytes_downloaded: done, bytes_total: total, stage: "downloading", message: null };
}

describe("useModelDownload", () => {
  it.each([
    ["success", () => Promise.resolve(), { ok: true }],
    ["failure", () => Promise.reject("HTTP 404"), { ok: false, error: "HTTP 404" }],
  ] as const)(
    "%s: shows progress of its language only, then stops listening",
    async (_n, outcome, expected) => {
      stop.mockClear();
      vi.spyOn(asr, "onDownloadProgress").mockImplementation(async (h) => {
        emit = h;
        return stop;
      });
      let finish!: () => void;
      vi.spyOn(asr, "downloadModel").mockImplementation(() =>
        new Promise<void>((resolve) => (finish = resolve)).then(outcome),
      );
      const onResult = vi.fn();
      render(<Probe onResult={onResult} />);
      await act(async () => fireEvent.click(screen.getByRole("button")));
      expect(screen.getByTestId("state").textContent).toBe("en");
      act(() => emit(progress("de", 9, 10)));
      expect(screen.queryByRole("progressbar")).toBeNull();
      act(() => emit(progress("en", 1, 4)));
      expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
      await act(async () => finish());
      expect(onResult).toHaveBeenCalledWith(expected);
      expect(stop).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole("progressbar")).toBeNull();
      expect(screen.getByTestId("state").textContent).toBe("-");
    },
  );

  it.each([
    [0, 0, 5],
    [50, 200, 25],
    [300, 200, 100],
  ])("%d of %d bytes is %d %%", (done, total, percent) => {
    expect(progressPercent({ bytes_downloaded: done, bytes_total: total })).toBe(percent);
  });
});

describe("ConfirmDownloadDialog", () => {
  it("closes on Escape only while open", () => {
    const onCancel = vi.fn();
    const { rerender } = render(
      <ConfirmDownloadDialog
        open
        languageLabel="English"
        sizeLabel="≈ 100 MB"
        onConfirm={() => {}}
        onCancel={onCancel}
      />,
    );
    fireEvent.keyDown(document, { key: "Enter" });
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    rerender(
      <ConfirmDownloadDialog
        open={false}
        languageLabel="English"
        sizeLabel="≈ 100 MB"
        onConfirm={() => {}}
        onCancel={onCancel}
      />,
    );
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
