// The session wizard in the main window against the development backend,
// with the desktop shell's bridge faked: creating the interview, storing the
// session for the overlay, the model download offer, and opening the overlay.
import { expect, test, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { BACKEND, DEMO, invokedCommands, seedStorage, signIn } from "./sessionFixtures";

type Fake = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
  listening: (event: string) => number;
};

const STORED_KEYS = [
  "qv.token",
  "qv.refreshToken",
  "qv.user",
  "qv.email",
  "qv.interviewId",
  "qv.uiLanguage",
  "qv.language",
  "qv.company",
  "qv.candidateName",
  "qv.jobTitle",
  "qv.jobDescription",
  "qv.resumeText",
  "qv.resumeName",
  "qv.rememberResume",
  "qv.interviewType",
  "qv.onboarded",
  "qv.theme",
];

async function openHome(page: Page, request: Parameters<typeof signIn>[0], windows: string[], extra = {}) {
  const token = await signIn(request);
  await installFakeBridge(page, { label: "main", windows });
  await seedStorage(page, { "qv.token": token, "qv.onboarded": "true", "qv.email": DEMO.email, ...extra });
  await page.goto("/");
  await expect(page.getByRole("button", { name: /Candidate mode/ })).toBeVisible();
  return token;
}

const setHandlers = (page: Page, status: unknown) =>
  page.evaluate((s) => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    fake.handlers["asr_status"] = () => s;
  }, status);

const storedRecord = (page: Page) =>
  page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), STORED_KEYS);

test("candidate wizard creates the interview, stores the session and opens the overlay", async ({
  page,
  request,
}) => {
  const token = await openHome(page, request, ["main"]);
  await setHandlers(page, {
    mode: "auto",
    capable: true,
    models: [{ language: "en", downloaded: true, vad_downloaded: true, bytes: 1 }],
  });

  await page.getByRole("button", { name: /Candidate mode/ }).click();
  await expect(page.locator(".qv-stepper .dot")).toHaveText(["1", "2", "3"]);
  const cont = page.getByRole("button", { name: "Continue" });
  await page.getByPlaceholder("Senior Backend Engineer").fill("   ");
  await expect(cont).toBeDisabled();
  await page.getByPlaceholder("Senior Backend Engineer").fill(" Staff Engineer ");
  await page.getByPlaceholder("Google").fill("Acme");
  await page.getByPlaceholder("Paste the JD here...").fill("Build things.");
  await cont.click();

  await page.getByPlaceholder("Paste resume text...").fill("Ten years of Go.");
  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.locator(".qv-summary")).toContainText("Staff Engineer · Acme");
  await expect(page.locator(".qv-summary-row")).toHaveText([
    "ModeCandidate mode",
    "Role Staff Engineer  · Acme",
    "LanguageEnglish",
    "JD13 chars",
    "Resume16 chars",
  ]);

  const created = page.waitForResponse((r) => r.url() === `${BACKEND}/interviews`);
  await page.getByRole("button", { name: "Start interview" }).click();
  const response = await created;
  expect(JSON.parse(response.request().postData() ?? "{}")).toEqual({
    job_title: " Staff Engineer ",
    job_description: "Build things.",
    interview_type: 2,
    language: "en",
  });
  const id = String((await response.json()).id);

  // Back on Home with the overlay opened and hidden from capture.
  await expect(page.getByRole("button", { name: /Interviewer mode/ })).toBeVisible();
  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  const open = cmds.indexOf("open_copilot_window");
  const exclude = cmds.indexOf("set_window_capture_excluded");
  expect(open).toBeGreaterThanOrEqual(0);
  expect(exclude).toBeGreaterThan(open);
  expect((await invokedCommands(page))[exclude].args).toEqual({ label: "copilot", excluded: true });
  expect(cmds).not.toContain("plugin:window|show");

  const stored = await storedRecord(page);
  expect(Object.values(stored).every((v) => v !== null)).toBe(true);
  expect(stored).toMatchObject({
    "qv.token": token,
    "qv.interviewId": id,
    "qv.interviewType": "0",
    "qv.company": "Acme",
    "qv.jobTitle": " Staff Engineer ",
    "qv.jobDescription": "Build things.",
    "qv.language": "en",
    "qv.resumeText": "Ten years of Go.",
    "qv.rememberResume": "false",
    "qv.onboarded": "true",
    "qv.theme": "dark",
  });
});

test("interviewer wizard shows and focuses an existing overlay instead of opening one", async ({
  page,
  request,
}) => {
  await openHome(page, request, ["main", "copilot"], { "asr.mode": "cloud" });
  await page.getByRole("button", { name: /Interviewer mode/ }).click();
  await page.getByPlaceholder("Senior Backend Engineer").fill("Platform Engineer");
  await page.getByPlaceholder("Google").fill("Acme");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByPlaceholder("Alex").fill("Sam");
  await page.getByRole("button", { name: "Continue" }).click();

  const created = page.waitForRequest((r) => r.url() === `${BACKEND}/interviews`);
  await page.getByRole("button", { name: "Start interview" }).click();
  expect(JSON.parse((await created).postData() ?? "{}")).toEqual({
    job_title: "Platform Engineer",
    job_description: "Candidate name: Sam\nCompany: Acme\nJob title: Platform Engineer",
    interview_type: 1,
    language: "en",
  });
  await expect(page.getByRole("button", { name: /Candidate mode/ })).toBeVisible();

  const calls = await invokedCommands(page);
  const cmds = calls.map((c) => c.cmd);
  expect(cmds).not.toContain("open_copilot_window");
  expect(cmds).not.toContain("asr_status");
  const show = cmds.indexOf("plugin:window|show");
  const focus = cmds.indexOf("plugin:window|set_focus");
  const exclude = cmds.indexOf("set_window_capture_excluded");
  expect(calls[show].args).toEqual({ label: "copilot" });
  expect(show).toBeLessThan(focus);
  expect(focus).toBeLessThan(exclude);
  const stored = await storedRecord(page);
  expect(stored["qv.interviewType"]).toBe("1");
  expect(stored["qv.jobDescription"]).toBe("");
  expect(stored["qv.candidateName"]).toBe("Sam");
});

test("missing English model: the download offer shows progress and the overlay opens afterwards", async ({
  page,
  request,
}) => {
  await openHome(page, request, ["main"]);
  await setHandlers(page, {
    mode: "auto",
    capable: true,
    models: [{ language: "en", downloaded: false, vad_downloaded: false, bytes: 0 }],
  });
  await page.evaluate(() => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    fake.handlers["asr_download_model"] = () =>
      new Promise(
        (resolve) =>
          ((window as unknown as { finishDownload: () => void }).finishDownload = () => resolve(null)),
      );
  });
  await page.getByRole("button", { name: /Candidate mode/ }).click();
  await page.getByPlaceholder("Senior Backend Engineer").fill("Engineer");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Start interview" }).click();

  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("English speech recognition model (≈ 100 MB)");
  await dialog.getByRole("button", { name: "Download (≈ 100 MB)" }).click();
  await expect(page.locator(".qv-toast.info")).toHaveText("Downloading speech model...");
  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.listening("asr-download-progress")),
    )
    .toBe(1);
  await page.evaluate(() =>
    (window as unknown as { __fake: Fake }).__fake.emit("asr-download-progress", {
      language: "en",
      bytes_downloaded: 25,
      bytes_total: 100,
      stage: "downloading",
      message: null,
    }),
  );
  await expect(page.locator(".qv-progress > div")).toHaveAttribute("style", "width: 25%;");
  await page.evaluate(() => (window as unknown as { finishDownload: () => void }).finishDownload());

  await expect(page.getByRole("button", { name: /Interviewer mode/ })).toBeVisible();
  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  expect(cmds.indexOf("asr_download_model")).toBeLessThan(cmds.indexOf("open_copilot_window"));
  expect((await invokedCommands(page)).find((c) => c.cmd === "asr_download_model")?.args).toEqual({
    language: "en",
  });
});
