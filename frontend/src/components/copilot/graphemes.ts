// Where a text may be cut without splitting a character as the reader sees
// it: a letter and its marks, a surrogate pair, an emoji with its modifiers
// and joiners, a flag. Only the text around the cut is segmented, so a cut
// costs the same in a text of any length.

/** Characters read on each side of a cut (fewer than plainPieces' CUT_CONTEXT); a longer character is cut as code points allow. */
const WINDOW = 24;

const segmenter =
  typeof Intl !== "undefined" && "Segmenter" in Intl
    ? new Intl.Segmenter(undefined, { granularity: "grapheme" })
    : null;

/** Whether the code unit at `at` continues the character before it, for lack of a segmenter. */
function joinsBefore(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  return (
    (c >= 0xdc00 && c <= 0xdfff) ||
    c === 0x200c ||
    c === 0x200d ||
    (c >= 0xfe00 && c <= 0xfe0f) ||
    text.charCodeAt(at - 1) === 0x200d ||
    /\p{M}/u.test(text[at])
  );
}

/**
 * The last place at or before `at`, and not before `floor`, where `text` may be
 * cut between two characters; `at` itself when it is one. When no such
 * place is near (a character of more than WINDOW code units), the last place
 * that splits no surrogate pair. `at` at or past either end stays.
 */
export function graphemeCut(text: string, at: number, floor = 0): number {
  if (at <= floor || at >= text.length) return at;
  if (segmenter) {
    const from = Math.max(floor, at - WINDOW);
    let best = -1;
    // The window's own start may fall inside a character: a place only at the text's start.
    for (const { index } of segmenter.segment(text.slice(from, at + WINDOW))) {
      if (from + index > at) break;
      if (index > 0 || from === 0) best = from + index;
    }
    if (best >= floor) return best;
  } else {
    for (let i = at; i > Math.max(floor, at - WINDOW); i--) if (!joinsBefore(text, i)) return i;
  }
  const c = text.charCodeAt(at);
  return c >= 0xdc00 && c <= 0xdfff && at - 1 > floor ? at - 1 : at;
}
