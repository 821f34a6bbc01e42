// The table of answers that are hard on a Markdown renderer, shared by the
// unit tests and the program's own tests and benchmarks.
import table from "./fixtures/pathological-answers.json";

export interface PathologicalAnswer {
  name: string;
  /** The answer is each text repeated its count of times, in order. */
  parts: [string, number][];
}

export const PATHOLOGICAL_ANSWERS = table as PathologicalAnswer[];

export function answerText(answer: PathologicalAnswer): string {
  return answer.parts.map(([text, count]) => text.repeat(count)).join("");
}
