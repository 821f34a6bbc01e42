// A backend that misbehaves and storage that fails, in the built front end:
// every failure ends in a short readable message that stays inside its box,
// and the user always has a way on.
import { expect, test, type Locator, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { BACKEND, DEMO, seedStorage, signIn } from "./sessionFixtures";

test.use({ viewport: { width: 720, height: 670 } });

const storage = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function openSignIn(page: Page, stored: Record<string, string> = {}) {
  await installFakeBridge(page, { label: "main" });
  await seedStorage(page, stored);
  await page.goto("/");
  await expect(page.getByRole("heading", { name: "Welcome to Quorvel" })).toBeVisible();
}

async function submitSignIn(page: Page) {
  await page.getByRole("textbox", { name: "Email" }).fill(DEMO.email);
  await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

/** The message box holds plain text and nothing of it sticks out of the box or the window. */
async function expectReadable(box: Locator, text: string | RegExp) {
  await expect(box).toHaveText(text);
  const shape = await box.evaluate((el) => ({
    html: el.innerHTML,
    scroll: el.scrollWidth,
    client: el.clientWidth,
    right: el.getBoundingClientRect().right,
    height: el.getBoundingClientRect().height,
    window: window.innerWidth,
  }));
  expect(shape.html).not.toMatch(/[<{]/);
  expect(shape.scroll).toBeLessThanOrEqual(shape.client);
  expect(shape.right).toBeLessThanOrEqual(shape.window);
  return shape;
}

const NGINX_502 =
  "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";

test.describe("sign-in against a failing backend", () => {
  for (const [name, status, contentType, body, message] of [
    ["an nginx 502 page", 502, "text/html", NGINX_502, "Server error (502 Bad Gateway)"],
    ["an empty 500", 500, "text/plain", "", "Server error (500 Internal Server Error)"],
    [
      "a 2 MB HTML body",
      503,
      "text/html",
      `<html>${"<p>x</p>".repeat(300_000)}</html>`,
      "Server error (503 Service Unavailable)",
    ],
    [
      "validation errors",
      422,
      "application/json",
      '{"detail":[{"loc":["body","email"],"msg":"value is not a valid email address"}]}',
      "email: value is not a valid email address",
    ],
  ] as const) {
    test(`${name} gives a readable message and leaves the form usable`, async ({ page }) => {
      await page.route(`${BACKEND}/auth/login`, (route) => route.fulfill({ status, contentType, body }));
      await openSignIn(page);
      await submitSignIn(page);
      await expectReadable(page.getByRole("alert"), message);
      await expect(page.getByRole("button", { name: "Sign in" })).toBeEnabled();
      await expect(page.getByRole("textbox", { name: "Email" })).toBeEnabled();
    });
  }

  test("a 2 MB detail is cut short and wraps inside the card", async ({ page }) => {
    const detail = "Unavailable".repeat(200_000); // one unbroken 2.2 MB word
    await page.route(`${BACKEND}/auth/login`, (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ detail }) }),
    );
    await openSignIn(page);
    await submitSignIn(page);
    const alert = page.getByRole("alert");
    const shape = await expectReadable(alert, /^(Unavailable)+\S*…$/);
    expect(((await alert.textContent()) ?? "").length).toBeLessThanOrEqual(300);
    expect(shape.height).toBeLessThan(200);
    const card = await page.locator(".qv-signin-card").boundingBox();
    const box = await alert.boundingBox();
    expect(box!.x + box!.width).toBeLessThanOrEqual(card!.x + card!.width);
  });

  test("an answer without an access token is a failed sign-in", async ({ page }) => {
    await page.route(`${BACKEND}/auth/login`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: "{}" }),
    );
    await openSignIn(page);
    await submitSignIn(page);
    await expectReadable(page.getByRole("alert"), "Sign-in failed: the server's answer has no access token.");
    await expect(page.getByRole("heading", { name: "Welcome to Quorvel" })).toBeVisible();
    expect(await storage(page, "qv.token")).toBeNull();
    expect(await storage(page, "qv.onboarded")).toBeNull();
  });

  test("a backend that never answers gives up after 20 s and frees the form", async ({ page }) => {
    await page.clock.install();
    await page.route(`${BACKEND}/auth/login`, () => {
      // never answered
    });
    await openSignIn(page);
    await submitSignIn(page);
    await expect(page.getByRole("button", { name: "Signing in…" })).toBeDisabled();
    await page.clock.runFor(19_000);
    await expect(page.getByRole("button", { name: "Signing in…" })).toBeDisabled();
    await page.clock.runFor(1_500);
    await expectReadable(
      page.getByRole("alert"),
      "The server did not answer within 20 seconds. Please try again.",
    );
    await expect(page.getByRole("button", { name: "Sign in" })).toBeEnabled();
  });
});

test("a session check that never answers leads home after 20 s with the session kept", async ({ page }) => {
  await page.clock.install();
  await page.route(`${BACKEND}/auth/me`, () => {
    // never answered
  });
  await installFakeBridge(page, { label: "main" });
  await seedStorage(page, { "qv.token": "kept-token", "qv.onboarded": "true" });
  await page.goto("/");
  await expect(page.getByText("Checking session...")).toBeVisible();
  await page.clock.runFor(20_500);
  await expect(page.getByText("Candidate mode", { exact: true })).toBeVisible();
  expect(await storage(page, "qv.token")).toBe("kept-token");
});

test("a session that ends while Settings is open returns to the sign-in", async ({ page, request }) => {
  const token = await signIn(request);
  await installFakeBridge(page, { label: "main" });
  await seedStorage(page, {
    "qv.token": token,
    "qv.onboarded": "true",
    "qv.email": DEMO.email,
    "qv.theme": "light",
  });
  await page.goto("/");
  await expect(page.getByText("Candidate mode", { exact: true })).toBeVisible();
  // The backend forgets the session (deleting the demo account revokes its tokens).
  const revoked = await request.delete(`${BACKEND}/auth/account`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  expect(revoked.ok()).toBe(true);

  await page.getByTitle("Settings").click();
  await expect(page.getByRole("heading", { name: "Welcome to Quorvel" })).toBeVisible();
  await expectReadable(page.getByRole("alert"), "Your session has ended. Please sign in again.");
  expect(await storage(page, "qv.token")).toBeNull();
  expect(await storage(page, "qv.onboarded")).toBe("true");
  expect(await storage(page, "qv.theme")).toBe("light");
  await expect(page.locator(".qv-stepper")).toHaveCount(0);

  // Signing in again goes straight back to Home.
  await submitSignIn(page);
  await expect(page.getByText("Candidate mode", { exact: true })).toBeVisible();
});

for (const [name, token] of [
  ["a line break", "abc\ndef"],
  ["a character outside Latin-1", "tok€n"],
]) {
  test(`a stored token with ${name} is cleared without a request and the sign-in is asked`, async ({
    page,
  }) => {
    let asked = 0;
    await page.route(`${BACKEND}/**`, (route) => {
      if (!route.request().url().endsWith("/desktop/latest.json")) asked++;
      return route.fallback();
    });
    await openSignIn(page, {
      "qv.token": token,
      "qv.onboarded": "true",
      "qv.email": "old@quorvel.test",
      "qv.uiLanguage": "de",
    });
    expect(await storage(page, "qv.token")).toBeNull();
    expect(await storage(page, "qv.email")).toBeNull();
    expect(await storage(page, "qv.uiLanguage")).toBe("de");
    expect(asked).toBe(0);
    await submitSignIn(page);
    await expect(page.getByText("Kandidatenmodus", { exact: true })).toBeVisible();
  });
}

test.describe("storage that throws", () => {
  test("unreadable storage shows the recovery screen", async ({ page }) => {
    await installFakeBridge(page, { label: "main" });
    await page.addInitScript(() => {
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("The operation is insecure.", "SecurityError");
        },
      });
    });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto("/");
    await expect(page.getByRole("heading", { name: "Something went wrong" })).toBeVisible();
    await expect(page.getByText(/cannot use this computer's app storage/)).toBeVisible();
    const retry = page.getByRole("button", { name: "Try again" });
    await expect(retry).toBeEnabled();
    await retry.click();
    await expect(page.getByRole("heading", { name: "Something went wrong" })).toBeVisible();
    expect(errors).toEqual([]);
  });

  test("full storage keeps language and theme changes working and says why a sign-in fails", async ({
    page,
    request,
  }) => {
    await installFakeBridge(page, { label: "main" });
    await seedStorage(page, { "qv.token": await signIn(request), "qv.onboarded": "true" });
    // After the seeding, every write is refused as when the quota is used up.
    await page.addInitScript(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      };
    });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto("/");
    await expect(page.getByText("Candidate mode", { exact: true })).toBeVisible();

    await page.getByRole("button", { name: "EN", exact: true }).click();
    await page
      .getByRole("menu", { name: "App language" })
      .getByRole("menuitemradio", { name: /Deutsch/ })
      .click();
    await expect(page.locator("html")).toHaveAttribute("lang", "de");
    await page.getByTitle("Einstellungen").click();
    await page.locator(".qv-settings nav").getByRole("button", { name: "Darstellung" }).click();
    await page.getByRole("radio", { name: /Hell/ }).click();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "light");

    // Signing out and in again: the answer cannot be kept, and the page says so.
    await page.locator(".qv-settings nav").getByRole("button", { name: "Konto" }).click();
    await page.getByRole("button", { name: "Abmelden" }).click();
    await submitSignIn(page);
    await expectReadable(
      page.getByRole("alert"),
      "Could not save on this computer: the app's storage is full or turned off.",
    );
    expect(errors).toEqual([]);
  });
});
