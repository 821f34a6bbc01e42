// Shared set-up of the live-session, wizard and settings browser tests: a
// real sign-in and interview on the development backend, stored the way the
// main window stores them.
import type { APIRequestContext, Page } from "@playwright/test";
import { API } from "../playwright.config";

/** The development backend that the tested build talks to. */
export const BACKEND = API;
export const DEMO = { email: "demo@quorvel.test", password: "demo1234" };

export async function signIn(request: APIRequestContext): Promise<string> {
  const res = await request.post(`${BACKEND}/auth/login`, { data: DEMO });
  if (!res.ok()) throw new Error(`sign-in failed: ${res.status()} ${await res.text()}`);
  return (await res.json()).access_token as string;
}

export async function createInterview(
  request: APIRequestContext,
  token: string,
  interviewType = 2,
): Promise<string> {
  const res = await request.post(`${BACKEND}/interviews`, {
    headers: { Authorization: `Bearer ${token}` },
    data: {
      job_title: "Backend Engineer",
      job_description: "",
      interview_type: interviewType,
      language: "en",
    },
  });
  if (!res.ok()) throw new Error(`interview creation failed: ${res.status()}`);
  return String((await res.json()).id);
}

/** Puts values into local storage before any of the page's scripts run (first load only). */
export async function seedStorage(page: Page, values: Record<string, string>) {
  await page.addInitScript((v) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, val] of Object.entries(v)) localStorage.setItem(k, val);
  }, values);
}

/** Commands the page has invoked so far, in order. */
export function invokedCommands(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() =>
    (
      window as unknown as { __fake: { calls: { cmd: string; args: Record<string, unknown> }[] } }
    ).__fake.calls.filter((c) => !c.cmd.startsWith("plugin:event|")),
  );
}

/** Base64 of 32-bit little-endian floats, as the native side sends audio blocks. */
export function floatBlockB64(samples: number, value: number): string {
  return Buffer.from(new Float32Array(samples).fill(value).buffer).toString("base64");
}
