// Shared set-up of the unit tests. Waits end on the condition they wait for,
// never on the clock: their deadlines are generous so that a machine under
// heavy load (module loading and jsdom alone can take seconds there) slows a
// test down without failing it.
import { configure } from "@testing-library/react";
import { setParseWorkerFactory } from "../components/copilot/markdownParser";
import { ParseThread } from "./parseThread";

/** How long findBy…, waitFor and vi.waitFor wait for their condition. */
export const WAIT_MS = 30_000;

configure({ asyncUtilTimeout: WAIT_MS });

// Answers' Markdown is parsed by the parsing worker's own code, in a thread.
setParseWorkerFactory(() => new ParseThread());
