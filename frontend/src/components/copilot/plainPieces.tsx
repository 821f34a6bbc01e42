// Plain text as the overlay lays it out: a long text in pieces that are laid
// out only near the view, each cut where no line or character is split.
import { memo } from "react";
import { graphemeCut } from "./graphemes";

/** Least size of one piece of text shown plain; pieces end at a line's end. */
export const BLOCK_PIECE_CHARS = 2_000;
/**
 * Most size of one piece: a longer line is cut after a space (or between any
 * two characters, lacking one). Laying out a piece shapes all of its text:
 * pieces this small keep that within a frame also for scripts that are slow
 * to shape and for text without spaces, at the cost of an early break in a
 * line longer than this.
 */
export const MAX_PIECE_CHARS = 4_000;

/** Characters past a cut that decide where it falls: a line is cut once they have come. */
const CUT_CONTEXT = 32;

/**
 * Where to cut a line within (lo, hi]: after its last space before `hi`,
 * else where no character is split. (A space may carry marks: then before it.)
 */
function lineCut(text: string, lo: number, hi: number): number {
  const span = text.slice(lo, hi);
  const space = Math.max(span.lastIndexOf(" "), span.lastIndexOf("\t"));
  return graphemeCut(text, space >= 0 ? lo + space + 1 : hi, lo);
}

/**
 * A text cut after a line break once a piece holds BLOCK_PIECE_CHARS
 * characters, so that every line breaks where it would in one piece; a line
 * longer than MAX_PIECE_CHARS is cut after a space. Every piece but the last
 * stays the same as text is appended.
 */
export function blockPieces(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  // The first line break at or after `from`, once looked for; Infinity past the last.
  let nl = -1;
  while (text.length - start > BLOCK_PIECE_CHARS) {
    const from = start + BLOCK_PIECE_CHARS - 1;
    if (nl < from) {
      nl = text.indexOf("\n", from);
      if (nl < 0) nl = Infinity;
    }
    let end: number;
    if (nl < start + MAX_PIECE_CHARS) {
      end = nl + 1;
      if (end === text.length) break;
    } else if (text.length - start > MAX_PIECE_CHARS + CUT_CONTEXT) {
      end = lineCut(text, start + BLOCK_PIECE_CHARS, start + MAX_PIECE_CHARS);
    } else break;
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="copilot-msg-text copilot-piece">{text}</div>;
});

/**
 * Text shown as it came; a long one in pieces that are laid out only near the
 * view (a piece ends with its line's break, which adds no line at a piece's
 * end), finished pieces never rendering again.
 */
export function PlainBlock({ text }: { text: string }) {
  const pieces = blockPieces(text);
  return (
    <div className="copilot-msg-text copilot-plain-block">
      {pieces.length === 1 ? text : pieces.map((p, i) => <PlainPiece key={i} text={p} />)}
    </div>
  );
}

/**
 * A question's text. A long one is laid out in pieces as plain blocks are,
 * its last piece running on inline so that what follows stays on its line.
 */
export function PlainText({ text }: { text: string }) {
  const pieces = blockPieces(text);
  const last = pieces.pop();
  return (
    <div className="copilot-msg-text">
      {pieces.map((p, i) => (
        <PlainPiece key={i} text={p} />
      ))}
      {last}
    </div>
  );
}
