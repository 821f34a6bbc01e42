import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import {
  FRAME_MARKUP_BUDGET,
  LIST_GROUP_CHARS,
  markupCost,
  planBlocks,
  splitBlocks,
  splitList,
} from "./markdownBlocks";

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
  it.each(SAMPLES)(
    "renders %s chunk by chunk exactly as the whole text",
    (_, text) => {
      let finished: string[] = [];
      for (let end = 1; end <= text.length; end++) {
        const prefix = text.slice(0, end);
        const blocks = splitBlocks(prefix);
        expect(htmlByBlocks(prefix), JSON.stringify(prefix)).toBe(html(prefix));
        // Blocks before the last never change as text is added.
        if (!prefix.includes("]:")) expect(blocks.slice(0, finished.length)).toEqual(finished);
        finished = blocks.slice(0, -1);
      }
    },
    60_000,
  );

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
    expect(markupCost(text)).toBeLessThan(FRAME_MARKUP_BUDGET);
  });
});

describe("planBlocks", () => {
  it("parses an answer that arrives at once a frame's budget at a time", () => {
    const block = "x " + "[a](b) ".repeat(10) + "\n\n";
    const perFrame = Math.floor(FRAME_MARKUP_BUDGET / markupCost(block));
    const blocks = splitBlocks(block.repeat(2 * perFrame + 1));
    const first = planBlocks(blocks, 0);
    expect(first.parsed).toBe(perFrame);
    expect(first.deferred).toBe(true);
    expect(first.blocks.map((b) => b.plain)).toEqual(blocks.map((_, i) => i >= perFrame));
    const second = planBlocks(blocks, first.parsed);
    expect(second.parsed).toBe(2 * perFrame);
    expect(second.blocks.slice(0, 2 * perFrame).some((b) => b.plain)).toBe(false);
    const third = planBlocks(blocks, second.parsed);
    expect(third).toMatchObject({ parsed: blocks.length, deferred: false });
    expect(third.blocks.some((b) => b.plain)).toBe(false);
  });

  it("always parses one block, and spends nothing on a block past its own bounds", () => {
    const dear = "x " + "*a* ".repeat(50) + "\n\n";
    expect(markupCost(dear)).toBeLessThan(Infinity);
    const blocks = splitBlocks(`${">".repeat(100)}\n\n${dear}${dear}`);
    const plan = planBlocks(blocks, 0);
    expect(plan.blocks.map((b) => b.plain)).toEqual([
      true,
      false,
      markupCost(dear) * 2 > FRAME_MARKUP_BUDGET,
    ]);
  });
});

/** A block rendered as the overlay renders a long list: its head, then its groups in one list. */
function htmlByGroups(block: string): string {
  const list = splitList(block);
  if (!list) return html(block);
  const items = list.groups
    .map((g) =>
      renderToStaticMarkup(
        <ReactMarkdown
          allowElement={(e, _i, parent) => !(parent?.type === "root" && /^[ou]l$/.test(e.tagName))}
          unwrapDisallowed
        >
          {g}
        </ReactMarkdown>,
      ),
    )
    .join("");
  const open = list.ordered ? `<ol${list.start !== 1 ? ` start="${list.start}"` : ""}>` : "<ul>";
  const whole = `${open}${items}${list.ordered ? "</ol>" : "</ul>"}`;
  return (html(list.head) + whole).replace(/\n(?=<[a-z])/g, "").replace(/(<\/[a-z0-9]+>|<hr\/>)\n/g, "$1");
}

const item = (i: number) => `- Point ${i}: one *concrete* step, with the \`reason\` it matters here.\n`;
const LISTS: [string, string][] = [
  [
    "a long answer's list after its title",
    "**Long answer** ([x](https://a.test))\n\n" + Array.from({ length: 60 }, (_, i) => item(i)).join(""),
  ],
  [
    "an ordered list from 3 with nested items, continuations and code",
    Array.from(
      { length: 80 },
      (_, i) =>
        `${i + 3}) step ${i}\n    - sub *a*\n      more text\n    \`\`\`\n    code ${i}\n    \`\`\`\n`,
    ).join(""),
  ],
  [
    "items with quotes and headings inside",
    Array.from({ length: 150 }, (_, i) => `* ## H${i}\n  > quoted\n  line\n`).join(""),
  ],
];

describe("splitList", () => {
  it.each(LISTS)(
    "renders %s group by group exactly as the whole block, as it streams",
    (_, text) => {
      let finished: string[] = [];
      let cut = false;
      for (let end = LIST_GROUP_CHARS - 20; end <= text.length; end += 19) {
        const prefix = text.slice(0, end);
        expect(htmlByGroups(prefix), JSON.stringify(prefix.slice(-80))).toBe(html(prefix));
        // A prefix ending in an item's number alone keeps the block whole.
        const groups = splitList(prefix)?.groups;
        if (!groups) continue;
        cut ||= groups.length > 2;
        expect(groups.slice(0, finished.length)).toEqual(finished);
        finished = groups.slice(0, -1);
      }
      expect(cut).toBe(true);
    },
    120_000,
  );

  const long = Array.from({ length: 40 }, (_, i) => item(i)).join("");
  it.each([
    ["a blank line between items (a loose list)", long + "\n" + long],
    ["a line at the first column that continues an item", long + "lazy line\n" + long],
    ["a thematic break", long + "- - -\n" + long],
    ["another bullet", long + "+ other\n" + long],
    ["an indented line short of the item's content", long + " half\n" + long],
    ["a fence before the list", "```\n\n" + long],
    ["a list before the list", " - a\n\n" + long],
    ["a short list", long.slice(0, LIST_GROUP_CHARS)],
  ])("keeps a block whole with %s", (_, text) => {
    expect(splitList(text)).toBeNull();
  });
});
