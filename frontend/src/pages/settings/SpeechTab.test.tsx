import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ModelStatus } from "../../utils/asr";
import { I18nProvider } from "../../i18n/i18n";
import { SpeechTab } from "./SpeechTab";

function showStatus(model: ModelStatus) {
  window.__QV_INTERNALS__ = {
    label: "main",
    invoke: async (cmd) => (cmd === "asr_status" ? { mode: "auto", capable: true, models: [model] } : null),
  };
  render(
    <I18nProvider>
      <SpeechTab />
    </I18nProvider>,
  );
}

afterEach(() => {
  cleanup();
  delete window.__QV_INTERNALS__;
});

describe("speech tab's model line", () => {
  it.each([
    [true, true, "Installed", false],
    [true, false, "Voice detector missing. Download again to finish.", true],
    [false, true, "Not installed", true],
  ])("model %j, voice model %j: %j, download offered %j", async (downloaded, vad, text, offered) => {
    showStatus({ language: "en", downloaded, bytes: 1, vad_downloaded: vad });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Download/ }) !== null).toBe(offered);
  });
});
