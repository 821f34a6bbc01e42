// The overlay against a real server on loopback that accepts the TCP
// connection but never answers the WebSocket upgrade. The page's clock is
// faked so that the 15 s connection deadline and the reconnection delays pass
// at once; the sockets themselves are real.
import http from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { expect, test, type Page } from "@playwright/test";
import { WebSocketServer, type WebSocket as ServerSocket } from "ws";
import { installFakeBridge } from "./fakeBridge";
import { seedStorage } from "./sessionFixtures";

const DEADLINE_MS = 15_000;
const CLOSING = 2;

/** Upgrades the first `answered` requests; holds every later one unanswered. */
async function hangingServer(answered: number) {
  const server = http.createServer((_req, res) => res.writeHead(404).end());
  const wss = new WebSocketServer({ noServer: true });
  const held: Socket[] = [];
  const accepted: ServerSocket[] = [];
  let upgrades = 0;
  server.on("upgrade", (req, socket, head) => {
    upgrades += 1;
    if (upgrades <= answered) {
      wss.handleUpgrade(req, socket as Socket, head, (ws) => accepted.push(ws));
      return;
    }
    held.push(socket as Socket);
    socket.on("error", () => {});
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  return {
    port: (server.address() as AddressInfo).port,
    upgrades: () => upgrades,
    /** Drops an answered connection without a closing handshake. */
    drop: (i: number) => accepted[i].terminate(),
    close: async () => {
      for (const s of held) s.destroy();
      for (const ws of accepted) ws.terminate();
      await new Promise((r) => server.close(r));
    },
  };
}

/** The overlay, signed in, with its session socket pointed at `port`. */
async function openOverlay(page: Page, port: number) {
  await page.clock.install();
  await installFakeBridge(page, { label: "copilot", windows: ["main", "copilot"] });
  await seedStorage(page, {
    "qv.token": "tok",
    "qv.interviewId": "7",
    "qv.language": "de",
    "qv.interviewType": "0",
  });
  await page.addInitScript((p) => {
    const Real = window.WebSocket;
    const made: WebSocket[] = [];
    (window as unknown as { __sockets: WebSocket[] }).__sockets = made;
    window.WebSocket = class extends Real {
      constructor(url: string | URL, protocols?: string | string[]) {
        const u = new URL(String(url));
        u.host = `127.0.0.1:${p}`;
        super(u.toString(), protocols);
        made.push(this);
      }
    };
  }, port);
  await page.goto("/");
}

/** The ready state of the page's `i`-th session socket (2 closing, 3 closed). */
const socketState = (page: Page, i: number) =>
  page.evaluate((n) => (window as unknown as { __sockets: WebSocket[] }).__sockets[n].readyState, i);

let server: Awaited<ReturnType<typeof hangingServer>> | null = null;

test.afterEach(async () => {
  await server?.close();
  server = null;
});

test("Start against a handshake that never answers fails after 15 s and offers Start again", async ({
  page,
}) => {
  server = await hangingServer(0);
  await openOverlay(page, server.port);
  await page.getByTitle("Start").click();
  await expect.poll(() => server!.upgrades()).toBe(1);
  await expect(page.getByTitle("Start")).toBeDisabled();
  await expect(page.locator(".copilot-empty")).toHaveText("Connecting…");

  await page.clock.runFor(DEADLINE_MS);
  await expect(page.getByRole("alert")).toHaveText("Connection failed: websocket closed");
  await expect(page.getByTitle("Start")).toBeEnabled();
  expect(await socketState(page, 0)).toBeGreaterThanOrEqual(CLOSING);
  // The failed start does not go on trying.
  await page.clock.runFor(60_000);
  expect(server.upgrades()).toBe(1);
});

test("reconnections that get no answer are retried on schedule and end in Disconnected", async ({ page }) => {
  server = await hangingServer(1);
  await openOverlay(page, server.port);
  await page.getByTitle("Start").click();
  await expect(page.locator(".copilot-status")).toContainText("Listening");

  server.drop(0);
  for (let n = 1; n <= 5; n++) {
    await expect(page.getByRole("alert")).toHaveText(`Reconnecting (attempt ${n})…`);
    await page.clock.runFor(1000 * 2 ** (n - 1));
    await expect.poll(() => server!.upgrades()).toBe(n + 1);
    await page.clock.runFor(DEADLINE_MS);
    // The client closed the attempt's socket itself.
    expect(await socketState(page, n)).toBeGreaterThanOrEqual(CLOSING);
  }
  await expect(page.getByRole("alert")).toHaveText("Disconnected (1006)");
  await expect(page.locator(".copilot-status")).toContainText("Idle");
  await expect(page.getByTitle("Start")).toBeEnabled();
  await page.clock.runFor(120_000);
  expect(server.upgrades()).toBe(6);
});
