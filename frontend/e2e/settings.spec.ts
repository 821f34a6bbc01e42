// The Settings page against the development backend, with the desktop
// shell's bridge faked: account deletion's confirmation, the feedback image
// limits and the speech model download.
import { expect, test, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { BACKEND, DEMO, invokedCommands, seedStorage, signIn } from "./sessionFixtures";

type Fake = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
  listening: (event: string) => number;
};

async function openSettings(page: Page, request: Parameters<typeof signIn>[0], tab: string) {
  const token = await signIn(request);
  await installFakeBridge(page, { label: "main" });
  await seedStorage(page, { "qv.token": token, "qv.onboarded": "true", "qv.email": DEMO.email });
  await page.goto("/");
  await page.getByTitle("Settings").click();
  await page.locator(".qv-settings nav").getByRole("button", { name: tab, exact: true }).click();
}

test("account deletion is enabled only by DELETE typed exactly, and a refusal stays in the dialog", async ({
  page,
  request,
}) => {
  await openSettings(page, request, "Account");
  await expect(page.locator(".qv-settings-row")).toHaveText(`Email${DEMO.email}`);
  await page.getByRole("button", { name: "Delete account" }).click();
  const dialog = page.getByRole("dialog");
  const input = dialog.getByPlaceholder("DELETE");
  const confirm = dialog.getByRole("button", { name: "Delete account" });
  await expect(input).toBeFocused();
  for (const word of ["", "delete", " DELETE", "DELETE ", "DELET"]) {
    await input.fill(word);
    await expect(confirm, `typed ${JSON.stringify(word)}`).toBeDisabled();
  }
  await input.fill("DELETE");
  await expect(confirm).toBeEnabled();

  // The backend refuses: the message shows inside the dialog, the session stays.
  await page.route(`${BACKEND}/auth/account`, (route) =>
    route.fulfill({ status: 403, contentType: "application/json", body: '{"detail":"Deletion is locked"}' }),
  );
  await confirm.click();
  await expect(dialog.getByRole("alert")).toHaveText("Deletion is locked");
  await expect(confirm).toBeEnabled();

  // Closing and reopening starts over.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Delete account" }).click();
  await expect(dialog.getByPlaceholder("DELETE")).toHaveValue("");
  await expect(dialog.getByRole("alert")).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem("qv.token"))).not.toBeNull();
});

test("feedback takes an image of exactly 3 MiB and refuses one byte more", async ({ page, request }) => {
  await openSettings(page, request, "Feedback");
  const chooser = page.getByTestId("feedback-image");
  const png = (size: number, name: string) => ({ name, mimeType: "image/png", buffer: Buffer.alloc(size) });

  await chooser.setInputFiles(png(3_145_728, "limit.png"));
  await expect(page.getByText("limit.png · 3072 KB")).toBeVisible();
  await expect(page.getByRole("alert")).toHaveCount(0);

  await page.getByRole("button", { name: "Remove" }).click();
  await chooser.setInputFiles(png(3_145_728, "again.png"));
  await chooser.setInputFiles(png(3_145_729, "big.png"));
  await expect(page.getByRole("alert")).toHaveText("Image too large (3.1 MB). Max 3 MB.");
  // The refused file leaves the accepted one in place.
  await expect(page.getByText("again.png · 3072 KB")).toBeVisible();

  await chooser.setInputFiles({ name: "shot.bmp", mimeType: "image/bmp", buffer: Buffer.alloc(10) });
  await expect(page.getByRole("alert")).toHaveText(
    "Unsupported image type. Please use JPEG, PNG, WEBP or GIF.",
  );
});

test("feedback is sent with its category and the form comes back empty", async ({ page, request }) => {
  await openSettings(page, request, "Feedback");
  const send = page.getByRole("button", { name: "Send feedback" });
  const message = page.getByPlaceholder("What happened, or what would you like to see?");
  await message.fill("   ");
  await expect(send).toBeDisabled();
  await expect(page.locator(".hint.tabular")).toHaveText("3 / 5000");
  await page.locator("select").selectOption("idea");
  await message.fill("  Dark overlay please  ");
  const posted = page.waitForRequest((r) => r.url() === `${BACKEND}/feedback`);
  await send.click();
  const body = (await posted).postData() ?? "";
  expect(body).toContain('name="message"\r\n\r\nDark overlay please\r\n');
  expect(body).toContain('name="category"\r\n\r\nidea\r\n');
  await expect(page.getByRole("heading", { name: "Thanks for the feedback" })).toBeVisible();
  await expect(page.getByText(`we'll email you back at ${DEMO.email}.`)).toBeVisible();
  await page.getByRole("button", { name: "Send another" }).click();
  await expect(page.locator("select")).toHaveValue("idea");
  await expect(message).toHaveValue("");
});

test("speech tab downloads the English model with a progress bar and shows it installed", async ({
  page,
  request,
}) => {
  await installFakeBridge(page, { label: "main" });
  const token = await signIn(request);
  await seedStorage(page, { "qv.token": token, "qv.onboarded": "true" });
  await page.goto("/");
  await page.evaluate(() => {
    const w = window as unknown as { __fake: Fake; installed: boolean; finish: () => void };
    w.installed = false;
    w.__fake.handlers["asr_status"] = () => ({
      mode: "auto",
      capable: true,
      models: [
        {
          language: "en",
          downloaded: w.installed,
          vad_downloaded: w.installed,
          bytes: w.installed ? 100 : 0,
        },
      ],
    });
    w.__fake.handlers["asr_download_model"] = () =>
      new Promise((resolve) => {
        w.finish = () => {
          w.installed = true;
          resolve(null);
        };
      });
  });
  await page.getByTitle("Settings").click();
  await page.locator(".qv-settings nav").getByRole("button", { name: "Speech", exact: true }).click();

  const row = page.locator(".qv-model-row");
  await expect(row).toContainText("English");
  await expect(row).toContainText("Not installed");
  await row.getByRole("button", { name: "Download (≈ 100 MB)" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Download (≈ 100 MB)" }).click();
  await expect(row.getByRole("button", { name: "Downloading..." })).toBeDisabled();

  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.listening("asr-download-progress")),
    )
    .toBe(1);
  const progress = (language: string, done: number, total: number) =>
    page.evaluate(
      ([l, d, t]) =>
        (window as unknown as { __fake: Fake }).__fake.emit("asr-download-progress", {
          language: l,
          bytes_downloaded: d,
          bytes_total: t,
          stage: "downloading",
          message: null,
        }),
      [language, done, total] as const,
    );
  await progress("en", 0, 0);
  await expect(page.locator(".qv-progress > div")).toHaveAttribute("style", "width: 5%;");
  await progress("en", 60, 100);
  await progress("de", 90, 100);
  await expect(page.locator(".qv-progress > div")).toHaveAttribute("style", "width: 60%;");

  await page.evaluate(() => (window as unknown as { finish: () => void }).finish());
  await expect(row).toContainText("Installed");
  await expect(row.locator(".qv-toast.ok")).toHaveText("Ready");
  await expect(page.locator(".qv-progress")).toHaveCount(0);
  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.listening("asr-download-progress")),
    )
    .toBe(0);
  const calls = await invokedCommands(page);
  expect(calls.find((c) => c.cmd === "asr_download_model")?.args).toEqual({ language: "en" });
  expect(calls.filter((c) => c.cmd === "asr_set_mode")[0]?.args).toEqual({ mode: "auto" });
});
