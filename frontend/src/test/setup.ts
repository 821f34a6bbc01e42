// Shared set-up of the unit tests. Waits end on the condition they wait for,
// never on the clock: their deadlines are generous so that a machine under
// heavy load (module loading and jsdom alone can take seconds there) slows a
// test down without failing it.
import { configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setParseWorkerFactory } from "../components/copilot/markdownParser";
import { ParseThread } from "./parseThread";

/** How long findBy…, waitFor and vi.waitFor wait for their condition. */
export const WAIT_MS = 30_000;

configure({ asyncUtilTimeout: WAIT_MS });

// Answers' Markdown is parsed by the parsing worker's own code, in a thread.
setParseWorkerFactory(() => new ParseThread());

// A warning of React's (two children with one key, a child without a key,
// an update outside act) fails the test that caused it.
const REACT_WARNING =
  /Encountered two children with the same key|should have a unique "key" prop|not wrapped in act\(|Cannot update a component/;
const warnings: string[] = [];
const consoleError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  const [first] = args;
  if (typeof first === "string" && REACT_WARNING.test(first)) warnings.push(first);
  consoleError(...args);
};
afterEach(() => {
  const seen = warnings.splice(0);
  if (seen.length > 0) throw new Error(`React warned ${seen.length} times, first: ${seen[0]}`);
});
