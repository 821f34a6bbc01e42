// The answer's Markdown turned into an HTML syntax tree, exactly as the
// overlay's renderer (react-markdown with its defaults) would before making
// elements of it: CommonMark without extensions, raw HTML kept as text, link
// and image addresses with an unsafe scheme emptied. It runs in the parsing
// worker (see markdownParser.ts), so it must not touch the page.
import type { Element, ElementContent, Nodes, Root, RootContent } from "hast";
import { urlAttributes } from "html-url-attributes";
import { defaultUrlTransform } from "react-markdown";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";

/** Deeper trees are not turned into elements: making them would recurse too deep on the page. */
export const MAX_TREE_DEPTH = 64;
/**
 * Larger trees are not turned into elements: one block's elements are made
 * in one frame, and an answer's blocks (a long list's groups) stay far below.
 */
export const MAX_BLOCK_NODES = 5_000;

const processor = unified().use(remarkParse).use(remarkRehype, { allowDangerousHtml: true });

/** A parsed block: its tree, and how many nodes making it into elements creates. */
export interface ParsedBlock {
  tree: Root;
  nodes: number;
}

/**
 * Drops positions, keeps raw HTML as text and applies the address rule, as
 * the renderer does; answers the node count, or -1 past MAX_TREE_DEPTH.
 */
function tidy(node: Nodes, depth: number): number {
  delete node.position;
  if (depth > MAX_TREE_DEPTH) return -1;
  if (node.type === "element") sanitiseUrls(node);
  if (!("children" in node)) return 1;
  let count = 1;
  const children = node.children as (RootContent | ElementContent)[];
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type === "raw") children[i] = { type: "text", value: child.value };
    const n = tidy(children[i], depth + 1);
    if (n < 0) return -1;
    count += n;
  }
  return count;
}

function sanitiseUrls(node: Element): void {
  for (const key in urlAttributes) {
    if (Object.hasOwn(urlAttributes, key) && Object.hasOwn(node.properties, key)) {
      const test = urlAttributes[key];
      if (test === null || test.includes(node.tagName)) {
        node.properties[key] = defaultUrlTransform(String(node.properties[key] || ""));
      }
    }
  }
}

type MdRoot = ReturnType<typeof processor.parse>;
type MdNode = MdRoot["children"][number];

/** The link reference definitions in `node`, at any depth. */
function definitionsIn(node: MdNode, out: MdNode[]): void {
  if (node.type === "definition") out.push(node);
  else if ("children" in node) for (const child of node.children) definitionsIn(child as MdNode, out);
}

/**
 * The syntax tree of `markdown` parsed after the answer's link reference
 * definitions `defs`: of what `defs` holds only its definitions are kept,
 * so links in `markdown` find them and nothing of `defs` shows. Should
 * `defs` ever take in part of `markdown` (a list or block running on past
 * it), `markdown` is parsed alone.
 */
function parseAfter(defs: string, markdown: string): MdRoot {
  const tree = processor.parse(defs + "\n\n" + markdown);
  const kept: MdNode[] = [];
  for (const node of tree.children) {
    const { start, end } = node.position!;
    if (start.offset! >= defs.length + 2) kept.push(node);
    else if (end.offset! <= defs.length) definitionsIn(node, kept);
    else return processor.parse(markdown);
  }
  tree.children = kept;
  return tree;
}

/**
 * The tree of `markdown`, parsed with the answer's link reference
 * definitions `defs` (see `definitionsOf`). With `inList` the text is a
 * group of a list's items: the list around them is dropped, its items kept.
 * Null when the tree is too deep or too large to be shown as elements. The
 * tree depends on `defs` as on the text: trees kept for reuse are kept by both.
 */
export function parseMarkdown(markdown: string, inList: boolean, defs = ""): ParsedBlock | null {
  const parsed = defs ? parseAfter(defs, markdown) : processor.parse(markdown);
  const tree = processor.runSync(parsed) as Root;
  if (inList) {
    tree.children = tree.children.flatMap((c) =>
      c.type === "element" && (c.tagName === "ul" || c.tagName === "ol") ? c.children : [c],
    );
  } else if (tree.children[0]?.type === "raw") {
    // Raw HTML shows as text, which a line break parts from the block
    // before it as in the whole answer's tree (where one stands between any
    // two blocks); at the answer's start it shows nothing.
    tree.children.unshift({ type: "text", value: "\n" });
  }
  const nodes = tidy(tree, 0);
  return nodes < 0 || nodes > MAX_BLOCK_NODES ? null : { tree, nodes };
}
