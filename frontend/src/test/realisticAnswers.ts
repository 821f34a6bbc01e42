// Answers written the way an interview assistant answers, each with the
// renderer's own rendering of it whole; shared by the unit tests and the
// program's own tests and benchmarks.
import table from "./fixtures/realistic-answers.json";

export interface RealisticAnswer {
  name: string;
  text: string;
  /** react-markdown's static rendering of the whole text. */
  html: string;
}

export const REALISTIC_ANSWERS = table as RealisticAnswer[];
