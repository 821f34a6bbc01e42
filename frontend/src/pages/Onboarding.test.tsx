import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startLoopback } from "../test/loopback";

let server: Awaited<ReturnType<typeof startLoopback>>;
let Onboarding: typeof import("./Onboarding").Onboarding;
const invoked: { cmd: string; args: Record<string, unknown> }[] = [];

beforeAll(async () => {
  server = await startLoopback();
  vi.stubEnv("VITE_API_BASE", server.url);
  vi.resetModules();
  Onboarding = (await import("./Onboarding")).Onboarding;
  Object.defineProperty(window, "__QV_INTERNALS__", {
    configurable: true,
    value: {
      label: "main",
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        invoked.push({ cmd, args });
        if (cmd === "start_web_auth_session") throw "Web auth sessions are only available on macOS.";
        if (cmd === "start_audio_capture") throw "no audio device";
        return null;
      },
    },
  });
});
afterAll(async () => {
  vi.unstubAllEnvs();
  delete (window as { __QV_INTERNALS__?: unknown }).__QV_INTERNALS__;
  await server.close();
});
beforeEach(() => {
  localStorage.clear();
  invoked.length = 0;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function fill(email: string, password: string) {
  fireEvent.change(screen.getByRole("textbox", { name: "Email" }), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
}

async function submit() {
  await act(async () => {
    fireEvent.submit(screen.getByRole("button", { name: "Sign in" }).closest("form")!);
  });
}

describe("Onboarding", () => {
  it("asks for both fields and sends nothing without them", async () => {
    render(<Onboarding onDone={() => {}} />);
    fill("   ", "secret");
    await submit();
    expect(screen.getByRole("alert").textContent).toBe("Please enter your email and password.");
    expect(server.requests).toHaveLength(0);
  });

  it("stores an answer without user or refresh token with the typed e-mail, trimmed", async () => {
    server.reply(200, '{"access_token":"tok"}');
    localStorage.setItem("qv.theme", "light");
    render(<Onboarding onDone={() => {}} />);
    fill("  me@x.io ", " pw ");
    await submit();
    await screen.findByText("2 / 3");
    expect(JSON.parse(server.requests.at(-1)!.body)).toEqual({ email: "me@x.io", password: " pw " });
    expect(localStorage.getItem("qv.token")).toBe("tok");
    expect(localStorage.getItem("qv.refreshToken")).toBe("");
    expect(localStorage.getItem("qv.user")).toBe("");
    expect(localStorage.getItem("qv.email")).toBe("me@x.io");
    expect(localStorage.getItem("qv.theme")).toBe("light");
  });

  it("shows the backend's refusal and keeps the form", async () => {
    server.reply(401, '{"detail":"Invalid email or password"}');
    render(<Onboarding onDone={() => {}} />);
    fill("me@x.io", "bad");
    await submit();
    expect((await screen.findByRole("alert")).textContent).toBe("Invalid email or password");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("bad");
  });

  it("on a Mac ends the Google sign-in with the command's refusal and leaves the form usable", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    render(<Onboarding onDone={() => {}} />);
    await act(async () => {
      screen.getByRole("button", { name: /Continue with Google/ }).click();
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "Google sign-in failed: Web auth sessions are only available on macOS.",
    );
    const call = invoked.find((c) => c.cmd === "start_web_auth_session")!;
    expect(call.args.callbackScheme).toBe("quorvel");
    expect(String(call.args.authUrl)).toMatch(
      /^https:\/\/accounts\.google\.com\/o\/oauth2\/v2\/auth\?client_id=/,
    );
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("on Linux offers Google sign-in disabled, with the reason, and calls nothing", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    render(<Onboarding onDone={() => {}} />);
    const google = screen.getByRole("button", { name: /Continue with Google/ }) as HTMLButtonElement;
    expect(google.disabled).toBe(true);
    expect(google.getAttribute("aria-describedby")).toBe("qv-google-unavailable");
    expect(document.getElementById("qv-google-unavailable")!.textContent).toMatch(/web sign-in session/);
    await act(async () => google.click());
    expect(invoked).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    [
      "Linux x86_64",
      /PulseAudio or PipeWire/,
      /visible to screen sharing/,
      "Microphone — your default input, in Candidate Mode.",
    ],
    [
      "MacIntel",
      /macOS will now ask you/,
      /invisible to screen sharing/,
      "Microphone — used in Candidate Mode, and in Interviewer Mode when you choose it instead of system audio.",
    ],
    [
      "Win32",
      /Windows may ask for the Microphone when Candidate Mode/,
      /invisible/,
      "Microphone — used in Candidate Mode.",
    ],
  ])("on %s the first-run screens say what is true there", async (platform, permission, welcome, mic) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    server.reply(200, '{"access_token":"t4"}');
    render(<Onboarding onDone={() => {}} />);
    fill("me@x.io", "pw");
    await submit();
    await screen.findByText("2 / 3");
    expect(document.body.textContent).toMatch(welcome);
    // On-device recognition keeps the audio here only for English.
    expect(document.body.textContent).toMatch(/On-device speech recognition for English/);
    act(() => screen.getByRole("button", { name: "Get started" }).click());
    const shown = document.body.textContent!;
    expect(shown).toMatch(permission);
    // The cloud path streams the audio itself; the microphone serves Candidate Mode.
    expect(shown).toContain("The audio is streamed to Quorvel's servers to be transcribed");
    expect(shown).not.toMatch(/upload raw audio|only used in Interviewer Mode|for Interviewer Mode/);
    const items = [...document.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toContain(mic);
    if (platform.startsWith("Linux")) expect(shown).not.toMatch(/mac|⌘/i);
  });

  it("signs in alone after a sign-out and finishes at once", async () => {
    server.reply(200, '{"access_token":"t2","refresh_token":"r2","user":{"email":"srv@x.io"}}');
    localStorage.setItem("qv.onboarded", "true");
    const onDone = vi.fn();
    render(<Onboarding onDone={onDone} />);
    fill("typed@x.io", "pw");
    await submit();
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(localStorage.getItem("qv.email")).toBe("srv@x.io");
    expect(localStorage.getItem("qv.refreshToken")).toBe("r2");
  });

  it("finishes the first run even when the audio permission trigger fails", async () => {
    server.reply(200, '{"access_token":"t3"}');
    const onDone = vi.fn();
    render(<Onboarding onDone={onDone} />);
    fill("me@x.io", "pw");
    await submit();
    const getStarted = await screen.findByRole("button", { name: "Get started" });
    act(() => getStarted.click());
    expect(screen.getByText("3 / 3")).toBeTruthy();
    await act(async () => {
      screen.getByRole("button", { name: "Continue" }).click();
    });
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(invoked.map((c) => c.cmd)).toEqual(["start_audio_capture", "stop_audio_capture"]);
    expect(invoked[0].args).toEqual({ source: "system" });
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("qv.onboarded")).toBe("true");
  });
});
