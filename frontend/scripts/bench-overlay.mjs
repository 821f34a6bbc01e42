// Benchmark of the overlay's rendering in Chromium (Playwright), not a test:
// prints the frame rate while an answer streams in 15 ms chunks with 0, 30
// and 60 earlier answers in the list, and the longest main-thread block when
// one 5 MB chunk arrives (with how long Pause then takes to answer).
//
//   node scripts/bench-overlay.mjs        (run by `make bench`)
//
// The page is a development build served from loopback; the desktop bridge
// is faked and the session socket is a real WebSocket on loopback that the
// script itself answers.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { chromium } from "@playwright/test";
import { WebSocketServer } from "ws";

const root = new URL("..", import.meta.url).pathname;
const outDir = "dist-e2e-bench";
const CHUNK_MS = 15;
const STREAM_CHUNKS = 200;
const BIG_CHUNK_BYTES = 5 * 1024 * 1024;

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(
    /^(\.\.[/\\])+/,
    "",
  );
  const file = join(root, outDir, path === "/" ? "index.html" : path);
  try {
    const body = await readFile(file);
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `127.0.0.1:${server.address().port}`;
const base = `http://${origin}/`;

// The session sockets of the pages, answered by the benchmark.
const wss = new WebSocketServer({ server, path: "/ws/copilot" });
let onSocket = () => {};
wss.on("connection", (ws) => onSocket(ws));

execFileSync("npx", ["vite", "build", "--mode", "development", "--outDir", outDir, "--logLevel", "warn"], {
  cwd: root,
  stdio: "inherit",
  env: { ...process.env, VITE_WS_BASE: `ws://${origin}` },
});

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});

/** An earlier answer of about 1.4 KB of Markdown, like a real suggested answer. */
function earlierAnswer(i) {
  const lines = [`**Answer ${i}**: how I would approach the question, step by step.`, ""];
  for (let k = 1; k <= 8; k++) {
    lines.push(
      `- Step ${k}: explain the _trade-off_ in \`module_${k}\` and what it cost in production, briefly.`,
    );
  }
  lines.push("", "```go\nfunc handle(ctx context.Context) error { return nil }\n```");
  return lines.join("\n");
}

/** Opens the overlay, starts a session and returns the socket route that plays the server. */
async function openOverlay(page) {
  await page.addInitScript(() => {
    Object.defineProperty(window, "__QV_INTERNALS__", {
      value: Object.freeze({
        label: "copilot",
        invoke: async (cmd) => (cmd === "plugin:event|listen" ? 1 : null),
      }),
    });
    localStorage.setItem("qv.token", "bench-token");
    localStorage.setItem("qv.interviewId", "1");
    localStorage.setItem("qv.language", "de");
    localStorage.setItem("qv.interviewType", "0");
  });
  const socket = new Promise((resolve) => (onSocket = resolve));
  await page.goto(base);
  await page.getByTitle("Start").click();
  await page.getByText("Listening").waitFor();
  return socket;
}

const send = (ws, msg) => ws.send(JSON.stringify(msg));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function streamingFrameRate(earlier) {
  const page = await browser.newPage({ viewport: { width: 600, height: 700 } });
  const ws = await openOverlay(page);
  for (let i = 1; i <= earlier; i++) {
    send(ws, { type: 1, text: `Question ${i}?` });
    send(ws, { type: 4, text: earlierAnswer(i), response_id: `r${i}` });
    send(ws, { type: 3, text: earlierAnswer(i), response_id: `r${i}` });
  }
  await page.waitForFunction((n) => document.querySelectorAll(".copilot-msg.is-a").length === n + 1, earlier);
  await sleep(300);

  await page.evaluate(() => {
    const w = window;
    w.__frames = [];
    const tick = (t) => {
      w.__frames.push(t);
      if (!w.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  send(ws, { type: 1, text: "Tell me about a hard bug." });
  const started = Date.now();
  for (let i = 0; i < STREAM_CHUNKS; i++) {
    const piece = i % 12 === 11 ? "\n\n- " : `word${i} is part of a longer answer `.slice(0, 40);
    send(ws, { type: 4, text: piece, response_id: "live" });
    const due = started + (i + 1) * CHUNK_MS;
    await sleep(Math.max(0, due - Date.now()));
  }
  const frames = await page.evaluate(() => {
    window.__stopFrames = true;
    return window.__frames;
  });
  await page.close();
  const seconds = (frames.at(-1) - frames[0]) / 1000;
  let worst = 0;
  for (let i = 1; i < frames.length; i++) worst = Math.max(worst, frames[i] - frames[i - 1]);
  return { fps: (frames.length - 1) / seconds, worst };
}

async function bigChunk() {
  const page = await browser.newPage({ viewport: { width: 600, height: 700 } });
  const ws = await openOverlay(page);
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: "longtask" });
    window.__gap = 0;
    let last = performance.now();
    const tick = (t) => {
      window.__gap = Math.max(window.__gap, t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const line = "A very long answer line that goes on and on about the same design choice. ";
  const text = line.repeat(Math.ceil(BIG_CHUNK_BYTES / line.length)).slice(0, BIG_CHUNK_BYTES);
  send(ws, { type: 1, text: "Paste the whole log?" });
  send(ws, { type: 4, text, response_id: "big" });
  send(ws, { type: 3, text, response_id: "big" });
  await page.waitForFunction(() => {
    const m = document.querySelectorAll(".copilot-msg.is-a");
    return m.length === 2 && !m[1].querySelector(".copilot-cursor");
  });
  const t0 = Date.now();
  await page.getByTitle("Pause").click();
  await page.getByTitle("Start").waitFor();
  const pauseMs = Date.now() - t0;
  await sleep(500);
  const { longest, frameGap } = await page.evaluate(() => ({
    longest: window.__longest,
    frameGap: window.__gap,
  }));
  const distance = await page
    .locator(".copilot-list")
    .evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await page.close();
  return { longest, frameGap, pauseMs, distance };
}

try {
  console.log(`overlay rendering (600 x 700, chunks every ${CHUNK_MS} ms, ${STREAM_CHUNKS} chunks)`);
  for (const earlier of [0, 30, 60]) {
    const r = await streamingFrameRate(earlier);
    console.log(
      `  ${String(earlier).padStart(2)} earlier answers: ${r.fps.toFixed(1)} frames/s, longest frame ${r.worst.toFixed(0)} ms`,
    );
  }
  const big = await bigChunk();
  console.log(
    `  one ${BIG_CHUNK_BYTES / 1024 / 1024} MB chunk: longest main-thread block ${big.longest.toFixed(0)} ms (0: none over 50 ms), longest frame ${big.frameGap.toFixed(0)} ms, Pause answered in ${big.pauseMs} ms, distance to bottom ${big.distance}`,
  );
} finally {
  await browser.close();
  wss.close();
  server.close();
}
