// The parsing worker's own code in a real thread of the test process (jsdom
// has no Worker): the global set-up compiles markdown.worker.ts and the
// modules it imports once into node_modules/.cache, where their packages
// resolve, and each ParseThread runs them behind a stand-in for the
// worker's global scope. Ending a thread ends a parse caught in slow input,
// as ending a worker does.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Worker } from "node:worker_threads";
import type { ParseWorker } from "../components/copilot/markdownParser";
import type { ParseAnswer, ParseBatch } from "../components/copilot/markdownMessages";

const OUT = join(import.meta.dirname, "../../node_modules/.cache/parse-thread");
const SOURCES = join(import.meta.dirname, "../components/copilot");

const ENTRY = `
import { parentPort } from "node:worker_threads";
globalThis.self = {
  postMessage: (m) => parentPort.postMessage(m),
  set onmessage(handler) {
    parentPort.on("message", (data) => handler({ data }));
  },
};
await import("./markdown.worker.mjs");
`;

/** Vitest's global set-up: writes the thread's modules. */
export default async function setup(): Promise<void> {
  const ts = (await import("typescript")).default;
  mkdirSync(OUT, { recursive: true });
  for (const name of ["markdown.worker", "markdownMessages", "markdownTree"]) {
    const source = readFileSync(join(SOURCES, `${name}.ts`), "utf8");
    const js = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    }).outputText;
    writeFileSync(join(OUT, `${name}.mjs`), js.replace(/from "\.\/(\w+)"/g, 'from "./$1.mjs"'));
  }
  writeFileSync(join(OUT, "entry.mjs"), ENTRY);
}

export class ParseThread implements ParseWorker {
  onmessage: ParseWorker["onmessage"] = null;
  onerror: ParseWorker["onerror"] = null;
  private readonly thread = new Worker(join(OUT, "entry.mjs"));

  constructor() {
    this.thread.unref();
    this.thread.on("message", (data: ParseAnswer) => this.onmessage?.({ data } as MessageEvent<ParseAnswer>));
    this.thread.on("error", () => this.onerror?.(new Event("error")));
  }

  postMessage(batch: ParseBatch): void {
    this.thread.postMessage(batch);
  }

  terminate(): void {
    void this.thread.terminate();
  }
}
