// What one line of an answer's Markdown is, as CommonMark reads it: the one
// place that holds the rules of indentation, fences, HTML blocks, list
// markers and definition starts for the scanners of markdownBlocks.ts.
//
// A line is read from a column (where the containers around it leave it):
// tabs stop every four columns counted from the line's start, so the same
// text reads differently at different columns.

export interface Fence {
  char: string;
  length: number;
}

/**
 * The kinds of HTML block: 1 to 5 end at a line holding their end text
 * (`</pre>`, `-->`, `?>`, `>`, `]]>`), 6 and 7 at a blank line; 7 (any
 * complete tag alone on its line) cannot interrupt a paragraph.
 */
export type HtmlKind = 1 | 2 | 3 | 4 | 5 | 6 | 7;

export interface ItemMarker {
  /** The bullet, or the delimiter after the number: items of one list share it. */
  kind: string;
  /** The number of an ordered item; 1 for a bullet. */
  number: number;
  ordered: boolean;
  /** The column where the item's content starts; lines indented as far belong to it. */
  content: number;
  /** Nothing follows the marker on its line. */
  empty: boolean;
}

export interface LineInfo {
  blank: boolean;
  /** The column of the first character that is not a space or a tab. */
  indent: number;
  /** Where that character is in the line. */
  first: number;
  /** What the line opens at an indentation of at most three columns; all null or false beyond. */
  fence: Fence | null;
  html: HtmlKind | null;
  /** The HTML block of kinds 1-5 that the line opens already ends on it. */
  htmlEnds: boolean;
  item: ItemMarker | null;
  thematic: boolean;
  quote: boolean;
  heading: boolean;
  /** A setext underline (`===` or `---`), which turns a paragraph above into a heading. */
  underline: boolean;
  /** `[` first: the line may start a link reference definition. */
  definition: boolean;
}

const HTML_BLOCK_NAMES = new Set(
  (
    "address article aside base basefont blockquote body caption center col colgroup dd details dialog " +
    "dir div dl dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr " +
    "html iframe legend li link main menu menuitem nav noframes ol optgroup option p param search section " +
    "summary table tbody td tfoot th thead title tr track ul"
  ).split(" "),
);

const RAW_START_RE = /^<(script|pre|style|textarea)(?:[ \t>]|$)/i;
const BLOCK_TAG_RE = /^<\/?([a-zA-Z][a-zA-Z0-9]*)(?:[ \t>]|\/>|$)/;
const ATTRIBUTE = `[ \\t]+[a-zA-Z_:][a-zA-Z0-9_.:-]*(?:[ \\t]*=[ \\t]*(?:[^"'=<>\`\\s]+|'[^'\\n]*'|"[^"\\n]*"))?`;
const COMPLETE_TAG_RE = new RegExp(
  `^(?:<[a-zA-Z][a-zA-Z0-9-]*(?:${ATTRIBUTE})*[ \\t]*/?>|</[a-zA-Z][a-zA-Z0-9-]*[ \\t]*>)[ \\t]*$`,
);
const HTML_ENDS: Record<number, RegExp> = {
  1: /<\/(?:script|pre|style|textarea)>/i,
  2: /-->/,
  3: /\?>/,
  4: />/,
  5: /\]\]>/,
};

/** The kind of HTML block that `rest` (a line from its first character on) opens, and how much of it the start takes. */
function htmlStart(rest: string): { kind: HtmlKind; length: number } | null {
  if (rest[0] !== "<") return null;
  let m = RAW_START_RE.exec(rest);
  if (m) return { kind: 1, length: m[1].length + 1 };
  if (rest.startsWith("<!--")) return { kind: 2, length: 4 };
  if (rest.startsWith("<?")) return { kind: 3, length: 2 };
  if (/^<![a-zA-Z]/.test(rest)) return { kind: 4, length: 2 };
  if (rest.startsWith("<![CDATA[")) return { kind: 5, length: 9 };
  m = BLOCK_TAG_RE.exec(rest);
  if (m && HTML_BLOCK_NAMES.has(m[1].toLowerCase())) return { kind: 6, length: 0 };
  if (COMPLETE_TAG_RE.test(rest) && !/^<\/?(?:script|pre|style|textarea)\b/i.test(rest))
    return { kind: 7, length: 0 };
  return null;
}

/** Whether `line` ends an HTML block of `kind`: a blank line for 6 and 7, a line holding the end text otherwise. */
export function endsHtml(kind: HtmlKind, line: string): boolean {
  return kind >= 6 ? isBlank(line) : HTML_ENDS[kind].test(line);
}

export function isBlank(line: string): boolean {
  return /^[ \t]*$/.test(line);
}

/** The column after `line`'s characters up to `to`, read from `column` on. */
export function columnAt(line: string, to: number, column = 0): number {
  let col = column;
  for (let i = 0; i < to; i++) col = line[i] === "\t" ? col + 4 - (col % 4) : col + 1;
  return col;
}

/**
 * The line without `columns` columns of its indentation, read from
 * `column`: a tab only partly taken leaves spaces for its rest. Lines with
 * less indentation lose all of it.
 */
export function stripColumns(line: string, columns: number, column = 0): string {
  const goal = column + columns;
  let col = column;
  let i = 0;
  while (i < line.length && col < goal && (line[i] === " " || line[i] === "\t")) {
    const next = line[i] === "\t" ? col + 4 - (col % 4) : col + 1;
    if (next > goal) return " ".repeat(next - goal) + line.slice(i + 1);
    col = next;
    i++;
  }
  return line.slice(i);
}

const FENCE_RE = /^(`{3,}|~{3,})(.*)$/;
const CLOSING_FENCE_RE = /^(`{3,}|~{3,})[ \t]*$/;
const THEMATIC_RE = /^([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const ITEM_RE = /^(?:([-+*])|(\d{1,9})([.)]))(?=[ \t]|$)/;

/** Whether `line`, read from `column`, closes `fence`. */
export function closesFence(line: string, fence: Fence, column = 0): boolean {
  const info = indentation(line, column);
  if (info.indent >= 4) return false;
  const m = CLOSING_FENCE_RE.exec(line.slice(info.first));
  return m !== null && m[1][0] === fence.char && m[1].length >= fence.length;
}

function indentation(line: string, column: number): { indent: number; first: number } {
  let col = column;
  let i = 0;
  for (; i < line.length; i++) {
    if (line[i] === " ") col++;
    else if (line[i] === "\t") col += 4 - (col % 4);
    else break;
  }
  return { indent: col - column, first: i };
}

const NOTHING: Omit<LineInfo, "blank" | "indent" | "first"> = {
  fence: null,
  html: null,
  htmlEnds: false,
  item: null,
  thematic: false,
  quote: false,
  heading: false,
  underline: false,
  definition: false,
};

/** What `line`, read from `column`, is or opens. */
export function classify(line: string, column = 0): LineInfo {
  const { indent, first } = indentation(line, column);
  const blank = first === line.length;
  if (blank || indent >= 4) return { blank, indent, first, ...NOTHING };
  const rest = line.slice(first);
  const info: LineInfo = { blank, indent, first, ...NOTHING };
  switch (rest[0]) {
    case "`":
    case "~": {
      const m = FENCE_RE.exec(rest);
      if (m && !(m[1][0] === "`" && m[2].includes("`"))) info.fence = { char: m[1][0], length: m[1].length };
      break;
    }
    case "<": {
      const h = htmlStart(rest);
      if (h) {
        info.html = h.kind;
        info.htmlEnds = h.kind <= 5 && HTML_ENDS[h.kind].test(rest.slice(h.length));
      }
      break;
    }
    case ">":
      info.quote = true;
      break;
    case "#":
      info.heading = /^#{1,6}(?:[ \t]|$)/.test(rest);
      break;
    case "[":
      info.definition = true;
      break;
    case "=":
      info.underline = /^=+[ \t]*$/.test(rest);
      break;
  }
  if (THEMATIC_RE.test(rest)) {
    info.thematic = true;
    info.underline = /^-+[ \t]*$/.test(rest);
    return info;
  }
  const m = ITEM_RE.exec(rest);
  if (m) {
    const markerEnd = first + m[0].length;
    const markerColumn = columnAt(line, markerEnd, column);
    const after = indentation(line.slice(markerEnd), markerColumn);
    const empty = markerEnd + after.first === line.length;
    const spaces = after.indent;
    info.item = {
      kind: m[1] ?? m[3],
      number: m[2] === undefined ? 1 : Number(m[2]),
      ordered: m[2] !== undefined,
      content: markerColumn - column + (empty || spaces > 4 ? 1 : spaces),
      empty,
    };
  }
  return info;
}

/**
 * Whether a line may interrupt an open paragraph (rather than continue it):
 * a fence, a heading, a quote, a thematic break, HTML of kinds 1 to 6, or a
 * list item with content that is a bullet or starts at number 1.
 */
export function interruptsParagraph(info: LineInfo): boolean {
  if (info.blank || info.fence || info.heading || info.quote || info.thematic) return true;
  if (info.html !== null) return info.html <= 6;
  return info.item !== null && !info.item.empty && info.item.number === 1;
}

/** A label as CommonMark matches labels: white space collapsed, case folded. */
export function normalizeLabel(label: string): string {
  return label
    .replace(/[\t\n\r ]+/g, " ")
    .replace(/^ | $/g, "")
    .toLowerCase()
    .toUpperCase();
}
