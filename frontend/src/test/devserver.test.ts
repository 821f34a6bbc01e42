// @vitest-environment node
// The development backend stands in for the real one in browser tests; these
// checks keep its session socket faithful to the protocol the client speaks.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { createDevServer, DEMO_EMAIL, DEMO_PASSWORD, type DevServer } from "../../../devserver/server.js";

// Tools run without holding the event loop, so the server and the client
// keep their timers.
const run = promisify(execFile);

let dev: DevServer;
let base: string;
let token: string;

beforeAll(async () => {
  dev = createDevServer({ chunkDelayMs: 1, audioReportEvery: 2 });
  // The tests' fetches reuse idle connections. Where the server drops one
  // after its usual 5 s while the next request is already on it (a loaded
  // machine stalls the event loop that long), that request fails with a
  // reset; so idle connections stay until the server closes.
  dev.server.keepAliveTimeout = 10 * 60_000;
  base = `127.0.0.1:${await dev.listen(0)}`;
  const res = await fetch(`http://${base}/auth/login`, {
    method: "POST",
    body: JSON.stringify({ email: DEMO_EMAIL, password: DEMO_PASSWORD }),
  });
  token = (await res.json()).access_token;
});
afterAll(async () => {
  const closed = dev.close();
  dev.server.closeAllConnections(); // idle ones would otherwise stay for the keep-alive time
  await closed;
});

async function createInterview(): Promise<number> {
  const res = await fetch(`http://${base}/interviews`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
    body: JSON.stringify({ job_title: "SRE", job_description: "", interview_type: 2, language: "en" }),
  });
  return (await res.json()).id;
}

function session(query: string) {
  const ws = new WebSocket(`ws://${base}/ws/copilot?${query}`);
  const frames: Record<string, unknown>[] = [];
  const closed = new Promise<[number, string]>((resolve) =>
    ws.on("close", (code, reason) => resolve([code, reason.toString()])),
  );
  ws.on("message", (data) => frames.push(JSON.parse(data.toString())));
  const opened = new Promise((resolve) => ws.on("open", resolve));
  const until = (n: number) =>
    new Promise<void>((resolve) => {
      const check = () => (frames.length >= n ? resolve() : setTimeout(check, 5));
      check();
    });
  return { ws, frames, closed, opened, until };
}

describe("development backend", () => {
  it("answers REST errors with a detail and refuses unknown tokens", async () => {
    const me = await fetch(`http://${base}/auth/me`, { headers: { Authorization: "Bearer nope" } });
    expect([me.status, await me.json()]).toEqual([401, { detail: "Not authenticated" }]);
    const form = new FormData();
    form.append("file", new Blob(["Ten years of on-call."]), "cv.txt");
    const up = await fetch(`http://${base}/interviews/upload-resume`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}` },
      body: form,
    });
    expect(await up.json()).toEqual({ filename: "cv.txt", resume_text: "Ten years of on-call." });
  });

  it("reads every line of a PDF made by enscript and Ghostscript, across pages", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-pdf-"));
    try {
      // 70 lines: enscript puts 66 on a page, so the résumé runs onto a second one.
      const lines = Array.from({ length: 70 }, (_, i) => `Line ${i + 1}: shipped service number ${i * 7}`);
      writeFileSync(join(dir, "cv.txt"), `${lines.join("\n")}\n`);
      await run("enscript", ["-B", "-q", "-p", join(dir, "cv.ps"), join(dir, "cv.txt")]);
      await run("ps2pdf", [join(dir, "cv.ps"), join(dir, "cv.pdf")]);
      const form = new FormData();
      form.append("file", new Blob([readFileSync(join(dir, "cv.pdf"))]), "cv.pdf");
      const up = await fetch(`http://${base}/interviews/upload-resume`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}` },
        body: form,
      });
      const { resume_text: text } = await up.json();
      expect(text.split("\n").filter((l: string) => l.trim())).toEqual(lines);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("answers a file that is no PDF with a readable refusal", async () => {
    const form = new FormData();
    form.append("file", new Blob(["not a pdf at all"]), "cv.pdf");
    const up = await fetch(`http://${base}/interviews/upload-resume`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}` },
      body: form,
    });
    expect([up.status, await up.json()]).toEqual([422, { detail: "Could not read text from cv.pdf" }]);
  });

  it("streams an answer for a text segment after answering the configuration", async () => {
    const id = await createInterview();
    const s = session(`interview_id=${id}&token=${token}`);
    await s.opened;
    s.ws.send(JSON.stringify({ type: "config", language: "en", job_title: "SRE", interview_type: 2 }));
    s.ws.send(JSON.stringify({ type: "transcript_text", text: "Why SRE?", language: "en" }));
    await s.until(3);
    while (s.frames.at(-1)?.type !== 3) await s.until(s.frames.length + 1);
    const [preview, transcript, ...answer] = s.frames;
    expect(preview.type).toBe(2);
    expect(transcript).toEqual({ type: 1, text: "Why SRE?" });
    const chunks = answer.slice(0, -1);
    const done = answer.at(-1)!;
    expect(chunks.length).toBeGreaterThan(1);
    expect(chunks.every((c) => c.type === 4 && c.response_id === done.response_id)).toBe(true);
    expect(chunks.map((c) => c.text).join("")).toBe(done.text);
    expect(done.text).toContain("Why SRE?");
    s.ws.send(JSON.stringify({ type: "stop" }));
    expect(await s.closed).toEqual([1000, "stopped"]);
  });

  it("measures binary audio and reports it as a transcription", async () => {
    const id = await createInterview();
    const s = session(`interview_id=${id}&token=${token}`);
    await s.opened;
    const block = Buffer.alloc(6400);
    for (let i = 0; i < 1600; i++) block.writeFloatLE(0.5, i * 4);
    s.ws.send(block);
    s.ws.send(block);
    await s.until(2);
    expect(s.frames.map((f) => f.text)).toEqual([
      "Audio received: 1 frames, 0.10 s, level -6.0 dBFS",
      "Audio received: 2 frames, 0.20 s, level -6.0 dBFS",
    ]);
    s.ws.close();
  });

  it.each([
    ["an unknown token", (id: number) => `interview_id=${id}&token=bad`, 4003],
    ["an unknown interview", () => `interview_id=999&token=${token}`, 4004],
  ])("closes the socket for %s", async (_name, query, code) => {
    const s = session(query(await createInterview()));
    expect((await s.closed)[0]).toBe(code);
  });
});
