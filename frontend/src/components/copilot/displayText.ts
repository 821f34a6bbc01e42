// What of a message's text the overlay lays out. Text layout, not parsing,
// is what a run of thousands of combining marks on one letter costs (each
// run is shaped as one cluster), and what an answer of tens of megabytes
// costs: both are bounded here, and nothing else in the text changes.

/** Combining marks kept on one base character; a longer run is shortened to this many. */
export const MAX_COMBINING_MARKS = 16;
/** Characters of one message that are shown; the rest is cut with a note. */
export const DISPLAY_LIMIT = 1_000_000;
/** The note under a message whose rest was cut. */
export const CUT_NOTE = "The rest was cut: it is too long to show.";

const RUN_TAIL = new RegExp(`(\\p{M}{${MAX_COMBINING_MARKS}})\\p{M}+`, "gu");
const MARK = /\p{M}/u;

/**
 * Which code units of the Basic Multilingual Plane are combining marks, by
 * blocks of 256 made when first met.
 */
const bmpMarks: (Uint8Array | undefined)[] = [];
/** Whether each code point past it seen so far is a mark. */
const astralMarks = new Map<number, boolean>();

function isBmpMark(c: number): boolean {
  const block = c >> 8;
  let marks = bmpMarks[block];
  if (!marks) {
    marks = bmpMarks[block] = new Uint8Array(256);
    const base = block << 8;
    if (base < 0xd800 || base > 0xdfff) {
      const all = String.fromCharCode(...Array.from({ length: 256 }, (_, k) => base + k));
      for (const m of all.matchAll(/\p{M}/gu)) marks[m[0].charCodeAt(0) - base] = 1;
    }
  }
  return marks[c & 0xff] === 1;
}

/**
 * Whether the text holds a run of more than MAX_COMBINING_MARKS marks. A
 * look-up per code unit: a search for marks by their Unicode property costs
 * tens of milliseconds over a long text in scripts other than Latin.
 */
function hasLongMarkRun(text: string): boolean {
  let run = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    let mark: boolean;
    if (c < 0x300) mark = false;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const cp = text.codePointAt(i)!;
      mark = astralMarks.get(cp) ?? MARK.test(String.fromCodePoint(cp));
      if (astralMarks.size < 4096) astralMarks.set(cp, mark);
      i++;
    } else mark = isBmpMark(c);
    run = mark ? run + 1 : 0;
    if (run > MAX_COMBINING_MARKS) return true;
  }
  return false;
}

/** The text with every run of combining marks longer than MAX_COMBINING_MARKS shortened to that many. */
export function shortenMarkRuns(text: string): string {
  return hasLongMarkRun(text) ? text.replace(RUN_TAIL, "$1") : text;
}

/** The part of `text` that is shown (never ending in half a surrogate pair), and whether some was cut. */
export function displayPart(text: string): { text: string; cut: boolean } {
  if (text.length <= DISPLAY_LIMIT) return { text, cut: false };
  let end = DISPLAY_LIMIT;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return { text: text.slice(0, end), cut: true };
}

/** A message's text as laid out: cut to DISPLAY_LIMIT, runs of marks shortened. */
export function displayText(text: string): { text: string; cut: boolean } {
  const part = displayPart(text);
  return { text: shortenMarkRuns(part.text), cut: part.cut };
}
