// Screenshots of the main screens at the compact 720 × 670 size in English and
// Arabic, for looking at by eye. Runs only when SHOTS_DIR names the folder to
// write them to (kept outside the repository).
import { expect, test } from "@playwright/test";
import path from "node:path";
import { installFakeBridge } from "./fakeBridge";
import { DEMO, seedStorage, signIn } from "./sessionFixtures";

const SHOTS_DIR = process.env.SHOTS_DIR;

test.skip(!SHOTS_DIR, "SHOTS_DIR is not set");

for (const lang of ["en", "ar"]) {
  test(`screens at 720 × 670 (${lang})`, async ({ page, request }) => {
    // Transitions (0.12 s) settle before each picture.
    const shot = async (name: string) => {
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(SHOTS_DIR!, `${lang}-${name}.png`) });
    };
    await page.setViewportSize({ width: 720, height: 670 });
    await installFakeBridge(page, { label: "main", windows: ["main"] });
    await seedStorage(page, { "qv.uiLanguage": lang });
    await page.goto("/");

    await page.getByRole("textbox", { name: "Email" }).fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill("wrong");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByRole("alert")).toBeVisible();
    await shot("signin-error");
    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect(page.getByText("2 / 3")).toBeVisible();
    await shot("onboarding-welcome");
    await page.getByRole("button", { name: "Get started" }).click();
    await shot("onboarding-permissions");
    await page.getByRole("button", { name: "Continue" }).click();

    await expect(page.locator(".qv-home-mode-grid")).toBeVisible();
    await shot("home");
    await page.locator(".qv-topbar button.ghost").click();
    await page.locator(".qv-settings nav button").nth(3).click();
    await shot("settings-stealth");
    await page.locator(".qv-topbar button.ghost").click();

    await page.evaluate(() => {
      const f = (window as unknown as { __fake: { handlers: Record<string, () => unknown> } }).__fake;
      f.handlers["asr_status"] = () => ({
        mode: "auto",
        capable: true,
        models: [{ language: "en", downloaded: false, vad_downloaded: false, bytes: 0 }],
      });
      f.handlers["asr_download_model"] = () => Promise.reject("HTTP 404 fetching the model");
    });
    await page.locator(".qv-tile").first().click();
    await page.getByPlaceholder("Senior Backend Engineer").fill("Staff Engineer");
    await page.locator(".qv-actions button.primary").click();
    await page.locator(".qv-actions button.primary").click();
    await page.locator(".qv-actions button.primary").click();
    await shot("wizard-download-dialog");
    await page.getByRole("dialog").locator("button.primary").click();
    await expect(page.getByRole("alert")).toBeVisible();
    await shot("wizard-download-error");

    const overlay = await page.context().newPage();
    await overlay.setViewportSize({ width: 600, height: 700 });
    await installFakeBridge(overlay, { label: "copilot", windows: ["main", "copilot"] });
    await seedStorage(overlay, { "qv.token": await signIn(request) });
    await overlay.goto("/");
    await expect(overlay.locator(".copilot-capture-notice")).toBeVisible();
    await overlay.screenshot({ path: path.join(SHOTS_DIR!, `${lang}-overlay.png`) });
  });
}
