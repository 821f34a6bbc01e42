// The parsing worker: turns blocks of answers into syntax trees off the
// page's thread and answers each block as soon as it is parsed. It warms up
// on a sample before it says it is ready, so that its first block, which has
// the same deadline as any other, is not parsed by cold code.
import { WARM_UP_SAMPLE, type ParseAnswer, type ParseBatch } from "./markdownMessages";
import { parseMarkdown } from "./markdownTree";

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ParseBatch>) => void) | null;
  postMessage(answer: ParseAnswer): void;
};

scope.onmessage = (e) => {
  for (const job of e.data.jobs) {
    let parsed = null;
    try {
      parsed = parseMarkdown(job.text, job.inList, job.defs ?? "");
    } catch {
      // Too deep for the parser's stack: the block shows as plain text.
    }
    scope.postMessage({ id: job.id, parsed });
  }
};

let warmed = 0;
for (let i = 0; i < 3; i++) warmed = parseMarkdown(WARM_UP_SAMPLE, i === 1)?.nodes ?? 0;
scope.postMessage({ ready: true, warmed });
