import { describe, expect, it } from "vitest";
import { MAX_COMBINING_MARKS, shortenMarkRuns } from "./displayText";

describe("shortenMarkRuns", () => {
  const run = (mark: string, n: number) => mark.repeat(n);
  it.each([
    ["a long run of marks", "a" + run("\u0301", 40) + "b", "a" + run("\u0301", MAX_COMBINING_MARKS) + "b"],
    ["marks past the first plane", "x" + run("\u{1D165}", 20), "x" + run("\u{1D165}", MAX_COMBINING_MARKS)],
    [
      "a run of mixed marks",
      "e" + run("\u0308\u05B0", 12),
      "e" + run("\u0308\u05B0", MAX_COMBINING_MARKS / 2),
    ],
    ["a run at the limit", "a" + run("\u0301", MAX_COMBINING_MARKS) + "b", null],
    ["scripts without long runs", "中文 العربية 한국어 😀👍🏽🇩🇪 e\u0301", null],
  ])("shortens %s, and nothing else", (_, text, want) => {
    expect(shortenMarkRuns(text)).toBe(want ?? text);
  });
});
