// The overlay's two endless animations, the status dot's pulse and the
// streaming cursor's blink, move in a few held steps set by a timer (a CSS
// animation keeps WebKitGTK drawing at the display rate): each shows only a
// handful of distinct looks per period and still reaches its extremes. The
// page's clock is stopped and moved by hand, so the test does not depend on
// the machine's speed.
import { expect, test, type Locator, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { seedStorage } from "./sessionFixtures";

type Look = { opacity: string; transform: string; shadow: string };

/** The element's look every `step` ms for `count` steps of the page's stopped clock. */
async function sample(page: Page, el: Locator, step: number, count: number): Promise<Look[]> {
  const looks: Look[] = [];
  for (let i = 0; i < count; i++) {
    await page.clock.runFor(step);
    looks.push(
      await el.evaluate((node) => {
        const s = getComputedStyle(node);
        return { opacity: s.opacity, transform: s.transform, shadow: s.boxShadow };
      }),
    );
  }
  return looks;
}

/** Lengths of the runs of equal values. */
function runs(values: string[]): number[] {
  const out: number[] = [];
  values.forEach((v, i) => {
    if (i > 0 && v === values[i - 1]) out[out.length - 1]++;
    else out.push(1);
  });
  return out;
}

async function liveOverlay(page: Page) {
  const sockets: { send: (m: string) => void }[] = [];
  // A backend that accepts the session and says nothing unless told to.
  await page.routeWebSocket(/\/ws\/copilot/, (ws) => {
    sockets.push(ws);
  });
  await page.clock.install();
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": "tok",
    "qv.interviewId": "7",
    "qv.language": "de",
    "qv.interviewType": "0",
  });
  await page.goto("/");
  await expect(page.locator(".copilot-status .pulse.idle")).toBeVisible();
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  return sockets;
}

/** From here the page's time moves only when the test moves it. */
async function stopClock(page: Page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

test("the listening dot pulses every 1.6 s in a few held steps, down to 0.55 and 85 %", async ({ page }) => {
  await liveOverlay(page);
  await stopClock(page);
  const dot = page.locator(".copilot-status .pulse");
  const looks = await sample(page, dot, 10, 320);
  const opacities = looks.map((l) => Number(l.opacity));
  expect(new Set(looks.map((l) => `${l.opacity}|${l.transform}`)).size).toBeLessThanOrEqual(4);
  // Held for whole 200 ms steps (the first and last runs are cut by the window).
  expect(
    runs(looks.map((l) => l.opacity))
      .slice(1, -1)
      .every((n) => n % 20 === 0),
  ).toBe(true);
  // Periodic over 1.6 s, full at one extreme, faintest and smallest at the other.
  expect(looks.slice(0, 160)).toEqual(looks.slice(160));
  expect(Math.max(...opacities)).toBe(1);
  expect(Math.min(...opacities)).toBeCloseTo(0.55, 5);
  const faintest = opacities.indexOf(Math.min(...opacities));
  expect(looks[faintest].transform).toBe("matrix(0.85, 0, 0, 0.85, 0, 0)");
  // The glow stays on throughout.
  expect(new Set(looks.map((l) => l.shadow)).size).toBe(1);
  expect(looks[0].shadow).toMatch(/0px 0px 8px/);
  // Nothing animates by CSS, so the page is not drawn at the display rate.
  expect(await dot.evaluate((n) => n.getAnimations().length)).toBe(0);

  await page.clock.resume();
  await page.getByTitle("Pause").click();
  await expect(page.locator(".copilot-status .pulse.idle")).toBeVisible();
  expect(await dot.getAttribute("data-step")).toBeNull();
});

test("the streaming cursor shows for the first half of each second and hides for the second", async ({
  page,
}) => {
  const sockets = await liveOverlay(page);
  sockets[0].send(JSON.stringify({ type: 4, text: "Because", response_id: "A" }));
  const cursor = page.locator(".copilot-msg.is-a .copilot-cursor");
  await expect(cursor).toHaveText("▍");
  await stopClock(page);
  const looks = await sample(page, cursor, 10, 200);
  const opacities = looks.map((l) => l.opacity);
  expect(new Set(opacities)).toEqual(new Set(["1", "0"]));
  const inner = runs(opacities).slice(1, -1);
  expect(inner).toEqual(inner.map(() => 50));
  expect(await cursor.evaluate((n) => n.getAnimations().length)).toBe(0);
});
