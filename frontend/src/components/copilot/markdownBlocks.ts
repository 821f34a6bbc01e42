// Cutting an answer's Markdown into top-level blocks that render the same
// one by one as together, and telling a block too intricate to parse.
//
// While an answer streams, the blocks before the last one are final: their
// rendering is kept and only the open last block is parsed again. A cut is
// made only where no later text can join the pieces again:
//
// - at a blank line followed by a line that starts at the first column with a
//   character that cannot begin a list item (such a line ends every list item
//   and block quote, since nothing continues lazily after a blank line);
// - never inside a fenced code block or an HTML block that runs across blank
//   lines (comments, `<pre>`, `<script>`...), both opened at the first column;
// - never after a fence or HTML start indented by one to three spaces, which
//   may belong to a list item and so close or open elsewhere than it seems;
// - nowhere in a text that may hold a link reference definition (`]:`),
//   which links anywhere in the text may use.
//
// Parsing cost grows faster than the text with nesting and with the number of
// emphasis, bracket and other delimiters in one block, and deep nesting
// overflows the renderer's stack. A block past any of the bounds below is
// shown as plain text instead, and so is every block after the answer's
// markup budget is spent (see `markupCost`), so that an answer arriving at
// once costs little more than plain text of its size.

/** Container levels (block quotes, list items, indentation) on one line. */
export const MAX_NESTING = 16;
/** Container levels summed over the lines of one block. */
export const MAX_NESTING_TOTAL = 200;
/** `*` and `_` in one block, outside fenced code. */
export const MAX_EMPHASIS = 150;
/** `[` in one block, outside fenced code. */
export const MAX_BRACKETS = 60;
/** Backticks in one block, outside fence lines and fenced code. */
export const MAX_BACKTICKS = 300;
/** `<`, `&`, `\` and `!` in one block, outside fenced code. */
export const MAX_OTHER_MARKUP = 500;
/** Fence lines (code blocks opened or closed) in one block. */
export const MAX_FENCES = 100;
/** Possible link reference definitions (`]:`) in one block. */
export const MAX_DEFINITIONS = 100;
/** Inside fenced code the bounds are this many times wider: code is dense, and not parsed. */
const CODE_FACTOR = 20;
/**
 * Markup parsed as Markdown in one render, in the units of `markupCost`
 * (about a microsecond of parsing each). Blocks past it show as plain text
 * for a frame and are parsed in the next ones, so an answer that arrives at
 * once is parsed a few blocks a frame; a streamed answer parses only its
 * last block each frame and never comes near it.
 */
export const FRAME_MARKUP_BUDGET = 15_000;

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

/** A line at the first column that no list item or block quote before a blank line can continue. */
function startsFreshBlock(line: string): boolean {
  const c = line[0];
  if (c === undefined || c === " " || c === "\t") return false;
  if (c === "-" || c === "+" || c === "*") return false;
  if (c >= "0" && c <= "9") return false;
  return true;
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
 * text appended to `text` can change only the last block (or, by adding
 * `]:`, join them all).
 */
export function splitBlocks(text: string): string[] {
  if (text.includes("]:")) return [text];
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

/** Container levels that open at the start of `line`: markers, and indentation two columns a level. */
function nesting(line: string): number {
  let levels = 0;
  let i = 0;
  for (;;) {
    let width = 0;
    while (i < line.length && (line[i] === " " || line[i] === "\t")) {
      width += line[i] === "\t" ? 4 : 1;
      i++;
    }
    const c = line[i];
    let marker = 0;
    if (c === ">") marker = 1;
    else if (c === "-" || c === "+" || c === "*") marker = 1;
    else if (c >= "0" && c <= "9") {
      let j = i;
      while (j < line.length && j - i < 9 && line[j] >= "0" && line[j] <= "9") j++;
      if (line[j] === "." || line[j] === ")") marker = j - i + 1;
    }
    if (marker === 0) return levels;
    const after = line[i + marker];
    // A list marker needs a space after it; `>` does not.
    if (c !== ">" && after !== undefined && after !== " " && after !== "\t") return levels;
    levels += 1 + (width >> 1);
    i += marker;
  }
}

interface Counts {
  nesting: number;
  nestingTotal: number;
  emphasis: number;
  brackets: number;
  backticks: number;
  other: number;
}

const noCounts = (): Counts => ({
  nesting: 0,
  nestingTotal: 0,
  emphasis: 0,
  brackets: 0,
  backticks: 0,
  other: 0,
});

function countLine(line: string, into: Counts): void {
  const levels = nesting(line);
  into.nesting = Math.max(into.nesting, levels);
  into.nestingTotal += levels;
  for (let i = 0; i < line.length; i++) {
    switch (line.charCodeAt(i)) {
      case 42: // *
      case 95: // _
        into.emphasis++;
        break;
      case 91: // [
        into.brackets++;
        break;
      case 96: // `
        into.backticks++;
        break;
      case 60: // <
      case 38: // &
      case 92: // \
      case 33: // !
        into.other++;
        break;
    }
  }
}

function exceeds(c: Counts, factor: number): boolean {
  return (
    c.nesting > MAX_NESTING * factor ||
    c.nestingTotal > MAX_NESTING_TOTAL * factor ||
    c.emphasis > MAX_EMPHASIS * factor ||
    c.brackets > MAX_BRACKETS * factor ||
    c.backticks > MAX_BACKTICKS * factor ||
    c.other > MAX_OTHER_MARKUP * factor
  );
}

/**
 * Roughly what parsing `block` costs beyond its plain text, in microseconds
 * of a desktop machine: emphasis grows with the square of its delimiters in
 * a block, links, container levels, fences and definitions are dear each.
 * Infinity for a block past any of the bounds, which is shown as plain text.
 * Linear in the block's length.
 */
export function markupCost(block: string): number {
  const text = noCounts();
  const code = noCounts();
  let fence: Fence | null = null;
  let fences = 0;
  let definitions = 0;
  let html: RegExp | null = null;
  for (const { line } of linesOf(block)) {
    if (fence) {
      if (closesFence(line, fence)) {
        fence = null;
        fences++;
      } else countLine(line, code);
      continue;
    }
    if (html) {
      if (html.test(line)) html = null;
    } else {
      // Only a fence at the first column surely is one; text that only
      // seems fenced is counted as text.
      const f = openingFence(line);
      if (f && f.indent === 0) {
        fence = f;
        fences++;
        continue;
      }
      const h = f ? null : openingHtml(line);
      if (h && h.indent === 0 && !h.closed) html = h.end;
    }
    countLine(line, text);
    if (line.includes("]:")) definitions++;
  }
  if (
    exceeds(text, 1) ||
    exceeds(code, CODE_FACTOR) ||
    fences > MAX_FENCES ||
    definitions > MAX_DEFINITIONS
  ) {
    return Infinity;
  }
  return (
    0.7 * text.emphasis ** 2 +
    300 * text.brackets +
    80 * text.nestingTotal +
    200 * fences +
    300 * definitions +
    30 * (text.backticks + text.other)
  );
}

/**
 * Which blocks of an answer are parsed as Markdown in this render: those of
 * the first `ready` blocks within their bounds (parsed before, kept), then
 * further blocks while the frame's budget lasts (always at least one). A
 * block past its own bounds is always plain text. `deferred` tells that some
 * block waits for a later frame.
 */
export function planBlocks(
  blocks: string[],
  ready: number,
): { blocks: { text: string; plain: boolean }[]; parsed: number; deferred: boolean } {
  let spent = 0;
  let parsed = 0;
  let deferred = false;
  const out = blocks.map((text, i) => {
    const cost = markupCost(text);
    if (cost === Infinity) {
      if (!deferred) parsed = i + 1;
      return { text, plain: true };
    }
    if (i >= ready) {
      if (deferred || (spent > 0 && spent + cost > FRAME_MARKUP_BUDGET)) {
        deferred = true;
        return { text, plain: true };
      }
      spent += cost;
    }
    parsed = i + 1;
    return { text, plain: false };
  });
  return { blocks: out, parsed, deferred };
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
 * A block whose text ends in one tight list at the first column (no blank
 * line between its items), cut into groups of whole items, so that while
 * such a list streams only its last group is parsed again. Null for any
 * other block, and whenever a line might not belong to the list: a line at
 * the first column that starts no item of the same kind, or an indented line
 * short of its item's content. Cuts fall only before an item at the first
 * column, which no earlier text can hold.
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
  for (let i = first; i < lines.length; i++) {
    const { line, at } = lines[i];
    if (isBlank(line)) {
      // Blank lines only at the end; between items they make the list loose.
      if (lines.slice(i).every((l) => isBlank(l.line))) break;
      return null;
    }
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
    if (at - groupAt >= LIST_GROUP_CHARS) {
      groups.push(block.slice(groupAt, at));
      groupAt = at;
    }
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
