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
// - in a long run of top-level lists, before an item that cannot belong to
//   the list above it (left of its item's content, and of another kind: a
//   bullet after numbers, `)` after `.`), which therefore begins a list of
//   its own; a numbered list whose sub-items stay at three spaces past item
//   9 is such a run, as `10. ` moves the item's content to the fifth column;
// - never inside a fenced code block or an HTML block that runs across blank
//   lines (comments, `<pre>`, `<script>`...), both opened at the first column;
// - never after a fence or HTML start indented by one to three spaces outside
//   a list item, which may belong to an item further up and so close or open
//   elsewhere than it seems.
//
// Link reference definitions may be used anywhere in the answer: they do not
// keep the blocks together, but are handed to every block's parse instead
// (see `definitionsOf`).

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

function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

/** The column of a line's first character that is not white space (tabs stop every four). */
function indentOf(line: string): number {
  let col = 0;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === " ") col++;
    else if (line[i] === "\t") col += 4 - (col % 4);
    else break;
  }
  return col;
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

/** An item of a top-level list, as far as the blocks' cuts need it. */
interface ListItem {
  /** The bullet, or the delimiter after the number: items of one list share it. */
  kind: string;
  indent: number;
  /** The column where the item's content starts; lines indented as far belong to it. */
  content: number;
}

const ITEM_START_RE = /^( {0,3})([-+*]|\d{1,9}([.)]))(?=[ \t]|$)/;
/** A line that is, or may still become, a thematic break rather than an item. */
const THEMATIC_PREFIX_RE = /^ {0,3}([-*_])(?:[ \t]*\1)*[ \t]*$/;

/**
 * The list item that `line` starts at indentation 0 to 3; "open" when the
 * line may still turn out otherwise (a marker alone at the end of the text,
 * a thematic break, tabs after the marker); null for any other line.
 */
function itemStart(line: string, complete: boolean): ListItem | "open" | null {
  const m = ITEM_START_RE.exec(line);
  if (!m) return null;
  const rest = line.slice(m[0].length);
  if ((!complete && rest === "") || THEMATIC_PREFIX_RE.test(line) || /^ *\t/.test(rest)) return "open";
  const spaces = rest.length - rest.trimStart().length;
  const width = m[0].length;
  return {
    kind: m[3] ?? m[2],
    indent: m[1].length,
    content: rest.trim() === "" || spaces > 4 ? width + 1 : width + spaces,
  };
}

/** The code open inside a list item after its line `content` (without its indentation). */
function codeInItem(open: Fence | RegExp | null, content: string): Fence | RegExp | null {
  if (open instanceof RegExp) return open.test(content) ? null : open;
  if (open) return closesFence(content, open) ? null : open;
  const f = openingFence(content);
  if (f) return f;
  const h = openingHtml(content);
  return h && !h.closed ? h.end : null;
}

/**
 * The text cut into top-level blocks; together they are the text, and one by
 * one they render as the whole text does once handed the text's link
 * reference definitions (`definitionsOf`). Every block but the last is
 * final: text appended to `text` can change only the last block.
 */
export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let start = 0;
  let fence: Fence | null = null;
  let html: RegExp | null = null;
  let afterBlank = false;
  // The top-level list being read, with its last item; null outside a list,
  // and whenever a line leaves it unclear (a lazy line, a thematic break).
  let list: ListItem | null = null;
  // Code open inside the list's item: it ends with the item, but a block
  // that ended inside it would take the blank lines after it as code.
  let itemCode: Fence | RegExp | null = null;
  const lines = linesOf(text);
  for (let i = 0; i < lines.length; i++) {
    const { line, at } = lines[i];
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
    const indent = indentOf(line);
    const inItem = list !== null && indent >= list.content;
    if (inItem) {
      itemCode = codeInItem(itemCode, line.trimStart());
      afterBlank = false;
      continue;
    }
    const item = itemStart(line, i < lines.length - 1);
    const cuttable = itemCode === null;
    itemCode = null;
    if (cuttable && afterBlank && at > start && startsFreshBlock(line)) {
      blocks.push(text.slice(start, at));
      start = at;
    } else if (
      cuttable &&
      list &&
      item &&
      item !== "open" &&
      item.kind !== list.kind &&
      at - start >= LIST_GROUP_CHARS
    ) {
      // A list of another kind begins: the list above has ended for good.
      blocks.push(text.slice(start, at));
      start = at;
    }
    if (item === null || item === "open") list = null;
    else if (list || afterBlank || at === 0) {
      list = item;
      itemCode = codeInItem(null, line.slice(item.content));
      afterBlank = false;
      continue;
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

/** An item's first line whose text is a paragraph's: a later line of digits alone continues it. */
const PARAGRAPH_ITEM_RE = /^(?:[-+*]|\d{1,9}[.)]) {1,4}(?:\p{L}|[*_[(]\S|`[^`])/u;

/**
 * Where the list at the end of a block starts: the first item at the first
 * column outside code, after a blank line or at the block's start, or a
 * bullet or number 1 that breaks off a paragraph. -1 when there is none, or
 * when the text before it might continue into the list or hold it (a list,
 * an indented fence or HTML start, a fence or HTML block still open).
 */
function listStart(lines: { line: string }[]): number {
  let fence: Fence | null = null;
  let html: RegExp | null = null;
  let afterBlank = true;
  // The paragraph before, if a list may break it off; not HTML, which a list does not end.
  let breakable = false;
  for (let i = 0; i < lines.length; i++) {
    const { line } = lines[i];
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      breakable = false;
      continue;
    }
    if (html) {
      if (html.test(line)) html = null;
      breakable = false;
      continue;
    }
    if (isBlank(line)) {
      afterBlank = true;
      continue;
    }
    const m = ITEM_RE.exec(line);
    if (m && !THEMATIC_BREAK_RE.test(line)) {
      if (afterBlank || (breakable && (m[1] !== undefined || Number(m[2]) === 1))) return i;
      return -1;
    }
    if (ANY_ITEM_RE.test(line)) return -1;
    if (afterBlank) breakable = !/^ {0,3}</.test(line);
    afterBlank = false;
    const f = openingFence(line);
    const h = f ? null : openingHtml(line);
    if ((f && f.indent > 0) || (h && h.indent > 0)) return -1;
    if (f) fence = f;
    else if (h && !h.closed) html = h.end;
  }
  return -1;
}

/**
 * A block whose text ends in one list at the first column, tight (no blank
 * line in it) or loose with a blank line between every two items, cut into
 * groups of whole items, so that while such a list streams only its last
 * group is parsed again. Null for any other block, and whenever a line might
 * not belong to the list: a line at the first column that starts no item of
 * the same kind, or an indented line short of its item's content. Cuts fall
 * only before an item at the first column, which no earlier text can hold.
 * The groups of a numbered list render as items only: the numbers come from
 * the list around them (`start`), as each item's does in the whole list.
 */
export function splitList(block: string): ListSplit | null {
  if (block.length <= LIST_GROUP_CHARS) return null;
  const lines = linesOf(block);
  const first = listStart(lines);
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
      if (i < lines.length - 1) return null;
      // The line still arriving: a marker of this list with its text to
      // come, or digits continuing the paragraph of the item above, stay
      // in the last group, where they are an empty item or continue the last.
      const open = OPEN_ITEM_RE.exec(line);
      if (open && open[1] === bullet && open[2] === delimiter) continue;
      if (/^\d{1,9}$/.test(line) && !afterBlank && PARAGRAPH_ITEM_RE.test(lines[i - 1].line)) continue;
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

/** A line that may hold the start of a link reference definition: `[` first after any container markers. */
const CANDIDATE_RE = /^(?:[ \t>]|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))*\[/;
/** A line that starts a block other than a paragraph, which no paragraph continues into. */
const BLOCK_START_RE = /^ {0,3}(?:[>#<]|`{3}|~{3}|(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$))/;
/** A text that may hold a candidate anywhere, code aside. */
const MAY_DEFINE_RE = /^(?:[ \t>]|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))*\[(?:\\[\s\S]|[^\\[\]]){0,999}\]:/m;
/** A definition's label, which may run over lines, and its colon, from the `[`. */
const LABEL_RE = /\[(?:\\[\s\S]|[^\\[\]]){0,999}\]:/y;
/** Block quote markers before a line's content. */
const QUOTE_MARKERS_RE = /^(?: {0,3}>[ \t]?)+/;
/** A bullet item, or a numbered one from 1, which may interrupt a paragraph. */
const BREAKING_ITEM_RE = /^ {0,3}(?:[-+*]|0{0,8}1[.)])[ \t]+\S/;
/** Ends the definitions handed to a block: nothing above it (a list, an item) takes in what follows. */
const DEFINITIONS_END = "<!-- -->";

/**
 * The text of the answer's link reference definitions, for each block's
 * parse (`parseMarkdown`), or "" when the answer has none. A definition
 * counts only at the start of a paragraph, and what counts as one is left to
 * the parser: each candidate, a line starting with `[` and a label ending in
 * `]:` outside code, comes with the lines around it up to the paragraph's
 * start and end (or the list items around it), so that it parses as it does
 * in the whole answer. No fence or HTML block that runs across blank lines
 * opens in it, and it ends in a line that closes any list above, so it never
 * takes in the block that follows it.
 *
 * A definition only changes text holding `[`: a block without one needs no
 * definitions, and callers may pass "" for it (and so share its parse).
 */
export function definitionsOf(text: string): string {
  if (!text.includes("]:") || !MAY_DEFINE_RE.test(text)) return "";
  const lines = linesOf(text);
  const regions: string[] = [];
  let fence: (Fence & { within: number; quoted: boolean }) | null = null;
  let html: RegExp | null = null;
  // Content columns of the list items around the line, innermost last.
  const items: number[] = [];
  let afterBlank = true;
  // The current run of lines outside code without a blank line, and the
  // column where the content of each starts inside the items around it.
  let run: number[] = [];
  let columns: number[] = [];
  const endRun = () => {
    if (run.length > 0) regions.push(...definitionRegions(text, lines, run, columns));
    run = [];
    columns = [];
  };

  for (let i = 0; i < lines.length; i++) {
    const { line } = lines[i];
    const inner = line.replace(QUOTE_MARKERS_RE, "");
    const indent = indentOf(inner);
    const blank = isBlank(line);
    if (fence) {
      // A fence ends with the list item or block quote that holds it.
      const left = !blank && (indent < fence.within || (fence.quoted && inner === line));
      if (!left) {
        if (closesFence(inner.slice(Math.min(fence.within, indent)), fence)) fence = null;
        continue;
      }
      fence = null;
    }
    if (html) {
      if (html.test(line)) html = null;
      continue;
    }
    if (blank) {
      endRun();
      afterBlank = true;
      continue;
    }
    // A line left of an item's content ends the item, unless it is a
    // paragraph's text that continues the item's open paragraph lazily.
    if (afterBlank || run.length === 0 || BLOCK_START_RE.test(line) || THEMATIC_BREAK_RE.test(inner)) {
      while (items.length > 0 && items[items.length - 1] > indent) items.pop();
    }
    afterBlank = false;
    const column = Math.min(items.at(-1) ?? 0, indent);
    let own = inner.slice(column);
    const item = itemStart(own, true);
    if (item && item !== "open") {
      items.push(column + item.content);
      own = own.slice(Math.min(item.content, own.length)).replace(QUOTE_MARKERS_RE, "");
    }
    const f = openingFence(own);
    const h = f ? null : openingHtml(own);
    if (f || h) {
      endRun();
      if (f)
        fence = {
          ...f,
          within: item && item !== "open" ? column + item.content : column,
          quoted: inner !== line,
        };
      else if (h && !h.closed) html = h.end;
      continue;
    }
    run.push(i);
    columns.push(column);
  }
  endRun();
  return regions.length > 0 ? regions.join("\n\n") + "\n\n" + DEFINITIONS_END : "";
}

/**
 * The pieces of a run of lines without blank lines or code that hold its
 * candidate definitions: from the paragraph's start (or the item that holds
 * the candidate) to its end (or the next item), without the indentation of
 * the list items around them.
 */
function definitionRegions(
  text: string,
  lines: { line: string; at: number }[],
  run: number[],
  columns: number[],
): string[] {
  const out: string[] = [];
  const end = lines[run[run.length - 1]];
  const runEnd = end.at + end.line.length;
  // A run that begins indented as far as code is indented holds code up to
  // its first line indented less, and no definition in it.
  let from = 0;
  while (from < run.length && indentOf(lines[run[from]].line) - columns[from] >= 4) from++;
  let html = false;
  let regionStart = -1;
  let regionEnd = -1;
  const flush = () => {
    if (regionStart < 0) return;
    const column = columns[regionStart];
    const strip = new RegExp(`^ {0,${column}}`);
    out.push(
      run
        .slice(regionStart, regionEnd)
        .map((k) => lines[k].line.replace(strip, ""))
        .join("\n"),
    );
    regionStart = -1;
  };
  for (let r = from; r < run.length; r++) {
    const { line, at } = lines[run[r]];
    const breaks = !html && BREAKING_ITEM_RE.test(line) && !THEMATIC_BREAK_RE.test(line);
    if (/^[ >]*</.test(line)) html = true;
    if (breaks) {
      if (regionStart >= 0 && r >= regionEnd) flush();
      from = r;
    }
    if (!CANDIDATE_RE.test(line)) continue;
    LABEL_RE.lastIndex = at + line.indexOf("[");
    const label = LABEL_RE.exec(text);
    if (!label || label.index + label[0].length > runEnd) continue;
    let to = r + 1;
    while (to < run.length && !(BREAKING_ITEM_RE.test(lines[run[to]].line) && !html)) to++;
    if (regionStart < 0) regionStart = from;
    regionEnd = Math.max(regionEnd, to);
  }
  flush();
  return out;
}
