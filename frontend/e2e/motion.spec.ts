// The overlay's two endless animations, the status dot's pulse and the
// streaming cursor's blink, move in a few held steps: each shows only a
// handful of distinct looks per period (so the page is drawn a few times a
// second, not at the display rate) and still reaches its extremes. The
// animations are sampled by seeking them, so the test does not depend on the
// machine's speed.
import { expect, test, type Locator, type Page } from "@playwright/test";
import { installFakeBridge } from "./fakeBridge";
import { seedStorage } from "./sessionFixtures";

type Look = { opacity: string; transform: string; shadow: string };

/** The element's look at each of `times` (ms) into its only animation. */
function sample(el: Locator, times: number[]): Promise<Look[]> {
  return el.evaluate((node, ts) => {
    const anims = node.getAnimations();
    if (anims.length !== 1) throw new Error(`${anims.length} animations`);
    const a = anims[0];
    a.pause();
    return ts.map((t) => {
      a.currentTime = t;
      const s = getComputedStyle(node);
      return { opacity: s.opacity, transform: s.transform, shadow: s.boxShadow };
    });
  }, times);
}

/** Times from `step / 2` to `end` in `step`s: never exactly on a step's edge. */
const every = (step: number, end: number) =>
  Array.from({ length: end / step }, (_, i) => i * step + step / 2);

async function liveOverlay(page: Page) {
  const sockets: { send: (m: string) => void }[] = [];
  // A backend that accepts the session and says nothing unless told to.
  await page.routeWebSocket(/\/ws\/copilot/, (ws) => {
    sockets.push(ws);
  });
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": "tok",
    "qv.interviewId": "7",
    "qv.language": "de",
    "qv.interviewType": "0",
  });
  await page.goto("/");
  await expect(page.locator(".copilot-status .pulse.idle")).toBeVisible();
  expect(await page.locator(".copilot-status .pulse").evaluate((n) => n.getAnimations().length)).toBe(0);
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");
  return sockets;
}

test("the listening dot pulses every 1.6 s in a few held steps, down to 0.55 and 85 %", async ({ page }) => {
  await liveOverlay(page);
  const dot = page.locator(".copilot-status .pulse");
  const looks = await sample(dot, every(10, 3200));
  const opacities = looks.map((l) => Number(l.opacity));
  const distinct = new Set(looks.map((l) => `${l.opacity}|${l.transform}`));
  expect(distinct.size).toBeLessThanOrEqual(4);
  // Held: the look changes at most eight times a period.
  const changes = looks.filter((l, i) => i > 0 && l.opacity !== looks[i - 1].opacity).length;
  expect(changes).toBeLessThanOrEqual(2 * 8);
  // Full at the start of each period, faintest and smallest at its half (5 ms in each time).
  expect(Math.max(...opacities)).toBe(1);
  expect(Math.min(...opacities)).toBeCloseTo(0.55, 5);
  expect(opacities[0]).toBe(1);
  expect(opacities[80]).toBeCloseTo(0.55, 5);
  expect(looks[80].transform).toBe("matrix(0.85, 0, 0, 0.85, 0, 0)");
  expect(opacities[160]).toBe(1);
  expect(looks.slice(0, 160).map((l) => l.opacity)).toEqual(looks.slice(160).map((l) => l.opacity));
  // The glow stays on throughout.
  expect(new Set(looks.map((l) => l.shadow)).size).toBe(1);
  expect(looks[0].shadow).toMatch(/0px 0px 8px/);

  await page.getByTitle("Pause").click();
  await expect(page.locator(".copilot-status .pulse.idle")).toBeVisible();
  expect(await dot.evaluate((n) => n.getAnimations().length)).toBe(0);
});

test("the streaming cursor shows for the first half of each second and hides for the second", async ({
  page,
}) => {
  const sockets = await liveOverlay(page);
  sockets[0].send(JSON.stringify({ type: 4, text: "Because", response_id: "A" }));
  const cursor = page.locator(".copilot-msg.is-a .copilot-cursor");
  await expect(cursor).toHaveText("▍");
  const looks = await sample(cursor, every(10, 2000));
  const opacities = looks.map((l) => l.opacity);
  const expected = every(10, 2000).map((t) => (t % 1000 < 500 ? "1" : "0"));
  expect(opacities).toEqual(expected);
});
