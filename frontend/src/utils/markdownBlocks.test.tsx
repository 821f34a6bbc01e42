import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ANSWER_MARKUP_BUDGET, answerBlocks, markupCost, splitBlocks } from "./markdownBlocks";

function html(markdown: string): string {
  // Between top-level nodes the whole text's rendering has a line break that
  // separate renderings do not; it is not shown.
  return renderToStaticMarkup(<ReactMarkdown>{markdown}</ReactMarkdown>)
    .replace(/\n(?=<[a-z])/g, "")
    .replace(/(<\/[a-z0-9]+>|<hr\/>)\n/g, "$1");
}

function htmlByBlocks(markdown: string): string {
  return splitBlocks(markdown).map(html).join("");
}

const SAMPLES: [string, string][] = [
  [
    "paragraphs and a heading",
    "# Title\n\nFirst **bold** line\nsecond line.\n\n\nThird _one_.\n\nSetext\n---\n\nEnd",
  ],
  ["fenced code with blank lines", "Intro:\n\n```go\nfunc a() {\n\n}\n\nx := 1\n```\n\nAfter the code."],
  ["tilde fence, longer closer", "~~~\na\n\nb\n~~~~~\n\ntext"],
  ["a backtick line that is no fence", "```a`b\n\ntext ```\n\n```\ncode\n\nmore\n```\n\nend"],
  ["a fence never closed", "```\ncode\n\nstill code\n\nand more"],
  ["loose list with blank lines", "- one\n\n- two\n\n  continued\n\n- three\n\nAfter the list."],
  ["ordered list with blank lines", "1. a\n\n2. b\n\n10) c\n\nText"],
  ["nested lists", "- a\n  - b\n\n    deep text\n\n  - c\n\nx"],
  [
    "list item with an indented fence",
    "- item\n\n  ```\n  code\n\nout\n  ```\n\nafter\n\n```\nfence\n```\n\nend",
  ],
  ["indented code with blank lines", "Para\n\n    code 1\n\n    code 2\n\nText"],
  ["block quotes", "> quote\n> more\n\n> another\n\nplain\n> lazy"],
  ["quote with a list", "> - a\n>\n> - b\n\nafter"],
  ["reference after use", "See [the docs][d].\n\nMore text.\n\n[d]: https://example.test/docs"],
  ["reference before use", "[d]: https://example.test/\n\nUse [d] here.\n\nAnd [d] again."],
  ["html comment across blank lines", "Text\n\n<!-- hidden\n\nstill -->\n\nvisible"],
  ["pre across blank lines", "<pre>\na\n\nb\n</pre>\n\nnext"],
  ["indented html start", "- a\n\n  <!--\n\nx\n\n-->\n\ny"],
  ["thematic breaks and emphasis", "***\n\n*a* and **b**\n\n___\n\nc"],
  ["images and links", "![alt](http://127.0.0.1:9/p.gif) and <https://example.test/>\n\n[x](http://a.test)"],
  ["tabs and spaces", "a\n\n\tcode\n\n b\n\n  c"],
  ["crlf lines", "a\r\n\r\nb\r\n\r\n```\r\nc\r\n\r\nd\r\n```\r\n\r\ne"],
];

describe("splitBlocks", () => {
  it.each(SAMPLES)("renders %s chunk by chunk exactly as the whole text", (_, text) => {
    let finished: string[] = [];
    for (let end = 1; end <= text.length; end++) {
      const prefix = text.slice(0, end);
      const blocks = splitBlocks(prefix);
      expect(htmlByBlocks(prefix), JSON.stringify(prefix)).toBe(html(prefix));
      // Blocks before the last never change as text is added.
      if (!prefix.includes("]:")) expect(blocks.slice(0, finished.length)).toEqual(finished);
      finished = blocks.slice(0, -1);
    }
  });

  it("cuts ordinary answers into their blocks", () => {
    expect(splitBlocks("a\n\n```\nx\n\ny\n```\n\n- l\n\n- m\n\nz")).toEqual([
      "a\n\n",
      "```\nx\n\ny\n```\n\n- l\n\n- m\n\n",
      "z",
    ]);
  });
});

describe("markupCost", () => {
  it.each([
    ["deep quotes", ">".repeat(17)],
    ["deep lists", "- ".repeat(17)],
    ["lists nested by indentation", "                                - a"],
    ["many container lines", "> - a\n".repeat(201)],
    ["many brackets", "[a] ".repeat(101)],
    ["many emphasis marks", "*a* ".repeat(101)],
    ["many backticks", "`a` ".repeat(151)],
    ["many escapes", "\\* ".repeat(501)],
    ["many code fences", "```\n".repeat(101)],
    ["many definitions", "[a]: b\n".repeat(101)],
  ])("bounds %s", (_, text) => {
    expect(markupCost(text)).toBe(Infinity);
  });

  it.each([
    ["ordinary answer", "**Answer**: use `ctx`.\n\n- a\n  - b\n    - c\n\n> quote\n\n[link](https://x.test)"],
    ["nesting at the bound", ">".repeat(16)],
    ["dense code", "```py\n" + "x_y[i] = a_b[j] * c_d  # *\n".repeat(150) + "```"],
  ])("lets %s be parsed", (_, text) => {
    expect(markupCost(text)).toBeLessThan(ANSWER_MARKUP_BUDGET);
  });
});

describe("answerBlocks", () => {
  it("shows the blocks after the answer's markup budget as plain text", () => {
    const block = "x " + "[a](b) ".repeat(10) + "\n\n";
    const within = Math.floor(ANSWER_MARKUP_BUDGET / markupCost(block));
    const blocks = answerBlocks(block.repeat(within + 3));
    expect(blocks.map((b) => b.plain).indexOf(true)).toBe(within);
    expect(blocks.slice(within).every((b) => b.plain)).toBe(true);
  });

  it("spends nothing of the budget on a block shown as plain text for its own bound", () => {
    const blocks = answerBlocks(`${">".repeat(100)}\n\n${"x *a* [b] `c`\n\n".repeat(100)}`);
    expect(blocks[0].plain).toBe(true);
    expect(blocks.slice(1).some((b) => b.plain)).toBe(false);
  });
});
