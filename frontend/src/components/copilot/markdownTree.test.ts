import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { renderToStaticMarkup } from "react-dom/server";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { describe, expect, it } from "vitest";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import { definitionsOf, splitBlocks } from "./markdownBlocks";
import { MAX_BLOCK_NODES, parseMarkdown } from "./markdownTree";

describe("parseMarkdown", () => {
  it.each([
    ["too deep", ">".repeat(100) + " a"],
    ["too large", "`a` ".repeat(MAX_BLOCK_NODES)],
    ["too many code blocks", "```\n".repeat(2 * MAX_BLOCK_NODES)],
  ])("gives no tree for a block %s to be made into elements", (_, text) => {
    expect(parseMarkdown(text, false)).toBeNull();
  });

  it("gives every block of the realistic answers its tree, far below the bounds", () => {
    const sizes = REALISTIC_ANSWERS.flatMap((a) => {
      const defs = definitionsOf(a.text);
      return splitBlocks(a.text).map((b) => parseMarkdown(b, false, defs)?.nodes);
    });
    expect(Math.max(...sizes.map((n) => n ?? Infinity))).toBeLessThan(MAX_BLOCK_NODES / 4);
  });
});

describe("parseMarkdown after the answer's definitions", () => {
  const render = (markdown: string, defs: string) =>
    renderToStaticMarkup(toJsxRuntime(parseMarkdown(markdown, false, defs)!.tree, { Fragment, jsx, jsxs }));

  it.each([
    ["a definition", "[a]", "[a]: https://a.test", '<p><a href="https://a.test">a</a></p>'],
    [
      "definitions in a quote and an item",
      "[a] [b]",
      "> [a]: https://a.test\n\n- [b]: https://b.test",
      '<p><a href="https://a.test">a</a> <a href="https://b.test">b</a></p>',
    ],
    ["text that defines nothing, shown nowhere", "c", "[a]: b c\n\n# Title\n\n    code", "<p>c</p>"],
    [
      "an open fence, which would take in the block",
      "**b** [a]",
      "[a]: /u\n\n```",
      "<p><strong>b</strong> [a]</p>",
    ],
    ["a list, which would take in the block's items", "- b [a]", "- [a]: /u", "<ul>\n<li>b [a]</li>\n</ul>"],
  ])("uses %s", (_, markdown, defs, html) => {
    expect(render(markdown, defs)).toBe(html);
  });
});
