import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { answerText, PATHOLOGICAL_ANSWERS } from "../../test/pathologicalAnswers";
import { BLOCK_PIECE_CHARS, blockPieces, Markdown } from "./MessageList";

afterEach(cleanup);

describe("Markdown answers", () => {
  it.each(PATHOLOGICAL_ANSWERS.map((a) => [a.name, answerText(a)]))(
    "renders %s without failing",
    (_, text) => {
      const { container } = render(<Markdown text={text} />);
      expect(container.textContent!.length).toBeGreaterThan(0);
      cleanup();
      const later = render(<Markdown text={"**Next** answer\n\n- one\n- two"} />);
      expect(later.container.querySelector("strong")?.textContent).toBe("Next");
    },
    60_000,
  );

  it("shows a block past the bounds as it came, and the blocks around it as Markdown", () => {
    const deep = ">".repeat(3000) + " deep";
    const { container } = render(<Markdown text={`**before**\n\n${deep}\n\n_after_`} />);
    expect(container.querySelector("strong")?.textContent).toBe("before");
    expect(container.querySelector("em")?.textContent).toBe("after");
    expect(container.querySelector(".copilot-plain-block")?.textContent).toBe(`${deep}\n\n`);
    expect(container.querySelector("blockquote")).toBeNull();
  });

  it("parses an answer that arrives at once over several frames", async () => {
    const text = ("x " + "[a](https://example.test/) ".repeat(20) + "\n\n").repeat(30);
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelectorAll(".copilot-plain-block").length).toBeGreaterThan(0);
    await waitFor(() => expect(container.querySelectorAll("a")).toHaveLength(600), { timeout: 20_000 });
    expect(container.querySelector(".copilot-plain-block")).toBeNull();
  });

  it("shows images as their description and loads nothing", () => {
    const text = [
      "Inline ![a chart](http://127.0.0.1:9/inline.gif) here.",
      "",
      "Reference ![a diagram][d] there, and ![](http://127.0.0.1:9/bare.gif) none.",
      "",
      "[d]: http://127.0.0.1:9/ref.gif",
    ].join("\n");
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.innerHTML).not.toContain("127.0.0.1:9");
    expect(Array.from(container.querySelectorAll(".copilot-img-alt"), (e) => e.textContent)).toEqual([
      "a chart",
      "a diagram",
    ]);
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
