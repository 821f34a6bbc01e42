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

describe("req error mapping", () => {
  it.each([
    ["a detail text", 404, '{"detail":"Interview not found"}', "Interview not found"],
    [
      "a detail list, as its JSON text",
      422,
      '{"detail":[{"msg":"field required"}]}',
      '[{"msg":"field required"}]',
    ],
    ["JSON without detail, as the whole body", 400, '{"error":"bad"}', '{"error":"bad"}'],
    ["an empty detail, as the whole body", 400, '{"detail":""}', '{"detail":""}'],
    [
      "an HTML body from a proxy, raw",
      502,
      "<html><body>Bad Gateway</body></html>",
      "<html><body>Bad Gateway</body></html>",
    ],
    ["an empty body", 500, "", ""],
  ])("maps %s", async (_name, status, body, message) => {
    server.reply(status, body);
    const e = await failure(api.getMe("tok"));
    expect(e.name).toBe("ApiError");
    expect(e.message).toBe(message);
    expect(e.status).toBe(status);
    expect(api.isAuthError(e)).toBe(false);
  });

  it("recognises a 401 even behind an HTML body", async () => {
    server.reply(401, "<html>Unauthorized</html>", "text/html");
    const e = await failure(api.getMe("stale"));
    expect(e.message).toBe("<html>Unauthorized</html>");
    expect(api.isAuthError(e)).toBe(true);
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

  it("fails without a status when a success answer is not JSON", async () => {
    server.reply(200, "");
    const e = await failure(api.getMe("tok"));
    expect(e.status).toBeUndefined();
  });

  it("rejects without a status when nothing answers", async () => {
    vi.stubEnv("VITE_API_BASE", "http://127.0.0.1:9");
    vi.resetModules();
    const offline = await import("./api");
    vi.stubEnv("VITE_API_BASE", server.url);
    const e = await failure(offline.getMe("tok"));
    expect(offline.isAuthError(e)).toBe(false);
    expect(e.status).toBeUndefined();
  });
});

describe("multipart operations", () => {
  const file = () => new File(["hello"], "cv.pdf", { type: "application/pdf" });

  it("takes only the detail member as the error text", async () => {
    server.reply(400, '{"error":"no detail"}');
    const upload = await failure(api.uploadResume("tok", file()));
    expect([upload.name, upload.message, upload.status]).toEqual(["ApiError", "", 400]);

    server.reply(413, '{"detail":"too big"}');
    const feedback = await failure(api.submitFeedback("tok", "hi"));
    expect([feedback.message, feedback.status]).toEqual(["too big", undefined]);

    server.reply(502, "<html>proxy</html>");
    const shot = await failure(api.analyzeScreenshot("tok", { image: new Blob(["x"]) }));
    expect([shot.message, shot.status]).toEqual(["<html>proxy</html>", undefined]);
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
