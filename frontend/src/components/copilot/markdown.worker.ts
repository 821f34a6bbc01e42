// The parsing worker: turns blocks of answers into syntax trees off the
// page's thread and answers each block as soon as it is parsed.
import { parseMarkdown } from "./markdownTree";
import type { ParseAnswer, ParseBatch } from "./markdownParser";

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ParseBatch>) => void) | null;
  postMessage(answer: ParseAnswer): void;
};

scope.onmessage = (e) => {
  for (const job of e.data.jobs) {
    let parsed = null;
    try {
      parsed = parseMarkdown(job.text, job.inList);
    } catch {
      // Too deep for the parser's stack: the block shows as plain text.
    }
    scope.postMessage({ id: job.id, parsed });
  }
};
scope.postMessage({ ready: true });
