// The copilot overlay against the development backend, with the desktop
// shell's bridge faked: local and cloud speech paths, streamed Markdown
// answers, reconnection after a drop, and close with or without a session.
import { expect, test, type Page, type WebSocket as PwWebSocket } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { createInterview, floatBlockB64, invokedCommands, seedStorage, signIn } from "./sessionFixtures";

type Fake = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
  listening: (event: string) => number;
  captureBlock: unknown;
};

async function openOverlay(
  page: Page,
  request: Parameters<typeof signIn>[0],
  opts: { language: string; interviewType: 0 | 1; path?: "local" | "cloud" },
) {
  const token = await signIn(request);
  const interviewId = await createInterview(request, token, opts.interviewType === 1 ? 1 : 2);
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": token,
    "qv.interviewId": interviewId,
    "qv.language": opts.language,
    "qv.interviewType": String(opts.interviewType),
    "qv.jobTitle": "Backend Engineer",
  });
  await page.goto("/");
  await page.evaluate((path) => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    fake.handlers["asr_select_path"] = () => path;
    // A real machine takes a while to bring the capture up.
    fake.handlers["start_audio_capture"] = () => new Promise((r) => setTimeout(() => r(null), 200));
  }, opts.path ?? "cloud");
  return { token, interviewId };
}

/** Text frames that the page sent on its session sockets, parsed. */
function recordFrames(page: Page) {
  const text: Record<string, unknown>[] = [];
  const binary: Buffer[] = [];
  page.on("websocket", (ws: PwWebSocket) => {
    if (!ws.url().includes("/ws/copilot")) return;
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string") text.push(JSON.parse(payload));
      else binary.push(payload);
    });
  });
  return { text, binary };
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) => (window as unknown as { __fake: Fake }).__fake.emit(e as string, p),
    [event, payload],
  );

test("local path: device transcripts go out as text and the streamed answer shows as safe Markdown", async ({
  page,
  request,
}) => {
  const frames = recordFrames(page);
  await openOverlay(page, request, { language: "en", interviewType: 0, path: "local" });
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  await expect(page.getByText("Tell me about yourself.")).toBeVisible();
  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.listening("asr-transcript")),
    )
    .toBe(1);

  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  expect(cmds).toEqual(
    expect.arrayContaining(["asr_set_mode", "asr_select_path", "asr_pipeline_start", "start_audio_capture"]),
  );
  expect((await invokedCommands(page)).find((c) => c.cmd === "start_audio_capture")?.args).toEqual({
    source: "mic",
  });

  const question =
    "How do you handle <script>document.body.dataset.pwned = 1</script> and [this](javascript:alert(1))?";
  await emit(page, "asr-transcript", { language: "en", text: question });

  const answer = page.locator(".copilot-msg.is-a").last();
  await expect(answer.locator("strong")).toHaveText("Suggested answer");
  await expect(answer.locator(".copilot-cursor")).toHaveCount(0);
  await expect(answer).toContainText("<script>document.body.dataset.pwned = 1</script>");
  await expect(answer.locator("script")).toHaveCount(0);
  const link = answer.getByRole("link", { name: "this" });
  await expect(link).toBeVisible();
  expect((await link.getAttribute("href")) ?? "").toBe("");
  expect(await page.evaluate(() => document.body.dataset.pwned)).toBeUndefined();

  // The question comes back from the backend and is shown as plain text above the answer.
  await expect(page.locator(".copilot-msg.is-q .copilot-msg-text")).toHaveText(question);
  expect(frames.text.filter((f) => f.type === "transcript_text")).toEqual([
    { type: "transcript_text", text: question, language: "en" },
  ]);
  expect(frames.text[0]).toMatchObject({ type: "config", language: "en", interview_type: 2 });
  expect(frames.binary).toHaveLength(0);
});

test("cloud path: audio blocks reach the backend as binary frames of the same bytes", async ({
  page,
  request,
}) => {
  const frames = recordFrames(page);
  await openOverlay(page, request, { language: "de", interviewType: 1 });
  const block = floatBlockB64(1600, 0.5);
  const captureEmits = (data_b64: string | null) =>
    page.evaluate((data) => {
      (window as unknown as { __fake: Fake }).__fake.captureBlock =
        data === null ? null : { sample_rate: 16000, samples: 1600, data_b64: data };
    }, data_b64);
  // The capture's own blocks wait until the test has sent its first two.
  await captureEmits(null);
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  await expect(page.locator(".copilot-empty, .copilot-msg em").first()).toHaveText(
    "Listening to the interviewer via system audio…",
  );
  const cmds = await invokedCommands(page);
  expect(cmds.find((c) => c.cmd === "start_audio_capture")?.args).toEqual({ source: "system" });
  expect(cmds.some((c) => c.cmd.startsWith("asr_"))).toBe(false);

  await emit(page, "audio-pcm", { sample_rate: 16000, samples: 1600, data_b64: block });
  // The backend measured the first frame: 1,600 samples at 0.5 (−6 dBFS).
  await expect(page.locator(".copilot-msg.is-q").first()).toHaveText(
    "Audio received: 1 frames, 0.10 s, level -6.0 dBFS",
  );

  // A block without samples still goes out as one (empty) frame: the tenth
  // frame that the backend counts is the ninth block with samples.
  await emit(page, "audio-pcm", { sample_rate: 16000, samples: 0, data_b64: "" });
  await captureEmits(block);
  await expect(page.locator(".copilot-msg.is-q").nth(1)).toHaveText(
    "Audio received: 10 frames, 0.90 s, level -6.0 dBFS",
  );
  const sent = frames.binary.filter((b) => b.length > 0).map((b) => b.toString("base64"));
  expect(sent.length).toBeGreaterThanOrEqual(9);
  expect(new Set(sent)).toEqual(new Set([block]));
});

test("a dropped connection reconnects and listens again", async ({ page, request }) => {
  const routes: { close: (o: { code: number; reason: string }) => Promise<void> }[] = [];
  await page.routeWebSocket(/\/ws\/copilot/, (ws) => {
    const server = ws.connectToServer();
    // The capture's audio stays here: the backend would take it for questions.
    ws.onMessage((m) => {
      if (typeof m === "string") server.send(m);
    });
    routes.push(ws);
  });
  await openOverlay(page, request, { language: "de", interviewType: 0 });
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  expect(routes).toHaveLength(1);

  await routes[0].close({ code: 1006, reason: "" });
  await expect(page.getByRole("alert")).toHaveText("Reconnecting (attempt 1)…");
  await expect.poll(() => routes.length).toBe(2);
  await expect(page.getByRole("alert")).toHaveCount(0);
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  await expect(page.getByTitle("Pause")).toBeVisible();
});

test("close without ever connecting cancels the interview", async ({ page, request }) => {
  const { interviewId } = await openOverlay(page, request, { language: "de", interviewType: 0 });
  const cancel = page.waitForRequest((r) => r.url().endsWith(`/interviews/${interviewId}/cancel`));
  await page.getByTitle("Close (Esc)").click();
  await cancel;
  await expect
    .poll(async () => (await invokedCommands(page)).map((c) => c.cmd))
    .toContain("plugin:window|hide");
  await expect(page.locator(".copilot-empty")).toHaveText("Click ▶ to start a interview.");

  // The backend now ends any session for the cancelled interview at once,
  // while the capture is still starting: the close wins over the start.
  await page.getByTitle("Start").click();
  await expect(page.getByRole("alert")).toHaveText("Disconnected (4002)");
  await expect(page.getByTitle("Start")).toBeVisible();
  await page.waitForTimeout(400);
  await expect(page.getByRole("alert")).toHaveText("Disconnected (4002)");
  await expect(page.locator(".copilot-status")).toContainText("Idle");
  await expect(page.getByTitle("Pause")).toHaveCount(0);
  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  expect(cmds.lastIndexOf("stop_audio_capture")).toBeGreaterThan(cmds.lastIndexOf("start_audio_capture"));
});

test("close after Pause keeps the interview", async ({ page, request }) => {
  const { interviewId } = await openOverlay(page, request, { language: "de", interviewType: 0 });
  const cancels: string[] = [];
  page.on("request", (r) => {
    if (r.url().includes("/cancel")) cancels.push(r.url());
  });
  await page.getByTitle("Start").click();
  await expect(page.getByTitle("Pause")).toBeVisible();
  await page.getByTitle("Pause").click();
  await expect(page.getByTitle("Start")).toBeVisible();
  await expect(page.locator(".copilot-status")).toContainText("Idle");
  await page.keyboard.press("Escape");
  await expect
    .poll(async () => (await invokedCommands(page)).map((c) => c.cmd))
    .toContain("plugin:window|hide");
  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  expect(cmds.filter((c) => c === "stop_audio_capture")).toHaveLength(2);

  // Starting again works: the interview was not cancelled.
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  expect(cancels).toEqual([]);
  expect(interviewId).not.toBe("");
});

test("the screenshot shortcut brings the overlay back with the platform's answer", async ({
  page,
  request,
}) => {
  await openOverlay(page, request, { language: "de", interviewType: 0 });
  await page.evaluate(() => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    fake.handlers["capture_interactive_screenshot"] = () => {
      throw "Screenshot capture is only supported on macOS.";
    };
  });
  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.listening("screenshot-requested")),
    )
    .toBe(1);
  await emit(page, "screenshot-requested", null);
  await expect(page.getByRole("alert")).toHaveText("Screenshot capture is only supported on macOS.");
  const cmds = (await invokedCommands(page)).map((c) => c.cmd);
  const order = [
    "plugin:window|hide",
    "capture_interactive_screenshot",
    "plugin:window|show",
    "plugin:window|set_focus",
  ];
  const positions = order.map((c) => cmds.indexOf(c));
  expect(positions.every((p) => p >= 0)).toBe(true);
  expect([...positions].sort((a, b) => a - b)).toEqual(positions);
});
