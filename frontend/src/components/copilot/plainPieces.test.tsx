import { describe, expect, it } from "vitest";
import { graphemeCut } from "./graphemes";
import { PLAIN_TEXT_LIMIT, unitsOf } from "./markdownUnits";
import { BLOCK_PIECE_CHARS, blockPieces, MAX_PIECE_CHARS } from "./plainPieces";

const graphemes = (text: string) =>
  Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);

describe("blockPieces", () => {
  const line = "x".repeat(150) + "\n";
  it.each([
    ["short text", "a\nb", 1],
    ["many lines", line.repeat(100), 8],
    ["one line longer than a piece", "y".repeat(MAX_PIECE_CHARS - 1), 1],
    ["a long line among short ones", line.repeat(5) + "z".repeat(3000) + "\n" + line.repeat(20), 3],
    ["a line longer than the most a piece holds, with spaces", "word ".repeat(MAX_PIECE_CHARS / 2), 3],
    ["a line longer than the most a piece holds, without spaces", "w".repeat(MAX_PIECE_CHARS * 2 + 100), 3],
  ])("cuts %s after line breaks, else after spaces, keeping all of it", (_, text, count) => {
    const pieces = blockPieces(text);
    expect(pieces.join("")).toBe(text);
    expect(pieces).toHaveLength(count);
    for (const p of pieces.slice(0, -1)) {
      expect(p.endsWith("\n") || !text.includes("\n")).toBe(true);
      expect(p.endsWith(" ") || !text.includes(" ") || text.includes("\n")).toBe(true);
      expect(p.length).toBeGreaterThanOrEqual(BLOCK_PIECE_CHARS);
      expect(p.length).toBeLessThanOrEqual(MAX_PIECE_CHARS);
    }
  });

  it("lays out a long line in small pieces in every script", () => {
    for (const unit of ["问", "سؤال ", "😀", "a"]) {
      const pieces = blockPieces(unit.repeat(Math.ceil(200_000 / unit.length)));
      expect(Math.max(...pieces.slice(0, -1).map((p) => p.length))).toBeLessThanOrEqual(
        2 * BLOCK_PIECE_CHARS,
      );
    }
  });

  it("keeps earlier pieces as text is appended", () => {
    const text = "词".repeat(3 * MAX_PIECE_CHARS) + "\n" + "word ".repeat(MAX_PIECE_CHARS);
    let finished: string[] = [];
    for (let end = 1_000; end <= text.length; end += 997) {
      const pieces = blockPieces(text.slice(0, end));
      expect(pieces.slice(0, finished.length)).toEqual(finished);
      finished = pieces.slice(0, -1);
    }
  });

  // Each character is placed across every cut point the pieces may choose.
  it.each([
    ["a letter and its marks", "e\u0301\u0302"],
    ["a surrogate pair", "😀"],
    ["an emoji with a skin tone", "👍🏽"],
    ["a flag", "🇩🇪"],
    ["a joined family", "👨‍👩‍👧"],
    ["a Hangul syllable in jamo", "\u1100\u1161\u11a8"],
    ["a mark on a space", " \u0301"],
  ])("never cuts %s apart", (_, character) => {
    for (let shift = 0; shift < 12; shift++) {
      const text =
        "w".repeat(MAX_PIECE_CHARS - 8 + shift) + character.repeat(8) + "w".repeat(MAX_PIECE_CHARS);
      const pieces = blockPieces(text);
      expect(pieces.join("")).toBe(text);
      expect(pieces.length).toBeGreaterThan(1);
      for (const p of pieces) expect(graphemes(p).join("")).toBe(p);
      expect(pieces.flatMap(graphemes)).toEqual(graphemes(text));
    }
  });
});

describe("graphemeCut", () => {
  it.each([
    ["before a mark", "Re\u0301sume\u0301", 2, 1],
    ["inside a surrogate pair", "a😀b", 2, 1],
    ["between a flag's letters", "x🇩🇪🇫🇷", 3, 1],
    ["after a flag", "x🇩🇪🇫🇷", 5, 5],
    ["between a character and its skin tone", "👍🏽!", 2, 0],
    ["at a place between characters", "abc", 2, 2],
  ])("cuts %s where no character is split", (_, text, at, want) => {
    expect(graphemeCut(text, at)).toBe(want);
  });

  it("cuts a character longer than it reads around between code points", () => {
    const text = "a" + "\u0301".repeat(500) + "b";
    expect(graphemeCut(text, 300)).toBe(300);
    expect(graphemeCut("a" + "😀".repeat(100), 101)).toBe(101);
  });
});

describe("The parsed part of a long answer", () => {
  it.each([
    ["a letter's marks", "Re\u0301sume\u0301 "],
    ["a surrogate pair", "😀 "],
    ["a flag", "🇩🇪 "],
  ])("ends where no character is split: %s", (_, word) => {
    for (let shift = 0; shift < word.length + 2; shift++) {
      const para = "A paragraph. ".repeat(20);
      let text = "x".repeat(shift);
      while (text.length < PLAIN_TEXT_LIMIT + 200) text += para + word.repeat(10) + "\n\n";
      const units = unitsOf(text);
      const end = units.at(-1)!.end;
      expect(graphemes(text.slice(0, end)).join("")).toBe(text.slice(0, end));
      expect(graphemes(text.slice(end)).length + graphemes(text.slice(0, end)).length).toBe(
        graphemes(text).length,
      );
    }
  });
});
