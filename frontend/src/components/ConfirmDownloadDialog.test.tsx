import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n/i18n";
import { ConfirmDownloadDialog } from "./ConfirmDownloadDialog";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("ConfirmDownloadDialog", () => {
  it.each([
    // Candidate Mode listens to the microphone; Interviewer Mode and Settings
    // serve system audio too, so they speak of the interview.
    [
      "en",
      true,
      "To transcribe your microphone on-device faster, Quorvel needs to download the English speech recognition model (≈ 100 MB).",
    ],
    [
      "en",
      false,
      "To transcribe the interview on-device faster, Quorvel needs to download the English speech recognition model (≈ 100 MB).",
    ],
    [
      "de",
      false,
      "Um das Interview schneller auf dem Gerät zu transkribieren, muss Quorvel das Spracherkennungsmodell für English herunterladen (≈ 100 MB).",
    ],
  ])("in %s, microphone %s, says %j", (lang, microphone, text) => {
    localStorage.setItem("qv.uiLanguage", lang);
    render(
      <I18nProvider>
        <ConfirmDownloadDialog
          open
          languageLabel="English"
          sizeLabel="≈ 100 MB"
          microphone={microphone}
          onConfirm={() => {}}
          onCancel={() => {}}
        />
      </I18nProvider>,
    );
    expect(screen.getByRole("dialog").querySelector("p")!.textContent).toBe(text);
  });
});
