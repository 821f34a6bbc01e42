import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SCREENSHOT_UNAVAILABLE } from "../components/copilot/StatusBar";
import { answerText, PATHOLOGICAL_ANSWERS } from "../test/pathologicalAnswers";
import {
  calls,
  FakeSocket,
  installBridge,
  installSessionFakes,
  removeSessionFakes,
} from "../test/sessionFakes";
import Copilot from "./Copilot";

function messages() {
  return Array.from(document.querySelectorAll(".copilot-msg")).map((el) => ({
    role: el.classList.contains("is-q") ? "q" : "a",
    text: el.querySelector(".copilot-msg-body")?.textContent ?? "",
    streaming: el.querySelector(".copilot-cursor") !== null,
  }));
}

/** Lets the page render the session's latest view (it renders once per animation frame). */
async function nextFrame() {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

async function startSession() {
  render(<Copilot />);
  fireEvent.click(screen.getByTitle("Start"));
  await waitFor(() => expect(FakeSocket.instances).toHaveLength(1));
  act(() => FakeSocket.last().serverOpen());
  await screen.findByText("Tell me about yourself.");
  return FakeSocket.last();
}

beforeEach(installSessionFakes);

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  removeSessionFakes();
});

describe("Copilot answer assembly", () => {
  it("keeps an answer in one piece above a question that arrives while it streams", async () => {
    const sock = await startSession();
    act(() => {
      sock.serverMessage({ type: 4, text: "Use ", response_id: "A" });
      sock.serverMessage({ type: 1, text: "And what about tests?" });
      sock.serverMessage({ type: 4, text: "channels.", response_id: "A" });
    });
    await nextFrame();
    expect(messages()).toEqual([
      { role: "a", text: "Tell me about yourself.", streaming: false },
      { role: "a", text: "Use channels.▍", streaming: true },
      { role: "q", text: "And what about tests?", streaming: false },
    ]);
    expect(screen.getByText("Answering")).toBeTruthy();
  });

  it("keeps the assembled text when the final answer is empty, and shows nothing for an unknown id", async () => {
    const sock = await startSession();
    act(() => {
      sock.serverMessage({ type: 4, text: "Partial answer", response_id: "A" });
      sock.serverMessage({ type: 3, text: "", response_id: "A" });
      sock.serverMessage({ type: 3, text: "never streamed", response_id: "B" });
    });
    await nextFrame();
    expect(messages()).toEqual([
      { role: "a", text: "Tell me about yourself.", streaming: false },
      { role: "a", text: "Partial answer", streaming: false },
    ]);
    expect(screen.getByText("Listening")).toBeTruthy();
  });

  it("shows embedded HTML as text and empties unsafe link addresses", async () => {
    const sock = await startSession();
    act(() => {
      sock.serverMessage({
        type: 4,
        text: "**bold** [bad](javascript:alert(1)) [ok](https://example.test/)\n\n<script>window.__pwned = 1</script>",
        response_id: "A",
      });
    });
    await nextFrame();
    const body = document.querySelectorAll(".copilot-msg-body")[1];
    // Parsed off the page's thread: the Markdown arrives a moment later.
    await waitFor(() => expect(body.querySelector("strong")?.textContent).toBe("bold"));
    expect(body.querySelector("script")).toBeNull();
    expect(body.textContent).toContain("<script>window.__pwned = 1</script>");
    expect(body.querySelector("strong")?.textContent).toBe("bold");
    const links = Array.from(body.querySelectorAll("a"));
    expect(links.map((a) => a.getAttribute("href") ?? "")).toEqual(["", "https://example.test/"]);
  });

  it("keeps answering after every answer of the pathological table", async () => {
    const sock = await startSession();
    for (const [i, answer] of PATHOLOGICAL_ANSWERS.entries()) {
      act(() => {
        sock.serverMessage({ type: 1, text: answer.name });
        sock.serverMessage({ type: 4, text: answerText(answer), response_id: `p${i}` });
        sock.serverMessage({ type: 3, text: "", response_id: `p${i}` });
      });
      await nextFrame();
    }
    act(() => {
      sock.serverMessage({ type: 4, text: "A **normal** answer.", response_id: "n" });
      sock.serverMessage({ type: 3, text: "", response_id: "n" });
    });
    await nextFrame();
    await waitFor(() =>
      expect(messages().at(-1)).toEqual({ role: "a", text: "A normal answer.", streaming: false }),
    );
    expect(screen.getByText("normal").tagName).toBe("STRONG");
    expect(messages()).toHaveLength(2 + 2 * PATHOLOGICAL_ANSWERS.length);
  }, 120_000);

  it("ignores the late close of a paused session's client", async () => {
    const sock = await startSession();
    fireEvent.click(screen.getByTitle("Pause"));
    await screen.findByTitle("Start");
    act(() => sock.finishClose());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(messages()).toHaveLength(1);
  });
});

describe("Copilot start", () => {
  it("refuses to start without an interview and calls nothing", async () => {
    localStorage.removeItem("qv.interviewId");
    render(<Copilot />);
    fireEvent.click(screen.getByTitle("Start"));
    await screen.findByText("Session not initialized. Open the main window and start a new session.");
    expect(calls.filter((c) => !c.cmd.startsWith("plugin:event"))).toEqual([]);
    expect(FakeSocket.instances).toHaveLength(0);
  });

  it("opens only one session when Start is pressed twice during a start", async () => {
    render(<Copilot />);
    const button = screen.getByTitle("Start");
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(FakeSocket.instances).toHaveLength(1));
    act(() => FakeSocket.last().serverOpen());
    await screen.findByTitle("Pause");
    expect(FakeSocket.instances).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === "start_audio_capture")).toHaveLength(1);
  });

  it.each([
    ["en", ["asr_set_mode", "asr_select_path"]],
    ["EN-us", ["asr_set_mode", "asr_select_path"]],
    ["de", []],
  ])("asks the native path selection only for English (%s)", async (language, expected) => {
    localStorage.setItem("qv.language", language);
    installBridge({ asr_select_path: () => "cloud" });
    await startSession();
    expect(calls.map((c) => c.cmd).filter((c) => c.startsWith("asr_"))).toEqual(expected);
  });
});

describe("Copilot controls", () => {
  const textFrames = (sock: FakeSocket) => sock.json().filter((f) => f.type === "transcript_text");

  it("sends instructions as meta segments, referring to the last question once there is one", async () => {
    localStorage.setItem("qv.language", "");
    const sock = await startSession();
    fireEvent.keyDown(window, { key: "r", ctrlKey: true });
    act(() => sock.serverMessage({ type: 1, text: "Why Go?" }));
    fireEvent.keyDown(window, { key: "1", metaKey: true });
    fireEvent.keyDown(window, { key: "3", ctrlKey: true });
    await nextFrame();
    expect(textFrames(sock)).toEqual([
      {
        type: "transcript_text",
        text: "[meta] Please regenerate the previous answer with a different angle.",
        language: "en",
      },
      {
        type: "transcript_text",
        text: '[meta] Please give a much shorter, bullet-point answer to the previous question. (referring to: "Why Go?")',
        language: "en",
      },
      {
        type: "transcript_text",
        text: '[meta] Please answer the previous question with more depth, examples, and trade-offs. (referring to: "Why Go?")',
        language: "en",
      },
    ]);
    expect(screen.getByText("Thinking")).toBeTruthy();
  });

  it.each([
    ["MacIntel", ["Analyze screenshot (⌘⇧S)", "Unpin (⌘L)", "Start", "Hide (⌘H)", "Close (Esc)"]],
    ["Linux x86_64", [SCREENSHOT_UNAVAILABLE, "Unpin (Ctrl+L)", "Start", "Hide (Ctrl+H)", "Close (Esc)"]],
    ["Win32", [SCREENSHOT_UNAVAILABLE, "Unpin (Ctrl+L)", "Start", "Hide (Ctrl+H)", "Close (Esc)"]],
  ])("on %s the buttons' tooltips name the platform's shortcuts", (platform, titles) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    render(<Copilot />);
    const shown = [...document.querySelectorAll(".copilot-status button")].map((b) =>
      b.getAttribute("title"),
    );
    expect(shown).toEqual(titles);
  });

  it.each([
    ["Linux x86_64", true],
    ["MacIntel", false],
  ])("on %s the screenshot button is disabled: %s", async (platform, disabled) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    localStorage.setItem("qv.token", "tok");
    render(<Copilot />);
    const button = screen.getByRole("button", { name: /Analyze screenshot/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    const captured = () => calls.some((c) => c.cmd === "capture_interactive_screenshot");
    if (disabled) {
      await act(async () => {});
      expect(captured()).toBe(false);
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      await waitFor(() => expect(captured()).toBe(true));
    }
  });

  it("hides on Ctrl+H but not on Ctrl+Shift+H", async () => {
    render(<Copilot />);
    fireEvent.keyDown(window, { key: "H", ctrlKey: true, shiftKey: true });
    await Promise.resolve();
    expect(calls.some((c) => c.cmd === "plugin:window|hide")).toBe(false);
    fireEvent.keyDown(window, { key: "h", ctrlKey: true });
    await waitFor(() => expect(calls.some((c) => c.cmd === "plugin:window|hide")).toBe(true));
  });

  it.each([
    [
      "MacIntel",
      0,
      "mic",
      "device busy. Grant Microphone permission in System Settings → Privacy & Security.",
    ],
    [
      "MacIntel",
      1,
      "system",
      "device busy. Grant Screen Recording permission in System Settings → Privacy & Security.",
    ],
    [
      "Linux x86_64",
      0,
      "mic",
      "device busy. Check that a microphone is connected and chosen as the default input in your sound settings (PulseAudio or PipeWire).",
    ],
    [
      "Linux x86_64",
      1,
      "system",
      "device busy. Check that the sound server (PulseAudio or PipeWire) is running and has a default output.",
    ],
  ])(
    "on %s, interview type %i: a failing %s capture shows the platform's hint and ends the session",
    async (platform, type, source, text) => {
      vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
      localStorage.setItem("qv.interviewType", String(type));
      installBridge({
        start_audio_capture: () => {
          throw "device busy";
        },
      });
      render(<Copilot />);
      fireEvent.click(screen.getByTitle("Start"));
      await waitFor(() => expect(FakeSocket.instances).toHaveLength(1));
      act(() => FakeSocket.last().serverOpen());
      expect((await screen.findByRole("alert")).textContent).toBe(text);
      expect(calls.find((c) => c.cmd === "start_audio_capture")?.args).toEqual({ source });
      expect(FakeSocket.last().closedWith).toEqual({ code: 1000, reason: "client stop" });
      expect(screen.getByTitle("Start")).toBeTruthy();
      // The failed start is over: the hint offers Start again.
      expect(screen.getByText("Click ▶ to start a interview.")).toBeTruthy();
    },
  );

  it("shows the backend's close for good and offers Start again, keeping the conversation", async () => {
    const sock = await startSession();
    act(() => sock.serverClose(4002, "cancelled"));
    expect((await screen.findByRole("alert")).textContent).toBe("Disconnected (4002)");
    expect(screen.getByTitle("Start")).toBeTruthy();
    expect(screen.getByText("Idle")).toBeTruthy();
    expect(messages()).toHaveLength(1);
  });
});
