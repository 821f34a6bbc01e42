// The overlay through a long, fast answer from the development backend, at
// the usual overlay size and at its 320 × 240 minimum: the list follows
// until the user scrolls, and links in answers leave through the shell. The
// faked bridge starts the audio capture after 200 ms, as a real machine does.
import { expect, test, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { createInterview, invokedCommands, seedStorage, signIn } from "./sessionFixtures";

type Fake = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
};

const CAPTURE_START_MS = 200;

async function startOverlay(page: Page, request: Parameters<typeof signIn>[0]) {
  const token = await signIn(request);
  const interviewId = await createInterview(request, token, 2);
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": token,
    "qv.interviewId": interviewId,
    "qv.language": "en",
    "qv.interviewType": "0",
    "qv.jobTitle": "Backend Engineer",
  });
  await page.goto("/");
  await page.evaluate((delay) => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    fake.handlers["asr_select_path"] = () => "local";
    fake.handlers["start_audio_capture"] = () => new Promise((r) => setTimeout(() => r(null), delay));
    // Notes whether the jump button ever showed.
    new MutationObserver(() => {
      if (document.querySelector(".copilot-jump")) document.body.dataset.jumpSeen = "1";
    }).observe(document.body, { childList: true, subtree: true });
  }, CAPTURE_START_MS);
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
}

/** Asks the backend, as a recognised question, for an answer in `n` chunks 15 ms apart. */
async function askLongAnswer(page: Page, n: number) {
  await page.evaluate(
    (text) => (window as unknown as { __fake: Fake }).__fake.emit("asr-transcript", { language: "en", text }),
    `/stream ${n}`,
  );
}

const distanceToBottom = (page: Page) =>
  page.locator(".copilot-list").evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);

for (const [width, height, slowdown] of [
  [600, 700, 1],
  [320, 240, 1],
  [320, 240, 4],
] as const) {
  const load = slowdown > 1 ? `, main thread slowed ${slowdown}×` : "";
  test(`the list follows 150 fast chunks to the end at ${width} × ${height}${load}`, async ({
    page,
    request,
  }) => {
    await page.setViewportSize({ width, height });
    if (slowdown > 1) {
      // Chunks then arrive faster than the page can draw them.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
    }
    await startOverlay(page, request);
    await askLongAnswer(page, 150);
    const answer = page.locator(".copilot-msg.is-a").last();
    await expect(answer).toContainText("Point 149:");
    await expect(answer.locator(".copilot-cursor")).toHaveCount(0);
    expect(await distanceToBottom(page)).toBe(0);
    await expect(page.getByTitle("Jump to latest")).toHaveCount(0);
    expect(await page.evaluate(() => document.body.dataset.jumpSeen)).toBeUndefined();
  });
}

test("scrolling up stops the following; the jump button and a new conversation resume it", async ({
  page,
  request,
}) => {
  await page.setViewportSize({ width: 600, height: 700 });
  await startOverlay(page, request);
  await askLongAnswer(page, 150);
  const answer = page.locator(".copilot-msg.is-a").last();
  await expect(answer).toContainText("Point 40:");
  await page.locator(".copilot-list").hover();
  await page.mouse.wheel(0, -400);
  await expect(page.getByTitle("Jump to latest")).toBeVisible();
  await expect(answer.locator(".copilot-cursor")).toHaveCount(0);
  expect(await distanceToBottom(page)).toBeGreaterThan(300);

  await page.getByTitle("Jump to latest").click();
  await expect(page.getByTitle("Jump to latest")).toHaveCount(0);
  expect(await distanceToBottom(page)).toBe(0);

  // Leave the bottom again, then Pause and Start: the new conversation follows.
  await page.mouse.wheel(0, -400);
  await expect(page.getByTitle("Jump to latest")).toBeVisible();
  await page.getByTitle("Pause").click();
  await page.getByTitle("Start").click();
  await expect(page.getByTitle("Jump to latest")).toHaveCount(0);
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  await askLongAnswer(page, 150);
  await expect(page.locator(".copilot-msg.is-a").last()).toContainText("Point 149:");
  await expect(page.locator(".copilot-msg.is-a .copilot-cursor")).toHaveCount(0);
  expect(await distanceToBottom(page)).toBe(0);
});

test("a link in an answer opens in the system browser, not in the overlay", async ({ page, request }) => {
  await startOverlay(page, request);
  await askLongAnswer(page, 3);
  const link = page.locator(".copilot-msg.is-a").last().getByRole("link", { name: "reference" });
  await expect(link).toBeVisible();
  const before = page.url();
  await link.click();
  await expect
    .poll(async () => (await invokedCommands(page)).filter((c) => c.cmd === "plugin:shell|open"))
    .toEqual([{ cmd: "plugin:shell|open", args: { path: "https://example.com/guide" } }]);
  expect(page.url()).toBe(before);
  await expect(page.locator(".copilot-status")).toContainText("Listening");
});
