// Development backend: a small stand-in for the maker's backend service, for
// development builds and tests only. It listens on 127.0.0.1, keeps
// everything in memory and knows one demo account. It is not the real service
// and implements only what the desktop front end calls.
//
//   node devserver/server.js            (PORT=8787, MANIFEST_VERSION=1.3.0)
//
// Uses the `ws` and `pdfjs-dist` packages installed with the front end
// (frontend/node_modules).
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { randomBytes, randomUUID } from "node:crypto";
import { inflateRawSync } from "node:zlib";

const require = createRequire(new URL("../frontend/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

export const DEMO_EMAIL = "demo@quorvel.test";
export const DEMO_PASSWORD = "demo1234";

// Server message types of the session socket.
const MSG = { TRANSCRIPTION: 1, PREVIEW: 2, AI_RESPONSE: 3, AI_RESPONSE_CHUNK: 4 };
const BACKEND_TYPES = { 1: "interviewer", 2: "candidate", 3: "copilot" };
const SAMPLE_RATE = 16000;

export function createDevServer(options = {}) {
  const manifestVersion = options.manifestVersion ?? process.env.MANIFEST_VERSION ?? "1.3.0";
  const chunkDelayMs = options.chunkDelayMs ?? 15;
  const audioReportEvery = options.audioReportEvery ?? 10;
  const tokens = new Map(); // access token -> email
  const interviews = new Map(); // id -> record
  const feedback = [];
  let nextInterview = 1;

  function userFor(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
    return m ? tokens.get(m[1]) : undefined;
  }

  const routes = {
    "POST /auth/login": async (req) => {
      const body = await readJson(req);
      if (body?.email !== DEMO_EMAIL || body?.password !== DEMO_PASSWORD)
        return [401, { detail: "Invalid email or password" }];
      const access = randomBytes(24).toString("hex");
      tokens.set(access, DEMO_EMAIL);
      return [
        200,
        {
          access_token: access,
          refresh_token: randomBytes(24).toString("hex"),
          user: { id: 1, email: DEMO_EMAIL },
        },
      ];
    },
    "POST /auth/google/desktop/claim": async () => [
      400,
      { detail: "Google sign-in is not available on the development backend" },
    ],
    "GET /auth/me": async (req, user) => [200, { id: 1, email: user }],
    "DELETE /auth/account": async (req, user) => {
      // The demo account is a fixture: deleting it only revokes its sessions.
      for (const [t, email] of tokens) if (email === user) tokens.delete(t);
      return [200, { ok: true }];
    },
    "POST /interviews": async (req, user) => {
      const body = await readJson(req);
      if (!body || typeof body.job_title !== "string" || !body.job_title.trim())
        return [422, { detail: [{ loc: ["body", "job_title"], msg: "field required" }] }];
      if (!(body.interview_type in BACKEND_TYPES))
        return [422, { detail: "interview_type must be 1, 2 or 3" }];
      const id = nextInterview++;
      const record = {
        id,
        owner: user,
        status: "created",
        job_title: body.job_title,
        job_description: body.job_description ?? "",
        interview_type: body.interview_type,
        language: body.language || "en",
      };
      interviews.set(String(id), record);
      return [200, publicInterview(record)];
    },
    "POST /interviews/upload-resume": async (req) => {
      const parts = await readMultipart(req);
      const file = parts.find((p) => p.name === "file" && p.filename);
      if (!file) return [422, { detail: "file is required" }];
      const text = await extractText(file.filename, file.data);
      if (text === null) return [422, { detail: `Could not read text from ${file.filename}` }];
      return [200, { filename: file.filename, resume_text: text }];
    },
    "POST /feedback": async (req, user) => {
      const parts = await readMultipart(req);
      const field = (n) => parts.find((p) => p.name === n && !p.filename)?.data.toString("utf8") ?? "";
      const message = field("message").trim();
      if (!message) return [422, { detail: "message is required" }];
      const image = parts.find((p) => p.name === "image" && p.filename);
      feedback.push({
        user,
        message,
        category: field("category") || "general",
        image: image?.filename ?? null,
      });
      return [200, { ok: true, id: feedback.length }];
    },
    "POST /ai/analyze-screenshot": async (req) => {
      const parts = await readMultipart(req);
      const image = parts.find((p) => p.name === "image" && p.filename);
      if (!image) return [422, { detail: "image is required" }];
      const field = (n) => parts.find((p) => p.name === n && !p.filename)?.data.toString("utf8") ?? "";
      const role = field("job_title") || "the role";
      return [
        200,
        {
          text: `Received ${image.filename} (${image.data.length} bytes, ${image.type || "unknown type"}) for ${role}. The development backend does not read images; a real answer would appear here.`,
        },
      ];
    },
    "GET /desktop/latest.json": async (req) => {
      const base = `http://${req.headers.host}`;
      const v = manifestVersion;
      return [
        200,
        {
          version: v,
          notes: `Development build ${v}.`,
          downloads: {
            windows: `${base}/downloads/Quorvel-${v}-setup.exe`,
            macos: `${base}/downloads/Quorvel-${v}.dmg`,
            linux: `${base}/downloads/quorvel-${v}.AppImage`,
          },
        },
      ];
    },
  };
  const PUBLIC = new Set(["POST /auth/login", "POST /auth/google/desktop/claim", "GET /desktop/latest.json"]);

  const server = createServer(async (req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader(
      "Access-Control-Allow-Headers",
      "Content-Type, Authorization, Accept, Cache-Control, Pragma",
    );
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    if (req.method === "OPTIONS") return res.writeHead(204).end();
    const path = new URL(req.url, "http://x").pathname;
    let key = `${req.method} ${path}`;
    let interviewId;
    const cancel = /^\/interviews\/([^/]+)\/cancel$/.exec(path);
    if (req.method === "POST" && cancel)
      [key, interviewId] = ["POST /interviews/:id/cancel", decodeURIComponent(cancel[1])];
    try {
      const user = userFor(req);
      let answer;
      if (key === "POST /interviews/:id/cancel") {
        const record = interviews.get(interviewId);
        if (!user) answer = [401, { detail: "Not authenticated" }];
        else if (!record || record.owner !== user) answer = [404, { detail: "Interview not found" }];
        else answer = [200, publicInterview(Object.assign(record, { status: "cancelled" }))];
      } else if (!routes[key]) answer = [404, { detail: "Not Found" }];
      else if (!PUBLIC.has(key) && !user) answer = [401, { detail: "Not authenticated" }];
      else answer = await routes[key](req, user);
      const [status, body] = answer;
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(body));
    } catch (e) {
      res
        .writeHead(400, { "Content-Type": "application/json" })
        .end(JSON.stringify({ detail: String(e.message ?? e) }));
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname !== "/ws/copilot") return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      const user = tokens.get(url.searchParams.get("token") ?? "");
      const interview = interviews.get(url.searchParams.get("interview_id") ?? "");
      // Close codes: 4003 not signed in, 4004 unknown interview, 4002 interview cancelled.
      if (!user) return ws.close(4003, "not authenticated");
      if (!interview || interview.owner !== user) return ws.close(4004, "interview not found");
      if (interview.status === "cancelled") return ws.close(4002, "interview cancelled");
      copilotSession(ws, { chunkDelayMs, audioReportEvery });
    });
  });

  return {
    server,
    tokens,
    interviews,
    feedback,
    listen(port = 8787) {
      return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server.address().port)));
    },
    close() {
      for (const c of wss.clients) c.terminate();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// One live session: answers the configuration, turns each text segment into a
// transcription and a streamed answer, and measures incoming audio.
function copilotSession(ws, { chunkDelayMs, audioReportEvery }) {
  let config = { language: "en", job_title: "", interview_type: 2 };
  const audio = { frames: 0, samples: 0 };
  const send = (msg) => ws.readyState === ws.OPEN && ws.send(JSON.stringify(msg));

  ws.on("message", (data, isBinary) => {
    if (isBinary) return onAudio(data);
    let msg;
    try {
      msg = JSON.parse(data.toString("utf8"));
    } catch {
      return;
    }
    if (msg.type === "config") {
      config = { ...config, ...msg };
      const mode = BACKEND_TYPES[config.interview_type] ?? "candidate";
      send({
        type: MSG.PREVIEW,
        text: `Session ready: ${mode} mode, ${config.language || "en"}${config.job_title ? `, ${config.job_title}` : ""}`,
      });
    } else if (msg.type === "transcript_text" && typeof msg.text === "string" && msg.text.trim()) {
      send({ type: MSG.TRANSCRIPTION, text: msg.text });
      streamAnswer(msg.text, msg.language || config.language || "en");
    } else if (msg.type === "ping") {
      send({ type: "pong" });
    } else if (msg.type === "stop") {
      ws.close(1000, "stopped");
    }
  });

  function onAudio(data) {
    const n = Math.floor(data.length / 4);
    let sum = 0;
    for (let i = 0; i < n; i++) {
      const s = data.readFloatLE(i * 4);
      sum += s * s;
    }
    audio.frames += 1;
    audio.samples += n;
    if (audio.frames !== 1 && audio.frames % audioReportEvery !== 0) return;
    const rms = n ? Math.sqrt(sum / n) : 0;
    const level = rms > 0 ? `${(20 * Math.log10(rms)).toFixed(1)} dBFS` : "silence";
    const seconds = (audio.samples / SAMPLE_RATE).toFixed(2);
    send({
      type: MSG.TRANSCRIPTION,
      text: `Audio received: ${audio.frames} frames, ${seconds} s, level ${level}`,
    });
  }

  function streamAnswer(question, language) {
    const responseId = randomUUID().replace(/-/g, "").slice(0, 12);
    const role = config.job_title || "this role";
    // "/stream N" asks for a long answer in N chunks, one list line each, with
    // a link on top: for driving the overlay through a long, fast answer.
    const long = /^\/stream (\d{1,4})$/.exec(question.trim());
    let pieces;
    if (long) {
      const n = Math.max(1, Number(long[1]));
      pieces = [`**Long answer** ([reference](https://example.com/guide))\n\n`];
      for (let i = 1; pieces.length < n; i++) {
        pieces.push(`- Point ${i}: one concrete step, with the reason it matters for ${role}.\n`);
      }
    } else {
      const answer = `**Suggested answer** (${language}) to: _${question.trim()}_\n\n- Start with a short, direct answer.\n- Give one concrete example from your work relevant to ${role}.\n- Close with the result and what you learned.`;
      pieces = answer.match(/[\s\S]{1,40}/g);
    }
    const answer = pieces.join("");
    // One timer at a time, so the chunks leave in order and the whole answer last.
    const next = (i) =>
      setTimeout(() => {
        send({ type: MSG.AI_RESPONSE_CHUNK, text: pieces[i], response_id: responseId });
        if (i + 1 < pieces.length) next(i + 1);
        else send({ type: MSG.AI_RESPONSE, text: answer, response_id: responseId });
      }, chunkDelayMs);
    next(0);
  }
}

function publicInterview({ owner: _owner, ...rest }) {
  return rest;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

async function readJson(req) {
  const body = await readBody(req);
  if (!body.length) return null;
  return JSON.parse(body.toString("utf8"));
}

// Minimal multipart/form-data reader: [{name, filename, type, data}].
async function readMultipart(req) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(req.headers["content-type"] ?? "");
  if (!m) throw new Error("expected a multipart/form-data body");
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const body = await readBody(req);
  const parts = [];
  let start = body.indexOf(boundary);
  while (start !== -1) {
    const next = body.indexOf(boundary, start + boundary.length);
    if (next === -1) break;
    const part = body.subarray(start + boundary.length + 2, next - 2); // skip CRLFs
    const split = part.indexOf("\r\n\r\n");
    const head = part.subarray(0, split).toString("utf8");
    const name = /name="([^"]*)"/.exec(head)?.[1];
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1];
    parts.push({ name, filename, type, data: part.subarray(split + 4) });
    start = next;
  }
  return parts;
}

// Résumé text: plain text as is, the paragraphs of a .docx, the text of a PDF
// as Mozilla's PDF.js reads it. Null when nothing can be read.
export async function extractText(filename, data) {
  const lower = filename.toLowerCase();
  if (lower.endsWith(".txt") || lower.endsWith(".md") || lower.endsWith(".markdown"))
    return data.toString("utf8");
  if (lower.endsWith(".docx")) return docxText(data);
  if (lower.endsWith(".pdf")) return pdfText(data);
  return null;
}

function docxText(zip) {
  // Walk the zip's local file headers up to word/document.xml.
  let off = 0;
  while (off + 30 <= zip.length && zip.readUInt32LE(off) === 0x04034b50) {
    const method = zip.readUInt16LE(off + 8);
    const size = zip.readUInt32LE(off + 18);
    const nameLen = zip.readUInt16LE(off + 26);
    const extraLen = zip.readUInt16LE(off + 28);
    const name = zip.subarray(off + 30, off + 30 + nameLen).toString("utf8");
    const dataStart = off + 30 + nameLen + extraLen;
    if (name === "word/document.xml") {
      const raw = zip.subarray(dataStart, dataStart + size);
      const xml = (method === 8 ? inflateRawSync(raw) : raw).toString("utf8");
      return xml
        .replace(/<\/w:p>/g, "\n")
        .replace(/<[^>]+>/g, "")
        .replace(/&lt;/g, "<")
        .replace(/&gt;/g, ">")
        .replace(/&quot;/g, '"')
        .replace(/&apos;/g, "'")
        .replace(/&amp;/g, "&")
        .trim();
    }
    off = dataStart + size;
  }
  return null;
}

let pdfjs;

// Every page's text items in reading order; a line ends where PDF.js marks an
// end of line. Null for a file that is no readable PDF or holds no text.
async function pdfText(pdf) {
  pdfjs ??= await import(require.resolve("pdfjs-dist/legacy/build/pdf.mjs"));
  let doc;
  try {
    doc = await pdfjs.getDocument({
      data: new Uint8Array(pdf),
      isEvalSupported: false,
      disableFontFace: true,
      useSystemFonts: false,
      verbosity: 0,
    }).promise;
  } catch {
    return null;
  }
  try {
    const pages = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      pages.push(content.items.map((item) => (item.str ?? "") + (item.hasEOL ? "\n" : "")).join(""));
    }
    const text = pages
      .join("\n")
      .split("\n")
      .map((line) => line.trimEnd())
      .join("\n")
      .trim();
    return text || null;
  } finally {
    await doc.destroy();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const port = Number(process.env.PORT || 8787);
  const dev = createDevServer();
  dev
    .listen(port)
    .then((p) =>
      console.log(`[devserver] development backend on http://127.0.0.1:${p} (demo account ${DEMO_EMAIL})`),
    );
}
