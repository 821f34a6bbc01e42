import { expect, test, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { API } from "../playwright.config";

const DEMO = { email: "demo@quorvel.test", password: "demo1234" };
const MONITOR = { name: "m", size: { width: 2560, height: 1440 }, position: { x: 0, y: 0 }, scaleFactor: 2 };

type Call = { cmd: string; args: Record<string, unknown> };

/** Fake bridge with a 2560 × 1440 monitor at scale 2, and a stored record. */
async function openApp(
  page: Page,
  stored: Record<string, string> = {},
  version = "1.3.0",
  before?: () => Promise<void>,
) {
  await installFakeBridge(page, { version });
  await page.addInitScript(
    ({ monitor, stored }) => {
      const fake = (window as unknown as { __fake: { handlers: Record<string, () => unknown> } }).__fake;
      fake.handlers["plugin:window|current_monitor"] = () => monitor;
      if (!sessionStorage.getItem("seeded")) {
        for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
        sessionStorage.setItem("seeded", "1");
      }
    },
    { monitor: MONITOR, stored },
  );
  await before?.();
  await page.goto("/");
}

async function calls(page: Page): Promise<Call[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: Call[] } }).__fake.calls);
}

async function sizing(page: Page): Promise<string[]> {
  return (await calls(page))
    .filter((c) => /\|(set_size|center)$/.test(c.cmd))
    .map((c) => (c.cmd.endsWith("set_size") ? `size ${c.args.width}x${c.args.height}` : "center"));
}

const storage = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function demoToken(request: import("@playwright/test").APIRequestContext): Promise<string> {
  const res = await request.post(`${API}/auth/login`, { data: DEMO });
  expect(res.ok()).toBe(true);
  return (await res.json()).access_token;
}

const home = (page: Page) => page.getByText("Candidate mode", { exact: true });

test("a first run shows onboarding and signs in with the demo account", async ({ page }) => {
  await openApp(page);
  await expect(page.getByRole("heading", { name: "Welcome to Quorvel" })).toBeVisible();
  await expect.poll(() => sizing(page)).toEqual(["size 720x670", "center"]);

  await page.getByRole("textbox", { name: "Email" }).fill("  demo@quorvel.test ");
  await page.getByLabel("Password", { exact: true }).fill("wrong");
  await page.getByRole("button", { name: "Sign in" }).click();
  await expect(page.getByRole("alert")).toHaveText("Invalid email or password");

  await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
  await page.getByLabel("Password", { exact: true }).press("Enter");
  await expect(page.getByText("Never blank out in an interview again.")).toBeVisible();
  await expect(page.getByText("2 / 3")).toBeVisible();
  expect(await storage(page, "qv.email")).toBe(DEMO.email);
  expect(await storage(page, "qv.onboarded")).toBe("false");

  await page.getByRole("button", { name: "Get started" }).click();
  await expect(page.getByText("3 / 3")).toBeVisible();
  await page.getByRole("button", { name: "Continue" }).click();

  await expect(home(page)).toBeVisible();
  expect(await storage(page, "qv.onboarded")).toBe("true");
  expect(await storage(page, "qv.token")).toMatch(/^[0-9a-f]{48}$/);
  expect(JSON.parse((await storage(page, "qv.user"))!)).toMatchObject({ email: DEMO.email });
  const cmds = (await calls(page)).map((c) => c.cmd);
  expect(cmds.indexOf("start_audio_capture")).toBeGreaterThan(-1);
  expect(cmds.indexOf("stop_audio_capture")).toBeGreaterThan(cmds.indexOf("start_audio_capture"));
  expect((await calls(page)).find((c) => c.cmd === "start_audio_capture")!.args).toEqual({
    source: "system",
  });
  await expect.poll(() => sizing(page)).toEqual(["size 720x670", "center", "size 1024x648", "center"]);
});

test("a stored session answered 401 is wiped and only sign-in is asked", async ({ page }) => {
  await openApp(page, {
    "qv.token": "stale-token",
    "qv.onboarded": "true",
    "qv.email": "old@quorvel.test",
    "qv.theme": "light",
    "qv.uiLanguage": "fr",
  });
  await expect(page.getByRole("heading", { name: "Welcome to Quorvel" })).toBeVisible();
  expect(await storage(page, "qv.token")).toBeNull();
  expect(await storage(page, "qv.email")).toBeNull();
  expect(await storage(page, "qv.onboarded")).toBe("true");
  expect(await storage(page, "qv.theme")).toBe("light");
  expect(await page.locator("html").getAttribute("data-theme")).toBe("light");
  await expect(page.locator(".qv-stepper")).toHaveCount(0);
  await expect.poll(() => sizing(page)).toEqual(["size 1024x648", "center", "size 720x670", "center"]);

  await page.getByRole("textbox", { name: "Email" }).fill(DEMO.email);
  await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  // Home, in the French kept through the sign-out.
  await expect(page.getByText("Mode candidat", { exact: true })).toBeVisible();
  await expect(page.getByText("Never blank out in an interview again.")).toHaveCount(0);
});

test("an unreachable backend leads home with the token kept", async ({ page }) => {
  await page.route("**/auth/me", (route) => route.abort("connectionrefused"));
  await openApp(page, { "qv.token": "kept-token", "qv.onboarded": "true" });
  await expect(home(page)).toBeVisible();
  expect(await storage(page, "qv.token")).toBe("kept-token");
  await expect.poll(() => sizing(page)).toEqual(["size 1024x648", "center"]);

  // Moving between the signed-in pages keeps the window where the user put it.
  await page.getByTitle("Settings").click();
  await page.locator(".qv-topbar").getByRole("button", { name: "Back" }).click();
  await expect(home(page)).toBeVisible();
  expect(await sizing(page)).toEqual(["size 1024x648", "center"]);
});

test("the language menu switches to Arabic and the document turns right to left", async ({
  page,
  request,
}) => {
  await openApp(page, { "qv.token": await demoToken(request), "qv.onboarded": "true" });
  await expect(home(page)).toBeVisible();
  expect(await page.locator("html").getAttribute("dir")).toBe("ltr");

  const button = page.getByRole("button", { name: "EN", exact: true });
  await button.click();
  const menu = page.getByRole("menu", { name: "App language" });
  await expect(menu.getByRole("menuitemradio")).toHaveCount(10);
  await page.keyboard.press("Escape");
  await expect(menu).toHaveCount(0);

  await button.click();
  await menu.getByRole("menuitemradio", { name: /العربية/ }).click();
  await expect(menu).toHaveCount(0);
  await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
  await expect(page.locator("html")).toHaveAttribute("lang", "ar");
  await expect(page.getByRole("button", { name: "AR", exact: true })).toBeVisible();
  expect(await storage(page, "qv.uiLanguage")).toBe("ar");
  await expect(page.getByText("وضع المرشح", { exact: true })).toBeVisible();

  await page.reload();
  await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
});

test("the update prompt offers a newer version and Later suppresses it", async ({ page }) => {
  await openApp(page, {}, "1.2.0");
  const dialog = page.getByRole("dialog", { name: "Quorvel 1.3.0" });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("You are using 1.2.0.");
  await expect(dialog.locator(".qv-update-notes")).toHaveText("Development build 1.3.0.");
  await dialog.getByRole("button", { name: "Later" }).click();
  await expect(dialog).toHaveCount(0);
  expect(JSON.parse((await storage(page, "qv.update.dismissedVersion"))!)).toMatchObject({
    version: "1.3.0",
  });

  const manifest = page.waitForResponse((r) => r.url().endsWith("/desktop/latest.json"));
  await page.reload();
  await manifest;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect((await calls(page)).some((c) => c.cmd === "plugin:shell|open")).toBe(false);
});

test("Download opens the installer for this platform and closes the prompt", async ({ page }) => {
  await openApp(page, {}, "1.2.0");
  const dialog = page.getByRole("dialog", { name: "Quorvel 1.3.0" });
  await dialog.getByRole("button", { name: "Download" }).click();
  await expect(dialog).toHaveCount(0);
  const open = (await calls(page)).find((c) => c.cmd === "plugin:shell|open");
  expect(open?.args.path).toBe(`${API}/downloads/quorvel-1.3.0.AppImage`);
});

test("a browser that fails to open keeps the prompt and dismisses nothing", async ({ page }) => {
  await openApp(page, {}, "1.2.0", () =>
    page.addInitScript(() => {
      const fake = (window as unknown as { __fake: { handlers: Record<string, () => unknown> } }).__fake;
      fake.handlers["plugin:shell|open"] = () => {
        throw "no browser";
      };
    }),
  );
  const dialog = page.getByRole("dialog", { name: "Quorvel 1.3.0" });
  await dialog.getByRole("button", { name: "Download" }).click();
  await expect(dialog.getByRole("button", { name: "Download" })).toBeEnabled();
  await expect(dialog.getByRole("button", { name: "Later" })).toBeEnabled();
  expect((await calls(page)).filter((c) => c.cmd === "plugin:shell|open")).toHaveLength(1);
  expect(await storage(page, "qv.update.dismissedVersion")).toBeNull();
});

test("the system theme follows the operating system at once", async ({ page }) => {
  await page.emulateMedia({ colorScheme: "dark" });
  await openApp(page, { "qv.theme": "system" });
  const root = page.locator("html");
  await expect(root).toHaveAttribute("data-theme", "dark");
  await page.emulateMedia({ colorScheme: "light" });
  await expect(root).toHaveAttribute("data-theme", "light");
  await expect(page.locator(".qv-app-bg")).toHaveCSS("background-color", "rgb(246, 247, 251)");
});
