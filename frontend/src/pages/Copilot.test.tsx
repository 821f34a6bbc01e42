import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket } from "../test/fakeSocket";
import Copilot from "./Copilot";

type Handler = (args: Record<string, unknown>) => unknown;
let calls: { cmd: string; args: Record<string, unknown> }[];

function installBridge(handlers: Record<string, Handler> = {}) {
  calls = [];
  window.__QV_INTERNALS__ = {
    label: "copilot",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      return h ? h(args) : null;
    },
  };
}

function messages() {
  return Array.from(document.querySelectorAll(".copilot-msg")).map((el) => ({
    role: el.classList.contains("is-q") ? "q" : "a",
    text: el.querySelector(".copilot-msg-body")?.textContent ?? "",
    streaming: el.querySelector(".copilot-cursor") !== null,
  }));
}

async function startSession() {
  render(<Copilot />);
  fireEvent.click(screen.getByTitle("Start"));
  await waitFor(() => expect(FakeSocket.instances).toHaveLength(1));
  act(() => FakeSocket.last().serverOpen());
  await screen.findByText("Tell me about yourself.");
  return FakeSocket.last();
}

beforeEach(() => {
  FakeSocket.reset();
  vi.stubGlobal("WebSocket", FakeSocket);
  localStorage.clear();
  localStorage.setItem("qv.token", "tok");
  localStorage.setItem("qv.interviewId", "7");
  localStorage.setItem("qv.language", "de");
  localStorage.setItem("qv.interviewType", "0");
  installBridge();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__QV_INTERNALS__;
});

describe("Copilot answer assembly", () => {
  it("keeps an answer in one piece above a question that arrives while it streams", async () => {
    const sock = await startSession();
    act(() => {
      sock.serverMessage({ type: 4, text: "Use ", response_id: "A" });
      sock.serverMessage({ type: 1, text: "And what about tests?" });
      sock.serverMessage({ type: 4, text: "channels.", response_id: "A" });
    });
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
    const body = document.querySelectorAll(".copilot-msg-body")[1];
    expect(body.querySelector("script")).toBeNull();
    expect(body.textContent).toContain("<script>window.__pwned = 1</script>");
    expect(body.querySelector("strong")?.textContent).toBe("bold");
    const links = Array.from(body.querySelectorAll("a"));
    expect(links.map((a) => a.getAttribute("href") ?? "")).toEqual(["", "https://example.test/"]);
  });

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
