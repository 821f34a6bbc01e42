// Cutting an answer's Markdown into top-level blocks that render the same
// one by one as together.
//
// While an answer streams, the blocks before the last one are final: their
// rendering is kept and only the open last block is parsed again. A cut is
// made only where no later text can join the pieces again:
//
// - at a blank line followed by a line that starts at the first column and
//   cannot begin a list item (such a line ends every list item and block
//   quote, since nothing continues lazily after a blank line): `**Bold**` or
//   `*word*` opens a paragraph, `* ` or `1. ` may open an item;
// - never inside a fenced code block or an HTML block that runs across blank
//   lines (comments, `<pre>`, `<script>`...), both opened at the first column;
// - never after a fence or HTML start indented by one to three spaces, which
//   may belong to a list item and so close or open elsewhere than it seems;
// - nowhere in a text that may hold a link reference definition, which links
//   anywhere in the text may use: a `[` first on a line (after any block
//   quote and list markers) whose label ends in `]:`. A `]:` elsewhere, as
//   in `d[k]: v` inside code, defines nothing.

interface Fence {
  char: string;
  length: number;
}

const FENCE_RE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const CLOSING_FENCE_RE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

/** An opening fence on `line`, if it is one. */
function openingFence(line: string): (Fence & { indent: number }) | null {
  const m = FENCE_RE.exec(line);
  if (!m) return null;
  const char = m[2][0];
  if (char === "`" && m[3].includes("`")) return null;
  return { char, length: m[2].length, indent: m[1].length };
}

function closesFence(line: string, fence: Fence): boolean {
  const m = CLOSING_FENCE_RE.exec(line);
  return m !== null && m[1][0] === fence.char && m[1].length >= fence.length;
}

// HTML blocks that a blank line does not end, with the text that ends them.
const HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![a-zA-Z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/**
 * The end of the HTML block that `line` opens, if it opens one that a blank
 * line does not end, and whether the rest of the line already ends it.
 */
function openingHtml(line: string): { end: RegExp; indent: number; closed: boolean } | null {
  for (const [start, end] of HTML_BLOCKS) {
    const m = start.exec(line);
    if (m) {
      const indent = line.length - line.trimStart().length;
      return { end, indent, closed: end.test(line.slice(m[0].length)) };
    }
  }
  return null;
}

/**
 * A line at the first column that starts no list item, nor may once more
 * text arrives: no list item or block quote before a blank line continues it.
 */
function startsFreshBlock(line: string): boolean {
  const c = line[0];
  if (c === undefined || c === " " || c === "\t") return false;
  return !LIST_MARKER_RE.test(line);
}

/**
 * A list item's marker at the start of a line (a bullet or a number, then a
 * space, a tab or the line's end), or a number that may still become one.
 */
const LIST_MARKER_RE = /^(?:(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)|\d{1,9}$)/;

/**
 * A text in which a link reference definition may stand: a line whose first
 * character after block quote markers, list markers and indentation is `[`,
 * and whose label (which may run over lines) ends in `]:`.
 */
const DEFINITION_RE = /^(?:[ \t>]|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))*\[(?:\\[\s\S]|[^\\[\]]){0,999}\]:/m;

export function mayHoldDefinition(text: string): boolean {
  return text.includes("]:") && DEFINITION_RE.test(text);
}

/** The answer's link reference definitions, handed to each block's parse; "" when there are none. */
export function definitionsOf(text: string): string {
  void text;
  return "";
}

function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

/** The text's lines, without their endings (LF, CR LF or CR), with where each starts. */
function linesOf(text: string): { line: string; at: number }[] {
  const out: { line: string; at: number }[] = [];
  const re = /\r\n|\r|\n/g;
  let at = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    out.push({ line: text.slice(at, m.index), at });
    at = m.index + m[0].length;
  }
  out.push({ line: text.slice(at), at });
  return out;
}

/**
 * The text cut into top-level blocks; together they are the text, and one by
 * one they render as the whole text does. Every block but the last is final:
 * text appended to `text` can change only the last block (or, by adding a
 * link reference definition, join them all).
 */
export function splitBlocks(text: string): string[] {
  if (mayHoldDefinition(text)) return [text];
  const blocks: string[] = [];
  let start = 0;
  let fence: Fence | null = null;
  let html: RegExp | null = null;
  let afterBlank = false;
  for (const { line, at } of linesOf(text)) {
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    if (html) {
      if (html.test(line)) html = null;
      continue;
    }
    if (isBlank(line)) {
      afterBlank = true;
      continue;
    }
    if (afterBlank && at > start && startsFreshBlock(line)) {
      blocks.push(text.slice(start, at));
      start = at;
    }
    afterBlank = false;
    const f = openingFence(line);
    const h = f ? null : openingHtml(line);
    if ((f && f.indent > 0) || (h && h.indent > 0)) {
      // It may belong to a list item: from here on the text stays one block.
      break;
    }
    if (f) fence = f;
    else if (h && !h.closed) html = h.end;
  }
  blocks.push(text.slice(start));
  return blocks;
}

/** Characters of list items parsed together in a long list (see `splitList`). */
export const LIST_GROUP_CHARS = 1_500;

/** A list item's first line at the first column: marker, and spaces up to the content. */
const ITEM_RE = /^(?:([-+*])|(\d{1,9})([.)]))( {1,4})(?=\S)/;
/** The start of an item still arriving: a marker and nothing after it yet. */
const OPEN_ITEM_RE = /^(?:([-+*])|\d{1,9}([.)])) *$/;
const THEMATIC_BREAK_RE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
/** A line that may begin a list item at any indentation. */
const ANY_ITEM_RE = /^[ \t]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;

/** A block that ends in a long, tight top-level list, cut into groups of items. */
export interface ListSplit {
  /** The text before the list; it renders on its own. Possibly empty. */
  head: string;
  ordered: boolean;
  /** The first item's number, for an ordered list. */
  start: number;
  /**
   * The list's items in groups of about LIST_GROUP_CHARS characters. Each
   * group alone renders as a list holding exactly these items; every group
   * but the last is final while text is appended.
   */
  groups: string[];
}

/**
 * A block whose text ends in one list at the first column, tight (no blank
 * line in it) or loose with a blank line between every two items, cut into
 * groups of whole items, so that while such a list streams only its last
 * group is parsed again. Null for any other block, and whenever a line might
 * not belong to the list: a line at the first column that starts no item of
 * the same kind, or an indented line short of its item's content. Cuts fall
 * only before an item at the first column, which no earlier text can hold.
 */
export function splitList(block: string): ListSplit | null {
  if (block.length <= LIST_GROUP_CHARS) return null;
  const lines = linesOf(block);
  let first = -1;
  for (let i = 0; i < lines.length; i++) {
    const { line } = lines[i];
    if ((i === 0 || isBlank(lines[i - 1].line)) && ITEM_RE.test(line)) {
      first = i;
      break;
    }
    // The text before the list must hold no list, fence or HTML block that
    // the list could continue or that could hold the list.
    if (ANY_ITEM_RE.test(line) || FENCE_RE.test(line) || openingHtml(line)) return null;
  }
  if (first < 0) return null;
  const m0 = ITEM_RE.exec(lines[first].line)!;
  const bullet = m0[1];
  const delimiter = m0[3];
  const groups: string[] = [];
  let groupAt = lines[first].at;
  let content = 0;
  let lastText = lines.length - 1;
  while (lastText > first && isBlank(lines[lastText].line)) lastText--;
  // A list is loose when a blank line stands anywhere between its items'
  // text. A loose list is cut only where every gap between items is blank,
  // and only where both pieces hold two items or more (with a blank gap
  // between them), so each renders loose on its own; whether to cut before
  // an item is known once the next one has begun, and stays so.
  let loose: boolean | null = null;
  let blankInside = false;
  let previousItem = -1;
  let groupItems = 0;
  for (let i = first; i <= lastText; i++) {
    const { line, at } = lines[i];
    if (isBlank(line)) {
      blankInside = true;
      continue;
    }
    const afterBlank = isBlank(lines[i - 1]?.line ?? "x");
    if (line[0] === " " || line[0] === "\t") {
      if (line.slice(0, content).trim() !== "" || /^ *\t/.test(line)) return null;
      continue;
    }
    const m = ITEM_RE.exec(line);
    if (!m || THEMATIC_BREAK_RE.test(line) || m[1] !== bullet || m[3] !== delimiter) {
      // A marker of this list with its text still to come belongs to the
      // last group, where it is an empty item or continues the last one.
      const open = i === lines.length - 1 ? OPEN_ITEM_RE.exec(line) : null;
      if (open && open[1] === bullet && open[2] === delimiter) continue;
      return null;
    }
    content = m[0].length;
    if (i > first) {
      loose ??= afterBlank;
      if (afterBlank !== loose) return null;
    }
    if (loose !== true) {
      if (blankInside) return null;
      if (at - groupAt >= LIST_GROUP_CHARS) {
        groups.push(block.slice(groupAt, at));
        groupAt = at;
        groupItems = 0;
      }
    } else if (previousItem - groupAt >= LIST_GROUP_CHARS && groupItems >= 3) {
      // The group before the previous item holds two items or more.
      groups.push(block.slice(groupAt, previousItem));
      groupAt = previousItem;
      groupItems = 1;
    }
    groupItems++;
    previousItem = at;
  }
  groups.push(block.slice(groupAt));
  if (groups.length < 2) return null;
  return {
    head: block.slice(0, lines[first].at),
    ordered: bullet === undefined,
    start: bullet === undefined ? Number(m0[2]) : 1,
    groups,
  };
}
