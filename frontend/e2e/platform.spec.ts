// What the front end tells a user on this platform, in Chromium on Linux
// against the development backend with the desktop bridge faked: no macOS or
// ⌘ wording on any page in any of the ten languages, the truth about screen
// capture, the compact Home layout, English screens kept left to right in
// Arabic, the dim text's contrast, and a failed model download that stays on
// screen.
import { expect, test, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { createInterview, DEMO, seedStorage, signIn } from "./sessionFixtures";

type Fake = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  windows: string[];
};

const LANGUAGES = ["en", "ja", "zh-CN", "zh-TW", "de", "es", "ar", "fr", "ru", "vi"];
const MAC_WORDING = /\bmac(os)?\b|⌘|System Settings|QuickTime/i;
const SETTINGS_TABS = 6;
const NOT_SUPPORTED = "SetWindowDisplayAffinity: Operation not supported";
const SCREENSHOT_UNAVAILABLE =
  "Screenshot analysis needs the system's interactive screenshot capture, which this system does not provide.";

/** Everything a user can read on the page: text, tooltips, accessible names, placeholders. */
function readable(page: Page): Promise<string> {
  return page.evaluate(() => {
    const parts = [document.body.innerText];
    for (const el of document.querySelectorAll("[title],[aria-label],[placeholder],[alt]")) {
      for (const a of ["title", "aria-label", "placeholder", "alt"]) {
        const v = el.getAttribute(a);
        if (v) parts.push(v);
      }
    }
    return parts.join("\n");
  });
}

async function expectNoMacWording(page: Page, where: string) {
  const text = await readable(page);
  expect(text.match(MAC_WORDING)?.[0], `${where}: ${text.slice(0, 400)}`).toBeUndefined();
}

const fake = (page: Page, fn: (f: Fake, arg: string) => void, arg = "") =>
  page.evaluate(
    ([src, a]) => {
      const f = (window as unknown as { __fake: Fake }).__fake;
      new Function("f", "a", `(${src})(f, a)`)(f, a);
    },
    [fn.toString(), arg] as const,
  );

async function openSignedIn(page: Page, token: string, stored: Record<string, string> = {}) {
  await installFakeBridge(page, { label: "main", windows: ["main"] });
  await seedStorage(page, { "qv.token": token, "qv.onboarded": "true", "qv.email": DEMO.email, ...stored });
  await page.goto("/");
  await expect(page.locator(".qv-home-mode-grid")).toBeVisible();
}

test("on Linux no page shows macOS or ⌘ wording, in any of the ten languages", async ({
  browser,
  request,
}) => {
  test.setTimeout(240_000);
  for (const lang of LANGUAGES) {
    const context = await browser.newContext();
    const page = await context.newPage();
    expect(await page.evaluate(() => navigator.platform)).toMatch(/linux/i);
    await installFakeBridge(page, { label: "main", windows: ["main"] });
    await seedStorage(page, { "qv.uiLanguage": lang });
    await page.goto("/");

    // Onboarding: sign-in, welcome, permissions.
    await expect(page.getByRole("textbox", { name: "Email" })).toBeVisible();
    await expectNoMacWording(page, `${lang} sign-in`);
    await page.getByRole("textbox", { name: "Email" }).fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByText("2 / 3")).toBeVisible();
    await expectNoMacWording(page, `${lang} welcome`);
    await page.getByRole("button", { name: "Get started" }).click();
    await expect(page.getByText("3 / 3")).toBeVisible();
    await expect(page.getByText(/PulseAudio or PipeWire/)).toBeVisible();
    // The cloud path streams the audio itself, and the microphone serves Candidate Mode.
    await expect(page.getByText(/The audio is streamed to Quorvel's servers/)).toBeVisible();
    await expect(page.locator("li", { hasText: "Microphone" })).toHaveText(
      "Microphone — your default input, in Candidate Mode.",
    );
    expect(await readable(page)).not.toMatch(/raw audio|Interviewer Mode\)/);
    await expectNoMacWording(page, `${lang} permissions`);
    await page.getByRole("button", { name: "Continue" }).click();

    // Home and every Settings tab.
    await expect(page.locator(".qv-home-mode-grid")).toBeVisible();
    await expectNoMacWording(page, `${lang} home`);
    await page.locator(".qv-topbar button.ghost").click();
    const tabs = page.locator(".qv-settings nav button");
    await expect(tabs).toHaveCount(SETTINGS_TABS);
    for (let i = 0; i < SETTINGS_TABS; i++) {
      await tabs.nth(i).click();
      await expect(page.locator(".qv-settings section .qv-card")).toBeVisible();
      await expectNoMacWording(page, `${lang} settings tab ${i}`);
    }
    await page.locator(".qv-topbar button.ghost").click();

    // The wizard's three steps and its download dialog.
    await fake(page, (f) => {
      f.handlers["asr_status"] = () => ({
        mode: "auto",
        capable: true,
        models: [{ language: "en", downloaded: false, vad_downloaded: false, bytes: 0 }],
      });
    });
    await page.locator(".qv-tile").first().click();
    await expectNoMacWording(page, `${lang} wizard 1`);
    await page.getByPlaceholder("Senior Backend Engineer").fill("Engineer");
    await page.locator(".qv-actions button.primary").click();
    await expectNoMacWording(page, `${lang} wizard 2`);
    await page.locator(".qv-actions button.primary").click();
    await expectNoMacWording(page, `${lang} wizard 3`);
    await page.locator(".qv-actions button.primary").click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await expectNoMacWording(page, `${lang} download dialog`);
    await context.close();

    // The overlay, tooltips included.
    const overlayContext = await browser.newContext();
    const overlay = await overlayContext.newPage();
    await installFakeBridge(overlay, { label: "copilot", windows: ["main", "copilot"] });
    await seedStorage(overlay, { "qv.uiLanguage": lang, "qv.token": await signIn(request) });
    await overlay.goto("/");
    await expect(overlay.locator(".copilot-shell")).toBeVisible();
    await expect(overlay.locator(".copilot-capture-notice")).toBeVisible();
    await expect(overlay.getByTitle("Hide (Ctrl+H)")).toBeVisible();
    await expectNoMacWording(overlay, `${lang} overlay`);
    await overlayContext.close();
  }
});

test("the overlay's tooltips name Ctrl, its screenshot button is disabled with the reason, and a failed capture start points to the sound server", async ({
  page,
  request,
}) => {
  const token = await signIn(request);
  const interviewId = await createInterview(request, token, 2);
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": token,
    "qv.interviewId": interviewId,
    "qv.language": "en",
    "qv.interviewType": "1",
  });
  await page.goto("/");
  const titles = await page
    .locator(".copilot-status button")
    .evaluateAll((buttons) => buttons.map((b) => b.getAttribute("title")));
  expect(titles).toEqual([SCREENSHOT_UNAVAILABLE, "Unpin (Ctrl+L)", "Start", "Hide (Ctrl+H)", "Close (Esc)"]);
  // No screenshot can be taken here: the button says so instead of failing.
  const screenshot = page.getByRole("button", { name: "Analyze screenshot" });
  await expect(screenshot).toBeDisabled();
  await expect(screenshot).toHaveAttribute("title", SCREENSHOT_UNAVAILABLE);
  await fake(page, (f) => {
    f.handlers["asr_select_path"] = () => "cloud";
    f.handlers["start_audio_capture"] = () =>
      new Promise((_, reject) => setTimeout(() => reject("No default output device"), 200));
  });
  await page.getByTitle("Start").click();
  await expect(page.getByRole("alert")).toHaveText(
    "No default output device. Check that the sound server (PulseAudio or PipeWire) is running and has a default output.",
  );
  await expectNoMacWording(page, "overlay after a failed start");
});

test("the Stealth tab and the overlay say the overlay is visible when exclusion fails", async ({
  page,
  request,
}) => {
  const token = await signIn(request);
  await openSignedIn(page, token);
  await fake(
    page,
    (f, text) => {
      f.handlers["asr_status"] = () => ({ mode: "cloud", capable: false, models: [] });
      f.handlers["set_window_capture_excluded"] = () => Promise.reject(text);
    },
    NOT_SUPPORTED,
  );
  await page.locator(".qv-tile").first().click();
  await page.getByPlaceholder("Senior Backend Engineer").fill("Engineer");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Start interview" }).click();
  await expect(page.locator(".qv-home-mode-grid")).toBeVisible();
  expect(JSON.parse((await page.evaluate(() => localStorage.getItem("qv.captureExclusion")))!)).toEqual({
    excluded: false,
    reason: NOT_SUPPORTED,
  });

  await page.getByTitle("Settings").click();
  await page.locator(".qv-settings nav").getByRole("button", { name: "Stealth" }).click();
  const card = page.locator(".qv-settings section .qv-card");
  await expect(card.getByRole("status")).toContainText(
    "The Copilot window is visible to screen sharing and recording on this system",
  );
  await expect(card.getByRole("status")).toContainText(NOT_SUPPORTED);
  await expect(card).toContainText("Visible to Zoom, Google Meet, Microsoft Teams screen share");
  await expect(card).not.toContainText("hidden from screen sharing");
  await expect(card).not.toContainText("Invisible");
  await expect(card.locator("kbd")).toHaveText("Ctrl H");

  // The overlay window reads the same answer.
  const overlay = await page.context().newPage();
  await installFakeBridge(overlay, { label: "copilot", windows: ["main", "copilot"] });
  await overlay.goto("/");
  await expect(overlay.locator(".copilot-capture-notice")).toHaveText(
    "Visible to screen sharing and recording on this system",
  );
  await expect(overlay.locator(".copilot-capture-notice")).toHaveAttribute("title", NOT_SUPPORTED);
});

test("where exclusion succeeds on a Mac the Stealth tab keeps its texts and ⌘", async ({ page, request }) => {
  await page.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });
  });
  const token = await signIn(request);
  await openSignedIn(page, token, { "qv.captureExclusion": '{"excluded":true,"reason":""}' });
  await page.getByTitle("Settings").click();
  await page.locator(".qv-settings nav").getByRole("button", { name: "Stealth" }).click();
  const card = page.locator(".qv-settings section .qv-card");
  await expect(card).toContainText(
    "The Copilot window is hidden from screen sharing and recording at all times. This is enforced and cannot be disabled accidentally.",
  );
  await expect(card.locator("kbd")).toHaveText("⌘ H");
  await page.locator(".qv-settings nav").getByRole("button", { name: "Appearance" }).click();
  await expect(page.locator(".qv-theme-option .detail").nth(2)).toHaveText("macOS");
});

test("on Linux the Stealth tab says the overlay is visible before any session", async ({ page, request }) => {
  const token = await signIn(request);
  await openSignedIn(page, token);
  await page.getByTitle("Settings").click();
  await page.locator(".qv-settings nav").getByRole("button", { name: "Stealth" }).click();
  await expect(page.locator(".qv-settings section .qv-card").getByRole("status")).toContainText(
    "visible to screen sharing and recording on this system",
  );
  await page.locator(".qv-settings nav").getByRole("button", { name: "Appearance" }).click();
  await expect(page.locator(".qv-theme-option .detail").nth(2)).toHaveText("Linux");
});

for (const lang of ["en", "ar"]) {
  test(`Home at 720 × 670 shows its whole first tile and scrolls to the second (${lang})`, async ({
    page,
    request,
  }) => {
    await page.setViewportSize({ width: 720, height: 670 });
    const token = await signIn(request);
    await openSignedIn(page, token, { "qv.uiLanguage": lang });
    const bar = (await page.locator(".qv-topbar").boundingBox())!;
    const tiles = page.locator(".qv-tile");
    const first = (await tiles.nth(0).boundingBox())!;
    expect(first.y).toBeGreaterThanOrEqual(bar.y + bar.height);
    expect(first.y + first.height).toBeLessThanOrEqual(670);
    await tiles.nth(1).scrollIntoViewIfNeeded();
    const second = (await tiles.nth(1).boundingBox())!;
    expect(second.y).toBeGreaterThanOrEqual(bar.y + bar.height);
    expect(second.y + second.height).toBeLessThanOrEqual(670);
  });
}

test("at a large size Home's tiles sit above the centre", async ({ page, request }) => {
  await page.setViewportSize({ width: 1200, height: 900 });
  const token = await signIn(request);
  await openSignedIn(page, token);
  const page_ = (await page.locator(".qv-home-page").boundingBox())!;
  const grid = (await page.locator(".qv-home-mode-grid").boundingBox())!;
  const above = grid.y - page_.y;
  const below = page_.y + page_.height - (grid.y + grid.height);
  expect(below - above).toBeCloseTo(100, 0);
});

/** Horizontal positions of the first and last character of an element's text. */
function ends(page: Page, selector: string) {
  return page.locator(selector).evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const texts: Text[] = [];
    while (walker.nextNode())
      if ((walker.currentNode as Text).data.trim()) texts.push(walker.currentNode as Text);
    const first = texts[0];
    const last = texts[texts.length - 1];
    const range = document.createRange();
    range.setStart(first, 0);
    range.setEnd(first, 1);
    const a = range.getBoundingClientRect();
    const lastEnd = last.data.trimEnd().length;
    range.setStart(last, lastEnd - 1);
    range.setEnd(last, lastEnd);
    const z = range.getBoundingClientRect();
    return { first: a.left, last: z.left, text: el.textContent };
  });
}

test("Arabic sign-in keeps English punctuation in place; the Arabic pages mirror their arrows", async ({
  page,
  request,
}) => {
  await installFakeBridge(page, { label: "main", windows: ["main"] });
  await seedStorage(page, { "qv.uiLanguage": "ar" });
  await page.goto("/");
  expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
  for (const selector of [".qv-signin-brand p", ".qv-signin-forgot button", ".qv-signin-note"]) {
    const { first, last, text } = await ends(page, selector);
    expect(last, `${selector}: ${text}`).toBeGreaterThan(first);
  }
  expect(await page.locator(".qv-signin").evaluate((el) => getComputedStyle(el).direction)).toBe("ltr");

  // The signed-in pages are right to left, with arrows that point the Arabic way.
  const token = await signIn(request);
  await page.evaluate((t) => {
    localStorage.setItem("qv.token", t);
    localStorage.setItem("qv.onboarded", "true");
  }, token);
  await page.reload();
  const arrow = page.locator(".qv-tile .qv-flip-rtl").first();
  await expect(arrow).toBeVisible();
  expect(await arrow.evaluate((el) => getComputedStyle(el).transform)).toBe("matrix(-1, 0, 0, 1, 0, 0)");
  const cta = (await page.locator(".qv-tile-cta").first().boundingBox())!;
  const arrowBox = (await arrow.boundingBox())!;
  expect(arrowBox.x).toBeLessThan(cta.x + cta.width / 2);

  // The overlay keeps English's direction.
  const overlay = await page.context().newPage();
  await installFakeBridge(overlay, { label: "copilot", windows: ["main", "copilot"] });
  await overlay.goto("/");
  expect(await overlay.locator(".copilot-shell").evaluate((el) => getComputedStyle(el).direction)).toBe(
    "ltr",
  );
});

/** WCAG contrast of two computed colours (rgb or rgba over the second). */
function contrastOf(page: Page, theme: string) {
  return page.evaluate((th) => {
    document.documentElement.setAttribute("data-theme", th);
    const probe = document.createElement("div");
    document.body.appendChild(probe);
    const colour = (v: string) => {
      probe.style.color = `var(${v})`;
      return getComputedStyle(probe)
        .color.match(/[\d.]+/g)!
        .map(Number);
    };
    const lum = ([r, g, b]: number[]) => {
      const f = (c: number) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (a: number[], b: number[]) => {
      const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    const dim = colour("--fg-dim");
    const out = Object.fromEntries(
      ["--bg", "--bg-elev", "--surface-input", "--bg-hover"].map((v) => [v, ratio(dim, colour(v))]),
    );
    probe.remove();
    return out;
  }, theme);
}

test("dim text reaches 4.5:1 on the page and panel colours of both palettes", async ({ page }) => {
  await installFakeBridge(page, { label: "main" });
  await page.goto("/");
  for (const theme of ["dark", "light"]) {
    const ratios = await contrastOf(page, theme);
    for (const [bg, r] of Object.entries(ratios)) expect(r, `${theme} ${bg}`).toBeGreaterThanOrEqual(4.5);
  }
});

test("a failed model download stays in the wizard until the user goes on; the dialog closes on Escape", async ({
  page,
  request,
}) => {
  const token = await signIn(request);
  await openSignedIn(page, token);
  await fake(page, (f) => {
    f.handlers["asr_status"] = () => ({
      mode: "auto",
      capable: true,
      models: [{ language: "en", downloaded: false, vad_downloaded: false, bytes: 0 }],
    });
    f.handlers["asr_download_model"] = () => Promise.reject("HTTP 404 fetching the model");
  });
  await page.locator(".qv-tile").first().click();
  await page.getByPlaceholder("Senior Backend Engineer").fill("Engineer");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  const start = page.getByRole("button", { name: "Start interview" });
  await start.click();
  await expect(page.getByRole("dialog")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect(start).toBeEnabled();

  await start.click();
  await page.getByRole("dialog").getByRole("button", { name: "Download (≈ 100 MB)" }).click();
  await expect(page.getByRole("alert")).toHaveText("Model download failed: HTTP 404 fetching the model.");
  await page.waitForTimeout(300);
  await expect(page.getByRole("alert")).toBeVisible();
  const cmds = () =>
    page.evaluate(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.map((c) => c.cmd),
    );
  expect(await cmds()).not.toContain("open_copilot_window");

  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.locator(".qv-home-mode-grid")).toBeVisible();
  expect(await cmds()).toContain("open_copilot_window");
});

test("in Arabic the update prompt stays left to right and its × clears the icon", async ({ page }) => {
  await installFakeBridge(page, { label: "main", version: "1.2.0" });
  await seedStorage(page, { "qv.uiLanguage": "ar" });
  await page.goto("/");
  const dialog = page.getByRole("dialog", { name: "Quorvel 1.3.0" });
  await expect(dialog).toBeVisible();
  expect(await dialog.evaluate((el) => getComputedStyle(el).direction)).toBe("ltr");
  const close = (await dialog.locator(".qv-modal-close").boundingBox())!;
  const icon = (await dialog.locator(".qv-update-icon").boundingBox())!;
  const overlaps =
    close.x < icon.x + icon.width &&
    icon.x < close.x + close.width &&
    close.y < icon.y + icon.height &&
    icon.y < close.y + close.height;
  expect(overlaps).toBe(false);
  const box = (await dialog.boundingBox())!;
  expect(close.x + close.width).toBeGreaterThan(box.x + box.width - 20);
});
