import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { describe, expect, it } from "vitest";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import {
  definitionRegionsOf,
  definitionsFor,
  definitionsOf,
  LIST_GROUP_CHARS,
  splitBlocks,
  splitList,
} from "./markdownBlocks";
import { parseMarkdown } from "./markdownTree";
import { unitsOf as answerUnits } from "./markdownUnits";

// Between top-level nodes the whole text's rendering has a line break that
// separate renderings do not; it is not shown next to an element, nor at the
// answer's start.
const joinable = (html: string) =>
  html
    .replace(/^\n/, "")
    .replace(/\n(?=<[a-z])/g, "")
    .replace(/(<\/[a-z0-9]+>|<hr\/>)\n/g, "$1");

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
  [
    "a definition in indented code after an empty item",
    "Use [ref] and [link](https://a.test).\n1.\n\n    [ref]: /code\n",
  ],
  ["a fence inside HTML that a blank line ends", "</div>\n```\n\n```\n\nText\n"],
  [
    "a definition inside HTML after a list",
    "- item [ref] two\n<div>\n~~~\n~~~\n[ref]: https://example.test/r\n",
  ],
  [
    "a tab-indented line in an item before a bracketed line",
    "+ plus item\n\n\tTabbed\n[key: string]: Entry;\n",
  ],
  ["raw HTML blocks apart", "<div>a</div>\n\n<div>b</div>\n\ntext <b>c</b>\n\n<span>\n\n<!-- x -->\n"],
  ["an HTML tag alone in a paragraph, then a fence", "text\n<span>\n```\n[a]: /u\n\n```\n\n[a]"],
  ["an HTML tag alone, then a fence", "<span>\n```\n\n[a]: /u\n\n```\n\n[a]"],
  ["HTML in an item, then a definition", "- <div>\n  ```\n\n[a]: /u\n\n[a]"],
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

describe("splitBlocks as text streams", () => {
  // Cut with no earlier text to go on from: the scans kept are of other texts.
  const cold = (text: string) => {
    for (let k = 0; k < 10; k++) splitBlocks(`other ${k}`);
    return splitBlocks(text);
  };
  it.each(SAMPLES)("cuts %s the same going on from earlier texts as afresh", (_, text) => {
    for (let end = 1; end <= text.length; end += 1 + (end % 3)) {
      const prefix = text.slice(0, end);
      const streamed = [splitBlocks(prefix.slice(0, -1)), splitBlocks(prefix)][1];
      expect(streamed, JSON.stringify(prefix)).toEqual(cold(prefix));
    }
  });
});

describe("definitionsFor", () => {
  const regions = definitionRegionsOf("[Foo  Bar]: /a\n\n[b]: /b\n\n[c]: /c\n\nx [c]");
  it.each([
    ["a label in another case and spacing", "see [foo\nBAR]", "[Foo  Bar]: /a"],
    ["a full reference and a shortcut", "[text][B] and [c]", "[b]: /b\n\n[c]: /c"],
    ["labels it does not define", "[d] and [x](y)", ""],
    ["no bracket", "plain", ""],
  ])("hands a block holding %s the definitions of its labels", (_, markdown, defs) => {
    expect(definitionsFor(regions, markdown)).toBe(defs && `${defs}\n\n<!-- -->`);
  });

  it("hands each paragraph of an answer with 600 definitions only the few it uses", () => {
    const answer =
      Array.from({ length: 600 }, (_, i) => `[ref ${i}]: https://example.test/${i}\n`).join("") +
      "\n" +
      Array.from(
        { length: 120 },
        (_, i) => `Paragraph ${i} cites [Ref ${i * 5}] and [the docs][ref ${i * 5 + 1}].\n\n`,
      ).join("");
    const units = answerUnits(answer).filter((u) => u.text.startsWith("Paragraph"));
    expect(units).toHaveLength(120);
    for (const u of units) expect(u.defs.match(/^\[ref \d+\]:/gm)).toHaveLength(2);
    expect(htmlByUnits(answer)).toBe(html(answer));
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
        expect(htmlByUnits(prefix), JSON.stringify(prefix.slice(-60))).toBe(html(prefix));
      }
    },
    60_000,
  );
});

/**
 * A text rendered as the overlay renders it: unit by unit, each parsed after
 * what the unit names (its definitions, a loose list's lead), the groups of a
 * long list inside one list.
 */
function htmlByUnits(markdown: string): string {
  const units = answerUnits(markdown);
  let out = "";
  for (let k = 0; k < units.length;) {
    const list = units[k].list;
    if (!list) {
      out += ours(units[k].text, false, units[k].defs);
      k++;
      continue;
    }
    let items = "";
    for (; k < units.length && units[k].list?.at === list.at; k++)
      items += ours(units[k].text, true, units[k].defs);
    const open = list.ordered ? `<ol${list.start !== 1 ? ` start="${list.start}"` : ""}>` : "<ul>";
    out += `${open}${items}${list.ordered ? "</ol>" : "</ul>"}`;
  }
  return joinable(out);
}

/** The pieces parsed one by one: blocks, and the heads and groups of long lists. */
const unitsOf = (markdown: string) => answerUnits(markdown).map((u) => u.text);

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
    "items with quotes and headings inside",
    Array.from({ length: 150 }, (_, i) => `* ## H${i}\n  > quoted\n  line\n`).join(""),
  ],
  [
    "a tight list with blank lines inside code and inside lists in its items",
    points(
      70,
      (i) =>
        `- ${point(i)}` + (i % 9 ? "" : "  ```\n  a\n\n  b\n  ```\n") + (i % 11 ? "" : "  - x\n\n  - y\n"),
    ),
  ],
];

/** Lists that are loose by their end: each is parsed whole. */
const LOOSE_LISTS: [string, string][] = [
  [
    "a loose list with second paragraphs and code in items",
    "Intro\n\n" +
      Array.from(
        { length: 110 },
        (_, i) => `- item **${i}** with words\n${i % 3 ? "" : "\n  second *paragraph*\n\n      code\n"}\n`,
      ).join(""),
  ],
  [
    "a list with blank lines between some items only and sub-items under some",
    "Plan:\n\n" +
      points(90, (i) => {
        const under = " ".repeat(String(i).length + 2);
        const subs = i % 7 === 0 ? `${under}- a *sub-point*\n${under}- another\n` : "";
        return `${i}. ${point(i)}${subs}${i % 5 ? "" : "\n"}`;
      }),
  ],
  [
    "a long tight list whose last item gets a second paragraph",
    points(60, (i) => `- ${point(i)}`) + "\n  A second *paragraph* of the last point.\n",
  ],
  [
    "a tight list, then a blank line inside an item between its paragraph and a list",
    points(40, (i) => `- ${point(i)}`) + "- last\n\n  - sub\n" + points(20, (i) => `- ${point(i)}`),
  ],
];

describe("splitList", () => {
  it.each(LISTS)(
    "renders %s group by group exactly as the whole block, as it streams",
    (_, text) => {
      let finished: string[] = [];
      let most = 0;
      let wasGrouped = false;
      for (let end = LIST_GROUP_CHARS - 20; end < text.length + 19; end += 19) {
        const prefix = text.slice(0, end);
        expect(htmlByUnits(prefix), JSON.stringify(prefix.slice(-80))).toBe(html(prefix));
        // A prefix ending in a line that may still start an item keeps its block whole.
        const grouped = answerUnits(prefix).at(-1)?.list != null;
        if (wasGrouped && !grouped) continue;
        wasGrouped = grouped;
        const units = unitsOf(prefix);
        most = Math.max(most, units.length);
        expect(units.slice(0, finished.length)).toEqual(finished);
        finished = units.slice(0, -1);
      }
      // Pieces of about LIST_GROUP_CHARS characters, none much larger.
      expect(most).toBeGreaterThanOrEqual(Math.floor(text.length / LIST_GROUP_CHARS));
      expect(Math.max(...unitsOf(text).map((u) => u.length))).toBeLessThan(2 * LIST_GROUP_CHARS);
    },
    120_000,
  );

  it.each(LOOSE_LISTS)(
    "parses %s whole once it is loose, exactly as the whole block renders, as it streams",
    (_, text) => {
      for (let end = LIST_GROUP_CHARS - 20; end < text.length + 19; end += 19) {
        const prefix = text.slice(0, end);
        expect(htmlByUnits(prefix), JSON.stringify(prefix.slice(-80))).toBe(html(prefix));
      }
      expect(answerUnits(text).some((u) => u.list)).toBe(false);
    },
    120_000,
  );

  const long = Array.from({ length: 40 }, (_, i) => item(i)).join("");
  it.each([
    ["a blank line after an item whose fence is open", long + "- ```\n\n" + long],
    ["a blank line inside an item's indented code", long + "-     code\n\n      more\n" + long],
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

/** A seeded pseudo-random source (mulberry32), so that every run meets the same texts. */
function random(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Lines that meet the scanners' rules: containers, code, HTML, definitions, tabs. */
const LINE_SHAPES = [
  "",
  "",
  "Text with [a] and *b*",
  "[a]: /one",
  "[b]: https://b.test 'B'",
  "see [b] and [A]",
  "- item [a]",
  "1. first",
  "2) second",
  "  - sub",
  "   indented",
  "    code [a]",
  "\tTabbed [b]",
  "+ plus",
  "* star",
  "> quote [a]",
  "```",
  "~~~",
  "  ```",
  "<div>",
  "</div>",
  "<span>",
  "<!-- note",
  "-->",
  "# Heading",
  "---",
  "===",
  "1.",
  "-",
];

describe("random answers", () => {
  it("render unit by unit as the renderer renders them whole, and as they stream", () => {
    const next = random(34);
    for (let n = 0; n < 150; n++) {
      const count = 4 + Math.floor(next() * 14);
      const text = Array.from(
        { length: count },
        () => LINE_SHAPES[Math.floor(next() * LINE_SHAPES.length)],
      ).join("\n");
      for (const end of [Math.floor(text.length / 2), text.length]) {
        const prefix = text.slice(0, end);
        expect(htmlByUnits(prefix), JSON.stringify(prefix)).toBe(html(prefix));
      }
    }
  });

  // Long lists of items in random shapes: blank lines between some, second
  // paragraphs, sub-lists loose and tight, code with blank lines.
  const ITEM_PARTS = [
    "",
    "",
    "",
    "\n",
    "  second line\n",
    "\n  second *paragraph*\n",
    "  - sub\n  - sub\n",
    "  - sub\n\n  - sub\n",
    "  ```\n  a\n\n  b\n  ```\n",
    "\n      code\n",
    "  > quoted\n",
  ];
  it("render long lists unit by unit as the renderer renders them whole, and as they stream", () => {
    const next = random(7);
    for (let n = 0; n < 12; n++) {
      const marker = ["-", "*", "1.", "1)"][n % 4];
      const items = Array.from({ length: 45 }, (_, i) => {
        const lead = marker.length === 1 ? marker : `${i + 1}${marker[1]}`;
        // The item's parts indented to its content.
        const part = ITEM_PARTS[Math.floor(next() * ITEM_PARTS.length)].replace(
          /^ {2}/gm,
          " ".repeat(lead.length + 1),
        );
        return `${lead} item ${i} with *words* and \`code\`\n${part}`;
      });
      const text = items.join("");
      for (const end of [Math.floor(text.length * 0.6), text.length - 5, text.length]) {
        const prefix = text.slice(0, end);
        expect(htmlByUnits(prefix), JSON.stringify(prefix)).toBe(html(prefix));
      }
    }
  });
});
