import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { installBridge } from "../test/sessionFakes";
import { CAPTURE_EXCLUSION_KEY, excludeFromCapture } from "../utils/captureExclusion";
import { CaptureNotice, OVERLAY_VISIBLE_NOTICE } from "./CaptureNotice";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__QV_INTERNALS__;
});

it("the overlay's notice follows the recorded answer", async () => {
  installBridge();
  localStorage.setItem(CAPTURE_EXCLUSION_KEY, '{"excluded":true,"reason":""}');
  render(<CaptureNotice />);
  expect(screen.queryByText(OVERLAY_VISIBLE_NOTICE)).toBeNull();
  installBridge({
    set_window_capture_excluded: () => {
      throw "refused";
    },
  });
  await act(async () => {
    await excludeFromCapture("copilot");
  });
  expect(screen.getByText(OVERLAY_VISIBLE_NOTICE).getAttribute("title")).toBe("refused");
});
