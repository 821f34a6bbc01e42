import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../../session/copilotSession";
import { answerText, PATHOLOGICAL_ANSWERS } from "../../test/pathologicalAnswers";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import { CUT_NOTE, DISPLAY_LIMIT, MAX_COMBINING_MARKS } from "./displayText";
import { BLOCK_PIECE_CHARS, blockPieces, FRAME_NODE_BUDGET, Markdown, MessageList } from "./MessageList";

afterEach(cleanup);

const message = (id: number, role: "q" | "a", text: string): Message => ({
  id,
  role,
  text,
  ts: 0,
  streaming: false,
});

function list(messages: Message[], partial = "") {
  return render(<MessageList messages={messages} partial={partial} hint="" conversation={0} />);
}

const bodies = (c: HTMLElement) => Array.from(c.querySelectorAll(".copilot-msg-body"), (b) => b.textContent);

/** The elements' tags in order and the text without white space, leaving out the overlay's own elements. */
function shape(root: Element): string {
  const tags = Array.from(root.querySelectorAll("*"))
    .filter((e) => !Array.from(e.classList).some((c) => c.startsWith("copilot-")))
    .map((e) => e.tagName.toLowerCase());
  return `${tags.join(" ")}|${root.textContent!.replace(/\s/g, "")}`;
}

describe("Markdown answers", () => {
  it("shows every realistic answer as the renderer does", async () => {
    const { container } = list(REALISTIC_ANSWERS.map((a, i) => message(i + 1, "a", a.text)));
    const want = REALISTIC_ANSWERS.map((a) => {
      const t = document.createElement("template");
      t.innerHTML = a.html;
      const div = document.createElement("div");
      div.append(t.content);
      return shape(div);
    });
    await waitFor(() =>
      expect(Array.from(container.querySelectorAll(".copilot-msg-body"), shape)).toEqual(want),
    );
  });

  it.each(PATHOLOGICAL_ANSWERS.map((a) => [a.name, answerText(a)]))(
    "shows %s, and the next answer as Markdown",
    async (_, text) => {
      const { container } = list([message(1, "a", text), message(2, "a", "**Next** answer\n\n- one\n- two")]);
      expect(container.querySelector(".copilot-msg-body")!.textContent!.length).toBeGreaterThan(0);
      await waitFor(() => expect(container.querySelector(".is-last strong")?.textContent).toBe("Next"));
    },
    60_000,
  );

  it("shows a block whose parse misses the deadline as it came, and the blocks around it as Markdown", async () => {
    const slow = "*_".repeat(8000) + "a" + "_*".repeat(8000);
    const { container } = render(<Markdown text={`**before**\n\n${slow}\n\n_after_`} />);
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("after"));
    expect(container.querySelector("strong")?.textContent).toBe("before");
    expect(container.querySelector(".copilot-plain-block")?.textContent).toBe(`${slow}\n\n`);
  });

  it("shows an answer of 10,000 blocks at once as plain text, then as Markdown a frame's budget at a time", async () => {
    // Frames are run by hand, one at a time, so that a slow machine cannot fold two into one.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    try {
      const text = "a\n\n".repeat(10_000);
      const { container } = render(<Markdown text={text} />);
      const shown = () => container.textContent!.replace(/\s/g, "");
      expect(shown()).toBe("a".repeat(10_000));
      // A block "a" makes a paragraph and its text, and costs its own components.
      const perFrame = Math.floor(FRAME_NODE_BUDGET / 7);
      let before = 0;
      while (before < 10_000) {
        await waitFor(() => expect(frames.length).toBeGreaterThan(0));
        const frame = frames.splice(0);
        act(() => frame.forEach((cb) => cb(performance.now())));
        const now = container.querySelectorAll("p").length;
        expect(now - before).toBeLessThanOrEqual(perFrame);
        expect(shown()).toBe("a".repeat(10_000));
        before = now;
      }
    } finally {
      vi.restoreAllMocks();
    }
  }, 120_000);

  it("keeps a streaming block's look while its new text is parsed", async () => {
    const { container, rerender } = render(<Markdown text={"**a** b\n\n- **x** one"} />);
    await waitFor(() => expect(container.querySelectorAll("strong")).toHaveLength(2));
    rerender(<Markdown text={"**a** b\n\n- **x** one and **y**"} />);
    expect(container.querySelectorAll("strong")).toHaveLength(2);
    expect(container.textContent).not.toContain("**");
    await waitFor(() => expect(container.querySelectorAll("strong")).toHaveLength(3));
  });

  it("shows images as their description and loads nothing", async () => {
    const text = [
      "Inline ![a chart](http://127.0.0.1:9/inline.gif) here.",
      "",
      "Reference ![a diagram][d] there, and ![](http://127.0.0.1:9/bare.gif) none.",
      "",
      "[d]: http://127.0.0.1:9/ref.gif",
    ].join("\n");
    const { container } = render(<Markdown text={text} />);
    await waitFor(() => expect(container.querySelectorAll(".copilot-img-alt")).toHaveLength(2));
    expect(container.querySelector("img")).toBeNull();
    expect(container.innerHTML).not.toContain("127.0.0.1:9");
    expect(Array.from(container.querySelectorAll(".copilot-img-alt"), (e) => e.textContent)).toEqual([
      "a chart",
      "a diagram",
    ]);
  });
});

describe("Laid-out text", () => {
  const marks = (n: number) => "\u0301".repeat(n);

  it("shortens runs of combining marks in questions, answers and the partial question, and nothing else", async () => {
    const text = `a${marks(30_000)} b${marks(MAX_COMBINING_MARKS)} c${marks(3)}e\u0308${marks(17)}`;
    const want = `a${marks(MAX_COMBINING_MARKS)} b${marks(MAX_COMBINING_MARKS)} c${marks(3)}e\u0308${marks(MAX_COMBINING_MARKS - 1)}`;
    const { container } = list([message(1, "q", text), message(2, "a", text)], text);
    await waitFor(() => expect(container.querySelector(".copilot-plain-block")).toBeNull());
    expect(bodies(container)).toEqual([want, want, want + "…"]);
  });

  it("cuts an answer past the display limit with a note, and shows one at the limit whole", () => {
    const line = "A line of an answer.\n";
    const big = line.repeat(Math.ceil((DISPLAY_LIMIT * 1.5) / line.length));
    const whole = line.repeat(Math.floor(DISPLAY_LIMIT / line.length));
    const { container } = list([message(1, "a", big), message(2, "a", whole)]);
    const [first, second] = container.querySelectorAll(".copilot-msg-body");
    expect(first.querySelector(".copilot-plain")?.textContent).toBe(big.slice(0, DISPLAY_LIMIT));
    expect(first.querySelector(".copilot-cut-note")?.textContent).toBe(CUT_NOTE);
    expect(second.textContent).toBe(whole);
    expect(second.querySelector(".copilot-cut-note")).toBeNull();
  });
});

describe("blockPieces", () => {
  const line = "x".repeat(150) + "\n";
  it.each([
    ["short text", "a\nb", 1],
    ["many lines", line.repeat(100), 8],
    ["one line longer than a piece", "y".repeat(3 * BLOCK_PIECE_CHARS), 1],
    ["a long line among short ones", line.repeat(5) + "z".repeat(5000) + "\n" + line.repeat(20), 3],
  ])("cuts %s after line breaks, keeping all of it", (_, text, count) => {
    const pieces = blockPieces(text);
    expect(pieces.join("")).toBe(text);
    expect(pieces).toHaveLength(count);
    for (const p of pieces.slice(0, -1)) {
      expect(p.endsWith("\n")).toBe(true);
      expect(p.length).toBeGreaterThanOrEqual(BLOCK_PIECE_CHARS);
    }
  });
});
