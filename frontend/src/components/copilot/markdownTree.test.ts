import { describe, expect, it } from "vitest";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import { splitBlocks } from "./markdownBlocks";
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
    const sizes = REALISTIC_ANSWERS.flatMap((a) => splitBlocks(a.text)).map(
      (b) => parseMarkdown(b, false)?.nodes,
    );
    expect(Math.max(...sizes.map((n) => n ?? Infinity))).toBeLessThan(MAX_BLOCK_NODES / 4);
  });
});
