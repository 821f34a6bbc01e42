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
//   lines (comments, `<pre>`, `<script>`...), both opened at the first column,
//   and never where a blank line ends an HTML block (`<div>`, a tag alone on
//   its line), whose lines up to there are HTML, not fences;
// - never after a fence or HTML start indented by one to three spaces outside
//   a list item, which may belong to an item further up and so close or open
//   elsewhere than it seems.
//
// Link reference definitions may be used anywhere in the answer: they do not
// keep the blocks together, but are handed to the parse of each block that
// names their labels instead (see `definitionRegionsOf`).
//
// What each line is (indentation, fences, HTML blocks, list markers,
// definition starts) is read by markdownLines.ts for every scanner here.

import {
  classify,
  closesFence,
  endsHtml,
  interruptsParagraph,
  isBlank,
  normalizeLabel,
  stripColumns,
  type Fence,
  type HtmlKind,
  type LineInfo,
} from "./markdownLines";

/** Code that runs across blank lines: a fence, or an HTML block with the kind that says how it ends. */
type Code = { fence: Fence } | { html: HtmlKind };

/**
 * The code that a line (read as `info`) opens, if any: a fence, or an HTML
 * block that its own line does not end. HTML of kind 7 opens none while a
 * paragraph is open, which it cannot interrupt.
 */
function opensCode(info: LineInfo, paragraph: boolean): Code | null {
  if (info.fence) return { fence: info.fence };
  if (info.html !== null && !info.htmlEnds && (info.html < 7 || !paragraph)) return { html: info.html };
  return null;
}

/** Whether `line`, read from `column`, ends `code`. */
function endsCode(code: Code, line: string, column = 0): boolean {
  return "fence" in code ? closesFence(line, code.fence, column) : endsHtml(code.html, line);
}

/** Whether the code ends at a blank line: HTML of kinds 6 and 7. */
function endsAtBlank(code: Code | null): boolean {
  return code !== null && "html" in code && code.html >= 6;
}

/**
 * Whether a paragraph is open after a line (read as `info`) that opened no
 * code, given whether one was open before it.
 */
function paragraphAfter(info: LineInfo, paragraph: boolean): boolean {
  if (info.blank) return false;
  if (info.indent >= 4) return paragraph;
  if (info.heading || info.thematic || info.html !== null || (info.underline && paragraph)) return false;
  if (info.item && (paragraph ? interruptsParagraph(info) : true)) return !info.item.empty;
  return true;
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

/** The text's lines from `from` (a line's start) on, without their endings (LF, CR LF or CR), with where each starts. */
function linesOf(text: string, from = 0): { line: string; at: number }[] {
  const out: { line: string; at: number }[] = [];
  const re = /\r\n|\r|\n/g;
  re.lastIndex = from;
  let at = from;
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

/** A line that is, or may still become, a thematic break rather than an item. */
const THEMATIC_PREFIX_RE = /^ {0,3}([-*_])(?:[ \t]*\1)*[ \t]*$/;

/**
 * The list item that `line` starts at indentation 0 to 3; "open" when the
 * line may still turn out otherwise (a marker alone at the end of the text,
 * a thematic break, tabs after the marker); null for any other line.
 */
function itemStart(info: LineInfo, line: string, complete: boolean): ListItem | "open" | null {
  const item = info.item;
  if (!item) return info.thematic ? "open" : null;
  const rest = line.slice(info.first).replace(/^(?:[-+*]|\d{1,9}[.)])/, "");
  if ((!complete && item.empty) || THEMATIC_PREFIX_RE.test(line) || /^ *\t/.test(rest)) return "open";
  return { kind: item.kind, indent: info.indent, content: item.content };
}

/**
 * The code open inside a list item, and whether a paragraph is, after its
 * line `content` (without the item's indentation, which is `column` wide).
 */
function codeInItem(
  open: Code | null,
  content: string,
  column: number,
  paragraph: boolean,
): { code: Code | null; paragraph: boolean } {
  if (open) return { code: endsCode(open, content, column) ? null : open, paragraph: false };
  const info = classify(content, column);
  const code = opensCode(info, paragraph);
  return { code, paragraph: code ? false : paragraphAfter(info, paragraph) };
}

/** Where the cutting of blocks stands before a line: all it needs to go on from there. */
interface BlockScanState {
  /** Code open at the top level. */
  code: Code | null;
  /** Whether the last line left a paragraph open (at any depth), which a following line may continue. */
  paragraph: boolean;
  afterBlank: boolean;
  /**
   * The top-level list being read, with its last item; null outside a list,
   * and whenever a line leaves it unclear (a lazy line, a thematic break).
   */
  list: ListItem | null;
  /**
   * Code open inside the list's item: it ends with the item, but a block
   * that ended inside it would take the blank lines after it as code.
   */
  itemCode: Code | null;
}

/** A text cut into blocks, with where the cutting stood before its last line. */
interface BlockScan {
  text: string;
  /** The blocks before the last. */
  finished: string[];
  /** Where the last block starts. */
  start: number;
  /** Where the last line starts, and the state before it; null once the rest stays one block. */
  lastLineAt: number;
  last: BlockScanState | null;
}

/** The latest cuts, newest last: a streaming answer's next text goes on from its last line. */
const recentScans: BlockScan[] = [];
const SCANS_KEPT = 8;

/**
 * The text cut into top-level blocks; together they are the text, and one by
 * one they render as the whole text does once handed the text's link
 * reference definitions (`definitionsOf`). Every block but the last is
 * final: text appended to `text` can change only the last block. The text
 * that an earlier text continues is read again only from that text's last
 * line on, so a streaming answer costs a chunk's lines, not its length.
 */
export function splitBlocks(text: string): string[] {
  let earlier: BlockScan | undefined;
  for (const s of recentScans) {
    // A line ending in CR may yet turn out to end in CR LF.
    if (s.text.length > text.length || s.text.endsWith("\r")) continue;
    if ((!earlier || s.text.length > earlier.text.length) && text.startsWith(s.text)) earlier = s;
  }
  const scan = scanBlocks(text, earlier);
  const same = recentScans.findIndex((s) => s.text === text);
  if (same >= 0) recentScans.splice(same, 1);
  recentScans.push(scan);
  if (recentScans.length > SCANS_KEPT) recentScans.shift();
  return [...scan.finished, text.slice(scan.start)];
}

function scanBlocks(text: string, earlier: BlockScan | undefined): BlockScan {
  if (earlier && earlier.last === null) return { ...earlier, text };
  const finished = earlier ? earlier.finished.slice() : [];
  let start = earlier ? earlier.start : 0;
  const st: BlockScanState = earlier?.last
    ? { ...earlier.last }
    : { code: null, paragraph: false, afterBlank: false, list: null, itemCode: null };
  const lines = linesOf(text, earlier ? earlier.lastLineAt : 0);
  let last: BlockScanState | null = null;
  for (let i = 0; i < lines.length; i++) {
    const { line, at } = lines[i];
    if (i === lines.length - 1) last = { ...st };
    if (st.code) {
      if (endsAtBlank(st.code) ? !isBlank(line) : !endsCode(st.code, line)) continue;
      st.code = null;
      if (!isBlank(line)) continue;
    }
    const info = classify(line);
    if (info.blank) {
      st.afterBlank = true;
      st.paragraph = false;
      if (endsAtBlank(st.itemCode)) st.itemCode = null;
      continue;
    }
    const list = st.list;
    if (list !== null && info.indent >= list.content) {
      ({ code: st.itemCode, paragraph: st.paragraph } = codeInItem(
        st.itemCode,
        stripColumns(line, list.content),
        list.content,
        st.paragraph,
      ));
      st.afterBlank = false;
      continue;
    }
    const item = itemStart(info, line, i < lines.length - 1);
    const cuttable = st.itemCode === null;
    st.itemCode = null;
    if (cuttable && st.afterBlank && at > start && startsFreshBlock(line)) {
      finished.push(text.slice(start, at));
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
      finished.push(text.slice(start, at));
      start = at;
    }
    if (item === null || item === "open") st.list = null;
    else if (list || st.afterBlank || at === 0) {
      st.list = item;
      ({ code: st.itemCode, paragraph: st.paragraph } = codeInItem(
        null,
        stripColumns(line, item.content),
        item.content,
        false,
      ));
      st.afterBlank = false;
      continue;
    }
    st.afterBlank = false;
    const opened = opensCode(info, st.paragraph);
    if (opened && info.indent > 0) {
      // It may belong to a list item: from here on the text stays one block.
      last = null;
      break;
    }
    st.code = opened;
    st.paragraph = opened ? false : paragraphAfter(info, st.paragraph);
  }
  return { text, finished, start, lastLineAt: lines[lines.length - 1].at, last };
}

/** Characters of list items parsed together in a long list (see `splitList`). */
export const LIST_GROUP_CHARS = 1_500;

/** A list item's first line at the first column: marker, and spaces up to the content. */
const ITEM_RE = /^(?:([-+*])|(\d{1,9})([.)]))( {1,4})(?=\S)/;
/** A text holding a list item's first line at the first column, as a list split needs one. */
const ANY_FIRST_COLUMN_ITEM_RE = /^(?:[-+*]|\d{1,9}[.)]) {1,4}\S/m;
/** The start of an item still arriving: a marker and nothing after it yet. */
const OPEN_ITEM_RE = /^(?:([-+*])|\d{1,9}([.)])) *$/;
const THEMATIC_BREAK_RE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
/** A line that may begin a list item at any indentation. */
const ANY_ITEM_RE = /^[ \t]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;

/** A block that ends in a long top-level list, cut into groups of items. */
export interface ListSplit {
  /** The text before the list; it renders on its own. Possibly empty. */
  head: string;
  ordered: boolean;
  /** The first item's number, for an ordered list. */
  start: number;
  /**
   * The list's items in groups of about LIST_GROUP_CHARS characters. Each
   * group alone renders as a list holding exactly these items; every group
   * but the last is final while text is appended, unless the list turns
   * loose (then it is parsed whole).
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
  let code: Code | null = null;
  let afterBlank = true;
  // Whether a paragraph is open, which a bullet or number 1 may break off.
  let paragraph = false;
  for (let i = 0; i < lines.length; i++) {
    const { line } = lines[i];
    if (code) {
      if (endsAtBlank(code) ? !isBlank(line) : !endsCode(code, line)) continue;
      code = null;
      if (!isBlank(line)) continue;
    }
    const info = classify(line);
    if (info.blank) {
      afterBlank = true;
      paragraph = false;
      continue;
    }
    const m = ITEM_RE.exec(line);
    if (m && !info.thematic) {
      if (afterBlank || (paragraph && interruptsParagraph(info))) return i;
      return -1;
    }
    if (ANY_ITEM_RE.test(line)) return -1;
    afterBlank = false;
    const opened = opensCode(info, paragraph);
    if (opened && info.indent > 0) return -1;
    code = opened;
    paragraph = opened ? false : paragraphAfter(info, paragraph);
  }
  return -1;
}

/**
 * A block whose text ends in one list at the first column, cut into groups
 * of whole items, so that while such a list streams only its last group is
 * parsed again. Null for any other block, and whenever a line might not
 * belong to the list (a line at the first column that starts no item of the
 * same kind, or an indented line short of its item's content), or it is not
 * clear whether a blank line makes the list loose, or it is loose. Cuts fall only before an
 * item at the first column, which no earlier text can hold. The groups of a
 * numbered list render as items only: the numbers come from the list around
 * them (`start`), as each item's does in the whole list.
 */
export function splitList(block: string): ListSplit | null {
  if (block.length <= LIST_GROUP_CHARS || !ANY_FIRST_COLUMN_ITEM_RE.test(block)) return null;
  const lines = linesOf(block);
  const first = listStart(lines);
  if (first < 0) return null;
  const m0 = ITEM_RE.exec(lines[first].line)!;
  const bullet = m0[1];
  const delimiter = m0[3];
  const groups: string[] = [];
  let groupAt = lines[first].at;
  let lastText = lines.length - 1;
  while (lastText > first && isBlank(lines[lastText].line)) lastText--;
  // A list is loose when a blank line stands between two of its items, or
  // between two blocks that an item holds itself (not inside its code, nor
  // between the items of a list inside it).
  let loose = false;
  // The item being read: its content column, the code open in it, whether
  // a paragraph is open, and the list inside it that the last lines were in
  // (the column of its items' markers, their kind and content column).
  let content = 0;
  let code: Code | null = null;
  let paragraph = false;
  let nested: { indent: number; kind: string; content: number } | null = null;
  let codeBefore = false;
  for (let i = first; i <= lastText; i++) {
    const { line, at } = lines[i];
    if (isBlank(line)) {
      if (endsAtBlank(code)) code = null;
      paragraph = false;
      continue;
    }
    const afterBlank = isBlank(lines[i - 1]?.line ?? "x");
    if (line[0] === " " || line[0] === "\t") {
      if (line.slice(0, content).trim() !== "" || /^ *\t/.test(line)) return null;
      const own = stripColumns(line, content);
      const info = classify(own, content);
      if (code) {
        if (endsCode(code, own, content)) code = null;
        codeBefore = false;
        continue;
      }
      if (afterBlank && !loose) {
        // What the blank line stood between.
        const inNested =
          nested !== null &&
          (info.indent >= nested.content ||
            (info.item !== null && info.item.kind === nested.kind && info.indent < 4));
        if (info.indent >= 4 && (codeBefore || nested)) return null;
        if (!inNested) loose = true;
      }
      if (info.item && info.indent < 4 && !(nested && info.indent >= nested.content)) {
        if (!(paragraph && !interruptsParagraph(info)))
          nested = { indent: info.indent, kind: info.item.kind, content: info.indent + info.item.content };
      } else if (nested && info.indent < nested.content && afterBlank) nested = null;
      const opened = opensCode(info, paragraph);
      if (opened) code = opened;
      codeBefore = info.indent >= 4 && !paragraph;
      paragraph = opened ? false : paragraphAfter(info, paragraph);
      continue;
    }
    const m = ITEM_RE.exec(line);
    if (!m || THEMATIC_BREAK_RE.test(line) || m[1] !== bullet || m[3] !== delimiter) {
      if (i < lines.length - 1) return null;
      // The line still arriving: a marker of this list with its text to
      // come, or digits continuing the paragraph of the item above, stay
      // in the last group, where they are an empty item or continue the last.
      const open = OPEN_ITEM_RE.exec(line);
      if (open && open[1] === bullet && open[2] === delimiter) {
        if (afterBlank) loose = true;
        continue;
      }
      if (/^\d{1,9}$/.test(line) && !afterBlank && PARAGRAPH_ITEM_RE.test(lines[i - 1].line)) continue;
      return null;
    }
    if (i > first && afterBlank) {
      // Code open in the item above holds the blank lines before this one.
      if (code) return null;
      loose = true;
    }
    content = m[0].length;
    nested = null;
    codeBefore = false;
    ({ code, paragraph } = codeInItem(null, line.slice(content), content, false));
    if (at - groupAt >= LIST_GROUP_CHARS) {
      groups.push(block.slice(groupAt, at));
      groupAt = at;
    }
  }
  groups.push(block.slice(groupAt));
  // A loose list is parsed whole: its groups would each have to be parsed
  // loose, and a list that turns loose while it streams changes every group.
  if (groups.length < 2 || loose) return null;
  return {
    head: block.slice(0, lines[first].at),
    ordered: bullet === undefined,
    start: bullet === undefined ? Number(m0[2]) : 1,
    groups,
  };
}

/** A line that may hold the start of a link reference definition: `[` first after any container markers. */
const CANDIDATE_RE = /^(?:[ \t>]|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))*\[/;
/** A text that may hold a candidate anywhere, code aside. */
const MAY_DEFINE_RE = /^(?:[ \t>]|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))*\[(?:\\[\s\S]|[^\\[\]]){0,999}\]:/m;
/** A definition's label, which may run over lines, and its colon, from the `[`. */
const LABEL_RE = /\[(?:\\[\s\S]|[^\\[\]]){0,999}\]:/y;
/**
 * A line that is a whole link reference definition by itself (of the
 * simplest forms: an address without spaces, parentheses or escapes, and a
 * title on the same line), which the parser takes as one whatever follows
 * but a title.
 */
const ONE_LINE_DEFINITION_RE =
  /^ {0,3}\[(?=[^\]]*\S)[^\\[\]]{1,999}\]:[ \t]*(?:<[^<>\n\\]*>|[^\s()<>\\]+)(?:[ \t]+(?:"[^"\\]*"|'[^'\\]*'|\([^()\\]*\)))?[ \t]*$/;
/** Block quote markers before a line's content. */
const QUOTE_MARKERS_RE = /^(?: {0,3}>[ \t]?)+/;
/** A bullet item, or a numbered one from 1, which may interrupt a paragraph. */
const BREAKING_ITEM_RE = /^ {0,3}(?:[-+*]|0{0,8}1[.)])[ \t]+\S/;
/** Ends the definitions handed to a block: nothing above it (a list, an item) takes in what follows. */
const DEFINITIONS_END = "<!-- -->";

/** A piece of the answer that holds link reference definitions, with the labels it may define. */
export interface DefinitionRegion {
  text: string;
  /** The labels of its candidates, normalised as CommonMark matches labels. */
  labels: string[];
}

/**
 * The answer's link reference definitions, for each block's parse
 * (`parseMarkdown`): the pieces of the text that hold them. A definition
 * counts only at the start of a paragraph, and what counts as one is left to
 * the parser: each candidate, a line starting with `[` and a label ending in
 * `]:` outside code, comes with the lines around it up to the paragraph's
 * start and end (or the list items around it), so that it parses as it does
 * in the whole answer.
 */
export function definitionRegionsOf(text: string): DefinitionRegion[] {
  if (!text.includes("]:") || !MAY_DEFINE_RE.test(text)) return [];
  const lines = linesOf(text);
  const regions: DefinitionRegion[] = [];
  // Code open, with the column of the item that holds it and whether a quote does.
  let code: (Code & { within: number; quoted: boolean }) | null = null;
  // Content columns of the list items around the line, innermost last.
  const items: number[] = [];
  let afterBlank = true;
  let paragraph = false;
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
    const quoteWidth = line.length - inner.length;
    const info = classify(inner);
    const blank = info.blank;
    if (code) {
      // Code ends with the list item or block quote that holds it.
      const left = !blank && (info.indent < code.within || (code.quoted && inner === line));
      if (!left) {
        const own = stripColumns(inner, Math.min(code.within, info.indent));
        if (endsAtBlank(code) ? blank : endsCode(code, own, code.within)) code = null;
        if (!blank || code) continue;
      }
      code = null;
    }
    if (blank) {
      endRun();
      afterBlank = true;
      paragraph = false;
      continue;
    }
    // A line left of an item's content ends the item, unless it is a
    // paragraph's text that continues the item's open paragraph lazily.
    if (afterBlank || !paragraph || interruptsParagraph(quoteWidth > 0 ? classify(line) : info)) {
      while (items.length > 0 && items[items.length - 1] > info.indent) items.pop();
    }
    afterBlank = false;
    const column = Math.min(items.at(-1) ?? 0, info.indent);
    let own = stripColumns(inner, column);
    let ownInfo = classify(own, column);
    const item = ownInfo.item && (!paragraph || interruptsParagraph(ownInfo)) ? ownInfo.item : null;
    let within = column;
    if (item) {
      within = column + item.content;
      items.push(within);
      own = stripColumns(own, item.content, column);
      const rest = own.replace(QUOTE_MARKERS_RE, "");
      ownInfo = classify(rest, within + own.length - rest.length);
      paragraph = false;
    }
    const opened = opensCode(ownInfo, paragraph);
    if (opened) {
      endRun();
      code = { ...opened, within, quoted: quoteWidth > 0 };
      paragraph = false;
      continue;
    }
    paragraph = paragraphAfter(ownInfo, paragraph);
    run.push(i);
    columns.push(column);
  }
  endRun();
  return regions;
}

/** The text of link reference definitions for a parse: the regions, then a line that ends any list above. */
function definitionsText(regions: DefinitionRegion[]): string {
  return regions.length > 0 ? regions.map((r) => r.text).join("\n\n") + "\n\n" + DEFINITIONS_END : "";
}

/**
 * The text of all of the answer's link reference definitions, or "" when it
 * has none. No fence or HTML block that runs across blank lines opens in it,
 * and it ends in a line that closes any list above, so it never takes in the
 * block parsed after it.
 */
export function definitionsOf(text: string): string {
  return definitionsText(definitionRegionsOf(text));
}

/** Anything in brackets that may be a link's label (brackets do not nest in labels). */
const BRACKETED_RE = /\[((?:\\[\s\S]|[^\\[\]]){1,999})\]/g;

/**
 * The definitions that `markdown` may use: the regions defining a label that
 * it holds in brackets, or "" when there are none. A definition changes only
 * the links whose label it defines, so a block parsed with these renders as
 * with all of them, and a block whose labels none defines shares its parse
 * with every other text.
 */
export function definitionsFor(regions: DefinitionRegion[], markdown: string): string {
  if (regions.length === 0 || !markdown.includes("[")) return "";
  const used = new Set<string>();
  for (const m of markdown.matchAll(BRACKETED_RE)) used.add(normalizeLabel(m[1]));
  return definitionsText(regions.filter((r) => r.labels.some((l) => used.has(l))));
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
): DefinitionRegion[] {
  const out: DefinitionRegion[] = [];
  // The candidates' labels, by the index in `run` of the line each starts on.
  let labels: [number, string][] = [];
  const end = lines[run[run.length - 1]];
  const runEnd = end.at + end.line.length;
  // A run that begins indented as far as code is indented holds code up to
  // its first line indented less, and no definition in it.
  let from = 0;
  while (from < run.length && classify(lines[run[from]].line).indent - columns[from] >= 4) from++;
  let html = false;
  let regionStart = -1;
  let regionEnd = -1;
  const flush = () => {
    if (regionStart < 0) return;
    const column = columns[regionStart];
    const texts = run.slice(regionStart, regionEnd).map((k) => stripColumns(lines[k].line, column));
    // Lines that are whole definitions at the region's start, each before
    // another candidate, are definitions of their own: a block is handed
    // only those of its labels.
    // Labels come in the order of their lines.
    let l = 0;
    let k = 0;
    while (k < texts.length - 1 && ONE_LINE_DEFINITION_RE.test(texts[k]) && /^ {0,3}\[/.test(texts[k + 1])) {
      const own: string[] = [];
      for (; l < labels.length && labels[l][0] <= regionStart + k; l++) own.push(labels[l][1]);
      out.push({ text: texts[k], labels: own });
      k++;
    }
    out.push({ text: texts.slice(k).join("\n"), labels: labels.slice(l).map(([, label]) => label) });
    labels = [];
    regionStart = -1;
  };
  // The first line after the candidate that a breaking item starts, once looked for.
  let breakAt = -1;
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
    labels.push([r, normalizeLabel(label[0].slice(1, -2))]);
    // The region runs to the next item that breaks the paragraph (none after HTML).
    if (breakAt <= r) {
      breakAt = r + 1;
      while (breakAt < run.length && !BREAKING_ITEM_RE.test(lines[run[breakAt]].line)) breakAt++;
    }
    const to = html ? run.length : breakAt;
    if (regionStart < 0) regionStart = from;
    regionEnd = Math.max(regionEnd, to);
  }
  flush();
  return out;
}
