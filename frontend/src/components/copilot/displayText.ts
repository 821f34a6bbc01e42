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

const LONG_RUN = new RegExp(`\\p{M}{${MAX_COMBINING_MARKS + 1}}`, "u");
const RUN_TAIL = new RegExp(`(\\p{M}{${MAX_COMBINING_MARKS}})\\p{M}+`, "gu");

/** The text with every run of combining marks longer than MAX_COMBINING_MARKS shortened to that many. */
export function shortenMarkRuns(text: string): string {
  return LONG_RUN.test(text) ? text.replace(RUN_TAIL, "$1") : text;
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
