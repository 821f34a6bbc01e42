import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { describe, expect, it } from "vitest";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import { definitionsOf, LIST_GROUP_CHARS, splitBlocks, splitList } from "./markdownBlocks";
import { parseMarkdown } from "./markdownTree";

// Between top-level nodes the whole text's rendering has a line break that
// separate renderings do not; it is not shown.
const joinable = (html: string) =>
  html.replace(/\n(?=<[a-z])/g, "").replace(/(<\/[a-z0-9]+>|<hr\/>)\n/g, "$1");

/** The renderer's own rendering of the whole text. */
function html(markdown: string): string {
  return joinable(renderToStaticMarkup(<ReactMarkdown>{markdown}</ReactMarkdown>));
}

/** The overlay's rendering of one piece: the parsing worker's tree made into elements. */
function ours(markdown: string, inList = false, defs = ""): string {
  const parsed = parseMarkdown(markdown, inList, defs);
  if (!parsed) throw new Error("too deep");
  return renderToStaticMarkup(toJsxRuntime(parsed.tree, { Fragment, jsx, jsxs, passKeys: true }));
}

/** The text rendered block by block, each block parsed after all of the text's definitions. */
function htmlByBlocks(markdown: string): string {
  const defs = definitionsOf(markdown);
  return joinable(
    splitBlocks(markdown)
      .map((b) => ours(b, false, defs))
      .join(""),
  );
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
  ["paragraphs opening with emphasis", "- a\n\n**Lead.** text *x*\n\n*word* more\n\n* item\n\n*\n\n**b**"],
  ["numbers that start no item", "1. a\n\n2024 was long\n\n3) c\n\n12345678901. d"],
  ["a colon after brackets in code", "See `d[k]: v` here.\n\nThen [x]: not first.\n\n[x]\n\n`[y]: z`"],
  [
    "definitions inside containers",
    "Use [a] and [b].\n\n> [a]: https://a.test\n\n- [b\nc]: https://b.test\n\n[b c]",
  ],
  [
    "an index signature in a TypeScript fence",
    "```ts\ninterface Cache {\n[key: string]: Entry;\n}\n```\n\nA [key: string] map.",
  ],
  ["log lines in a fence", "Log:\n\n```\n[ERROR]: /var/log\n[WARN]: /tmp\n```\n\nThe [ERROR] line."],
  ["a bracketed line in indented code", "Log:\n\n    [ERROR]: /var/log\n\nThe [ERROR] line."],
  ["a bracketed line in a code span", "Run `a\n[b]: /c` and [b]."],
  ["a definition early", "[d]: https://example.test/docs\n\nSee [d].\n\n- an [d] item\n\nEnd [d]."],
  [
    "a definition late, with a title",
    'See [the docs][d].\n\n- one\n- two\n\n[d]: https://example.test/docs "Docs"',
  ],
  ["lines that define nothing", "text\n[a]: /u\n\n[b]: c d\n\n[a] [b]"],
  [
    "definitions in items and fences in items",
    "- x\n\n    [a]: /u\n\n[a] and\n\n- ```\n  [k]: v\n  ```\n\n[k]",
  ],
  ["two definitions of one label", "[a]\n\n[a]: /one\n\n[a]: /two"],
  ["an indented fence after a quote ends an item", "* star\n> quote [a]\n  ```\n      six\n[a]: /u"],
  ["an indented fence after a thematic break", "* star\n      six\n---\n[a]\n  ```\n**Bold**\n- [a]: /l"],
  ["an indented fence after a lazy line", "- x\n  - two\n> q [a]\n  ```\n\n  [a]: /i\n[b]: /b\n\n[b]"],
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
        expect(blocks.slice(0, finished.length)).toEqual(finished);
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

  const leads = Array.from({ length: 18 }, (_, i) => `**Area ${i}.** In my last role I *owned* it.`).join(
    "\n\n",
  );
  it.each([
    ["eighteen paragraphs opening with bold", leads, 18],
    ["paragraphs opening with emphasis", "*One* a\n\n*Two* b\n\n_Three_ c", 3],
    ["a colon after brackets in code", "`d[k]: v` one\n\nand `a[i]: b` two\n\nthree", 3],
    ["a definition first on a line", "one [a]\n\ntwo\n\n[a]: https://a.test", 3],
    ["a definition in a list item", "one [a]\n\ntwo\n\n- [a]: https://a.test", 2],
    ["an index signature in a fence", "```ts\n[key: string]: Entry;\n```\n\nnext\n\nlast", 3],
    ["log lines in a fence", "```\n[ERROR]: /var/log\n```\n\nnext\n\nlast", 3],
    ["a bracketed line in indented code", "a\n\n    [ERROR]: /var/log\n\nnext", 2],
    ["a bracketed line in a code span", "`a\n[b]: /c` d\n\nnext", 2],
  ])("cuts %s where it may", (_, text, count) => {
    expect(splitBlocks(text)).toHaveLength(count);
  });
});

describe("definitionsOf", () => {
  const long = Array.from({ length: 60 }, (_, i) => `- Point ${i} with [a link](https://a.test/${i})\n`).join(
    "",
  );
  it.each([
    ["none", "a [b] c\n\n`[x]: y`", ""],
    [
      "an index signature in a fence",
      "```ts\ninterface C {\n[key: string]: Entry;\n}\n```\n\n[key: string]",
      "",
    ],
    ["log lines in a fence inside an item", "- log:\n  ```\n  [ERROR]: /var/log\n  ```\n\n[ERROR]", ""],
    ["a bracketed line in indented code", "a\n\n    [ERROR]: /var/log\n\n[ERROR]", ""],
    ["a definition early", "[d]: https://a.test\n\n[d]", "[d]: https://a.test"],
    ["a definition late", "[d]\n\ntext\n[d]: /not\n\n> [d]: /quoted", "text\n[d]: /not\n\n> [d]: /quoted"],
    [
      "a definition in one item of a long list",
      `${long}- [d]: https://a.test\n${long}`,
      "- [d]: https://a.test",
    ],
    ["a definition in an indented item", "1. a\n\n     [d]: /u\n     b", "  [d]: /u\n  b"],
  ])("answers %s", (_, text, defs) => {
    expect(definitionsOf(text)).toBe(defs && `${defs}\n\n<!-- -->`);
  });
});

describe("realistic answers", () => {
  it("hold the renderer's own rendering of each", () => {
    for (const a of REALISTIC_ANSWERS) {
      expect(renderToStaticMarkup(<ReactMarkdown>{a.text}</ReactMarkdown>), a.name).toBe(a.html);
    }
  });

  it.each(REALISTIC_ANSWERS.map((a) => [a.name, a.text]))(
    "render %s as the renderer does, whole and as it streams",
    (_, text) => {
      // About 15 cuts at varied places, and the whole text.
      const step = Math.max(7, Math.ceil(text.length / 15) | 1);
      for (let end = step; end < text.length + step; end += step) {
        const prefix = text.slice(0, end);
        expect(joinable(htmlByUnits(prefix)), JSON.stringify(prefix.slice(-60))).toBe(html(prefix));
      }
    },
    60_000,
  );
});

/**
 * A block rendered as the overlay renders a long list: its head, then its
 * groups in one list. Only pieces holding a `[` are handed the definitions.
 */
function htmlByGroups(block: string, defs = ""): string {
  const withDefs = (piece: string) => (piece.includes("[") ? defs : "");
  const list = splitList(block);
  if (!list) return joinable(ours(block, false, withDefs(block)));
  const items = list.groups.map((g) => ours(g, true, withDefs(g))).join("");
  const open = list.ordered ? `<ol${list.start !== 1 ? ` start="${list.start}"` : ""}>` : "<ul>";
  const whole = `${open}${items}${list.ordered ? "</ol>" : "</ul>"}`;
  return joinable(ours(list.head, false, withDefs(list.head)) + whole);
}

/** A text rendered as the overlay renders it: block by block, long lists group by group. */
function htmlByUnits(markdown: string): string {
  const defs = definitionsOf(markdown);
  return splitBlocks(markdown)
    .map((b) => htmlByGroups(b, defs))
    .join("");
}

/** The pieces parsed one by one: blocks, and the heads and groups of long lists. */
function unitsOf(markdown: string): string[] {
  return splitBlocks(markdown).flatMap((b) => {
    const list = splitList(b);
    return list ? [list.head, ...list.groups] : [b];
  });
}

const item = (i: number) => `- Point ${i}: one *concrete* step, with the \`reason\` it matters here.\n`;
const points = (n: number, line: (i: number) => string) =>
  Array.from({ length: n }, (_, i) => line(i + 1)).join("");
const point = (i: number) =>
  `**Point ${i}**: explain the *trade-off* in \`module_${i}\` and link the [design doc](https://example.com/d/${i})\n`;
const LISTS: [string, string][] = [
  [
    "a code fence, then 80 points",
    "```ts\nconst cache = new Map();\n```\n\n" + points(80, (i) => `- ${point(i)}`),
  ],
  ["80 numbered points", "Steps:\n" + points(80, (i) => `${i}. ${point(i)}`)],
  [
    "80 numbered points with sub-points under their text",
    points(80, (i) => `${i}. ${point(i)}${" ".repeat(String(i).length + 2)}- why it *matters*\n`),
  ],
  [
    "80 numbered points with sub-points at three spaces",
    points(80, (i) => `${i}. ${point(i)}   - why it *matters*\n`),
  ],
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
    "a loose list with second paragraphs and code in items",
    "Intro\n\n" +
      Array.from(
        { length: 110 },
        (_, i) => `- item **${i}** with words\n${i % 3 ? "" : "\n  second *paragraph*\n\n      code\n"}\n`,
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
      let most = 0;
      for (let end = LIST_GROUP_CHARS - 20; end < text.length + 19; end += 19) {
        const prefix = text.slice(0, end);
        expect(joinable(htmlByUnits(prefix)), JSON.stringify(prefix.slice(-80))).toBe(html(prefix));
        // A prefix ending in a line that may still start an item keeps its block whole.
        const units = unitsOf(prefix);
        if (units.length < finished.length) continue;
        most = Math.max(most, units.length);
        expect(units.slice(0, finished.length)).toEqual(finished);
        finished = units.slice(0, -1);
      }
      // Pieces of about LIST_GROUP_CHARS characters, none much larger.
      expect(most).toBeGreaterThan(text.length / LIST_GROUP_CHARS);
      expect(Math.max(...unitsOf(text).map((u) => u.length))).toBeLessThan(2 * LIST_GROUP_CHARS);
    },
    120_000,
  );

  const long = Array.from({ length: 40 }, (_, i) => item(i)).join("");
  it.each([
    ["a blank line between some items only", long + "\n" + long],
    ["a blank line inside an item of a tight list", long + "  \n  more\n" + long],
    ["a line at the first column that continues an item", long + "lazy line\n" + long],
    ["a thematic break", long + "- - -\n" + long],
    ["another bullet", long + "+ other\n" + long],
    ["an indented line short of the item's content", long + " half\n" + long],
    ["a fence still open before the list", "```\n\n" + long],
    ["HTML before the list", "<div>\n" + long],
    ["a number past 1 after a paragraph, which continues it", "Steps:\n" + long.replace(/^- /gm, "2. ")],
    ["a list before the list", " - a\n\n" + long],
    ["a short list", long.slice(0, LIST_GROUP_CHARS)],
  ])("keeps a block whole with %s", (_, text) => {
    expect(splitList(text)).toBeNull();
  });
});
