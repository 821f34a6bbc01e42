// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startLoopback } from "../test/loopback";

let server: Awaited<ReturnType<typeof startLoopback>>;
let api: typeof import("./api");

beforeAll(async () => {
  server = await startLoopback();
  vi.stubEnv("VITE_API_BASE", server.url);
  vi.resetModules();
  api = await import("./api");
});
afterAll(async () => {
  vi.unstubAllEnvs();
  await server.close();
});

async function failure(p: Promise<unknown>): Promise<{ message: string; status?: number; name: string }> {
  try {
    await p;
  } catch (e) {
    return e as { message: string; status?: number; name: string };
  }
  throw new Error("expected the call to fail");
}

describe("errorMessage", () => {
  const long = "x".repeat(400);
  it.each([
    ["a detail text", 404, '{"detail":"Interview not found"}', "Interview not found"],
    ["a detail text, on one line", 400, '{"detail":"  two\\n  lines "}', "two lines"],
    [
      "a validation list, field and message",
      422,
      '{"detail":[{"loc":["body","job_title"],"msg":"field required"},{"loc":["body"],"msg":"bad body"}]}',
      "job_title: field required; bad body",
    ],
    ["a detail object with a message", 400, '{"detail":{"message":"Quota used up"}}', "Quota used up"],
    ["JSON without detail", 400, '{"error":"bad"}', "Request failed (400 Bad Request)"],
    ["an empty detail", 409, '{"detail":""}', "Request failed (409 Conflict)"],
    ["a detail that is a number", 400, '{"detail":7}', "Request failed (400 Bad Request)"],
    ["a detail holding markup", 500, '{"detail":"<b>boom</b>"}', "Server error (500 Internal Server Error)"],
    [
      "an HTML page from a proxy",
      502,
      "<html><body><h1>502 Bad Gateway</h1><hr>nginx</body></html>",
      "Server error (502 Bad Gateway)",
    ],
    ["an empty body", 500, "", "Server error (500 Internal Server Error)"],
    ["plain text", 503, "upstream connect error", "Server error (503 Service Unavailable)"],
    ["an unknown status", 599, "", "Server error (599)"],
    ["a long detail, cut", 400, JSON.stringify({ detail: long }), `${"x".repeat(299)}…`],
    ["a 2 MB body", 500, "y".repeat(2_000_000), "Server error (500 Internal Server Error)"],
  ])("maps %s", (_name, status, body, message) => {
    expect(api.errorMessage(status, body)).toBe(message);
  });

  it("takes the answer's own reason for a status it does not know", () => {
    expect(api.errorMessage(418, "", "I'm a teapot")).toBe("Request failed (418 I'm a teapot)");
    expect(api.errorMessage(302, "")).toBe("Unexpected answer from the server (302)");
  });
});

describe("req", () => {
  it("throws ApiError with the readable text and the status", async () => {
    server.reply(502, "<html><body>Bad Gateway</body></html>", "text/html");
    const e = await failure(api.getMe("tok"));
    expect([e.name, e.message, e.status]).toEqual(["ApiError", "Server error (502 Bad Gateway)", 502]);
    expect(api.isAuthError(e)).toBe(false);
  });

  it("recognises a 401 even behind an HTML body and reports the expired session", async () => {
    const expired = vi.fn();
    const stop = api.onSessionExpired(expired);
    server.reply(401, "<html>Unauthorized</html>", "text/html");
    const e = await failure(api.getMe("stale"));
    expect(e.message).toBe("Request failed (401 Unauthorized)");
    expect(api.isAuthError(e)).toBe(true);
    expect(expired).toHaveBeenCalledTimes(1);

    // A refused sign-in is no expired session.
    server.reply(401, '{"detail":"Invalid email or password"}');
    expect((await failure(api.login("a@b.c", "x"))).message).toBe("Invalid email or password");
    expect(expired).toHaveBeenCalledTimes(1);
    stop();
  });

  it("ends the session instead of sending a damaged token", async () => {
    const expired = vi.fn();
    const stop = api.onSessionExpired(expired);
    const before = server.requests.length;
    for (const token of ["abc\ndef", "tökenü", "日本"]) {
      const e = await failure(api.getMe(token));
      expect([e.message, api.isAuthError(e)]).toEqual([api.DAMAGED_TOKEN_ERROR, true]);
    }
    expect(server.requests.length).toBe(before);
    expect(expired).toHaveBeenCalledTimes(3);
    stop();
  });

  it.each([
    ["an empty object", "{}"],
    ["an empty token", '{"access_token":""}'],
    ["a token with a line break", '{"access_token":"a\\nb"}'],
    ["null", "null"],
  ])("refuses a sign-in answer with %s", async (_name, body) => {
    server.reply(200, body);
    const e = await failure(api.login("a@b.c", "pw"));
    expect([e.name, e.message]).toEqual(["ApiError", api.NO_TOKEN_ERROR]);
  });

  it("sends JSON content type and the bearer token on GET and DELETE", async () => {
    server.reply(200, '{"email":"a@b.c"}');
    expect(await api.getMe("tok-1")).toEqual({ email: "a@b.c" });
    await api.deleteAccount("tok-2");
    const [get, del] = server.requests.slice(-2);
    expect([get.method, get.url, get.headers["content-type"], get.headers.authorization]).toEqual([
      "GET",
      "/auth/me",
      "application/json",
      "Bearer tok-1",
    ]);
    expect([del.method, del.url, del.headers["content-type"], del.body]).toEqual([
      "DELETE",
      "/auth/account",
      "application/json",
      "",
    ]);
  });

  it("posts the sign-in without a token", async () => {
    server.reply(200, '{"access_token":"a","user":{"email":"x@y.z"}}');
    await api.login("x@y.z", " pass word ");
    const last = server.requests.at(-1)!;
    expect(last.headers.authorization).toBeUndefined();
    expect(JSON.parse(last.body)).toEqual({ email: "x@y.z", password: " pass word " });
  });

  it("fails readably when a success answer is not JSON, and takes 204 as no content", async () => {
    server.reply(200, "<html>captive portal</html>", "text/html");
    const e = await failure(api.getMe("tok"));
    expect([e.message, e.status]).toEqual(["Unreadable answer from the server (200 OK)", 0]);
    server.reply(204, "");
    await expect(api.deleteAccount("tok")).resolves.toBeNull();
  });

  it("rejects readably without a status when nothing answers", async () => {
    vi.stubEnv("VITE_API_BASE", "http://127.0.0.1:9");
    vi.resetModules();
    const offline = await import("./api");
    vi.stubEnv("VITE_API_BASE", server.url);
    const e = await failure(offline.getMe("tok"));
    expect(offline.isAuthError(e)).toBe(false);
    expect([e.name, e.message, e.status]).toEqual(["ApiError", offline.NETWORK_ERROR, 0]);
  });

  it("gives up on a backend that never answers, also in the middle of a body", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      server.answer(() => {}); // headers never come
      const silent = failure(api.getMe("tok"));
      await vi.advanceTimersByTimeAsync(api.REQUEST_TIMEOUT_MS);
      expect([(await silent).message, (await silent).status]).toEqual([
        api.timeoutError(api.REQUEST_TIMEOUT_MS),
        0,
      ]);
      expect(api.timeoutError(api.REQUEST_TIMEOUT_MS)).toBe(
        "The server did not answer within 20 seconds. Please try again.",
      );

      server.answer((_req, res) => {
        res.writeHead(500, { "Content-Type": "text/html" });
        res.write("<html>half a page"); // and never ends
      });
      const stalled = failure(api.submitFeedback("tok", "hi"));
      await vi.advanceTimersByTimeAsync(api.REQUEST_TIMEOUT_MS);
      await vi.advanceTimersByTimeAsync(api.UPLOAD_TIMEOUT_MS - api.REQUEST_TIMEOUT_MS);
      expect((await stalled).message).toBe(api.timeoutError(api.UPLOAD_TIMEOUT_MS));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("multipart operations", () => {
  const file = () => new File(["hello"], "cv.pdf", { type: "application/pdf" });

  it("fails with the same readable texts and statuses as JSON requests", async () => {
    server.reply(400, '{"error":"no detail"}');
    const upload = await failure(api.uploadResume("tok", file()));
    expect([upload.name, upload.message, upload.status]).toEqual([
      "ApiError",
      "Request failed (400 Bad Request)",
      400,
    ]);

    server.reply(413, '{"detail":"too big"}');
    const feedback = await failure(api.submitFeedback("tok", "hi"));
    expect([feedback.message, feedback.status]).toEqual(["too big", 413]);

    server.reply(502, "<html>proxy</html>", "text/html");
    const shot = await failure(api.analyzeScreenshot("tok", { image: new Blob(["x"]) }));
    expect([shot.message, shot.status]).toEqual(["Server error (502 Bad Gateway)", 502]);

    const expired = vi.fn();
    const stop = api.onSessionExpired(expired);
    server.reply(401, '{"detail":"Not authenticated"}');
    expect(api.isAuthError(await failure(api.submitFeedback("old", "hi")))).toBe(true);
    expect(expired).toHaveBeenCalledTimes(1);
    stop();
  });

  it("sends only the authorization header, also with an empty token", async () => {
    server.reply(200, '{"filename":"cv.pdf","resume_text":"text"}');
    expect(await api.uploadResume("", file())).toEqual({ filename: "cv.pdf", resume_text: "text" });
    const last = server.requests.at(-1)!;
    expect(last.headers.authorization).toBe("Bearer");
    expect(last.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    expect(last.body).toContain('name="file"; filename="cv.pdf"');
  });

  it("sends the screenshot fields in order, with defaults, and no empty prompt", async () => {
    server.reply(200, '{"text":"ok"}');
    await api.analyzeScreenshot("tok", { image: new Blob(["img"]), jobTitle: "SRE", prompt: "" });
    const names = [...server.requests.at(-1)!.body.matchAll(/; name="([^"]+)"/g)].map((m) => m[1]);
    expect(names).toEqual([
      "image",
      "language",
      "job_title",
      "job_description",
      "candidate_name",
      "resume_text",
      "interview_type",
    ]);
    const body = server.requests.at(-1)!.body;
    expect(body).toContain('filename="screenshot.jpg"');
    expect(body).toMatch(/name="language"\r\n\r\nen\r\n/);
    expect(body).toMatch(/name="interview_type"\r\n\r\n3\r\n/);
  });

  it("sends feedback with the general category and no image part by default", async () => {
    server.reply(200, '{"ok":true}');
    await api.submitFeedback("tok", "hello");
    const body = server.requests.at(-1)!.body;
    expect(body).toMatch(/name="category"\r\n\r\ngeneral\r\n/);
    expect(body).not.toContain('name="image"');
  });
});
