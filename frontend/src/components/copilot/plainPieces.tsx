// Plain text as the overlay lays it out: a long text in pieces that are laid
// out only near the view, each cut where no line or character is split.
import { memo } from "react";

/** Least size of one piece of text shown plain; pieces end at a line's end. */
export const BLOCK_PIECE_CHARS = 2_000;
/** Most size of one piece: a longer line is cut after a space (or anywhere, lacking one). */
export const MAX_PIECE_CHARS = 16_000;

const MARK = /\p{M}/u;

/**
 * Whether the code unit at `at` belongs to the character before it (half of
 * a surrogate pair, a mark, a joiner, a variation selector, or what a joiner
 * joins): a cut never falls just before it.
 */
function joinsBefore(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  return (
    (c >= 0xdc00 && c <= 0xdfff) ||
    c === 0x200c ||
    c === 0x200d ||
    (c >= 0xfe00 && c <= 0xfe0f) ||
    text.charCodeAt(at - 1) === 0x200d ||
    MARK.test(text[at])
  );
}

/** Where to cut a line within [lo, hi): after its last space, else where no character is split. */
function lineCut(text: string, lo: number, hi: number): number {
  for (let i = hi - 1; i >= lo; i--) {
    if (text[i] === " " || text[i] === "\t") return i + 1;
  }
  let at = hi;
  while (at > lo + 1 && joinsBefore(text, at)) at--;
  return at;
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
  while (text.length - start > BLOCK_PIECE_CHARS) {
    const from = start + BLOCK_PIECE_CHARS - 1;
    const span = text.slice(from, start + MAX_PIECE_CHARS);
    const nl = span.indexOf("\n");
    let end: number;
    if (nl >= 0) {
      end = from + nl + 1;
      if (end === text.length) break;
    } else if (text.length - start > MAX_PIECE_CHARS) {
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
