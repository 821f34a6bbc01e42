// Parsing of answers' Markdown off the page's thread.
//
// Blocks are parsed in a worker, one batch at a time, and each parsed tree is
// kept (by its text) for as long as room allows, so a block is parsed once
// however often it is shown. Every block has a deadline from the moment the
// worker may start on it: a parse that does not end in time shows the block as
// plain text, and the worker is ended and replaced, so no input can hold the
// parsing, and nothing at all can hold the page. A block that missed its
// deadline is tried once more with a longer one after the rest, so a busy
// machine costs an ordinary block no more than a moment of plain text.
import MarkdownWorker from "./markdown.worker?worker";
import type { ParsedBlock } from "./markdownTree";

/** How long the worker may take over one block before it shows as plain text. */
export const PARSE_DEADLINE_MS = 150;
/** The deadline of a block's second try. */
export const RETRY_DEADLINE_MS = 1_000;
/** Most text sent to the worker in one batch. */
const BATCH_CHARS = 4_000;
/** Most blocks sent to the worker in one batch. */
const BATCH_BLOCKS = 64;
/** Text whose trees are kept. */
const CACHE_CHARS = 2_000_000;
/** Workers that end without answering anything, in a row, before parsing is given up. */
const MAX_FAILED_WORKERS = 3;

export interface ParseJob {
  id: number;
  text: string;
  inList: boolean;
}
export interface ParseBatch {
  jobs: ParseJob[];
}
/** The worker's answer: a block's tree, null for a block shown as plain text, or that it is ready. */
export type ParseAnswer = { id: number; parsed: ParsedBlock | null } | { ready: true };

/** A block asked for: its text, whether it is a group of a list's items, the answer's definitions, who asks. */
export interface BlockRequest {
  text: string;
  inList: boolean;
  defs?: string;
  owner?: string;
}

/** A block's look: its tree, or null for plain text. */
export type Parsed = ParsedBlock | null;

/** What the parser needs of a worker; tests give it a stand-in. */
export interface ParseWorker {
  postMessage(batch: ParseBatch): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<ParseAnswer>) => void) | null;
  onerror: ((e: Event) => void) | null;
}

type Listener = () => void;

interface Job extends ParseJob {
  key: string;
  listeners: Set<Listener>;
  state: "queued" | "sent" | "done";
  retried: boolean;
}

/** Blocks asked for together, parsed in their order. */
interface Group {
  jobs: Job[];
  next: number;
}

const keyOf = (text: string, inList: boolean, defs = "") =>
  (inList ? "l" : "b") + (defs ? `d${defs.length}:${defs}` : "-") + text;

export class MarkdownParser {
  private readonly cache = new Map<string, Parsed>();
  private cacheChars = 0;
  private readonly jobs = new Map<string, Job>();
  /** Waiting blocks; the newest group goes first, so a new answer never waits behind an old one. */
  private groups: Group[] = [];
  /** Blocks for their second try, after every other. */
  private retries: Group = { jobs: [], next: 0 };
  private sent: Job[] = [];
  private worker: ParseWorker | null = null;
  private ready = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private deadlineAt = 0;
  private nextId = 1;
  private failedWorkers = 0;
  /** Texts that missed both deadlines or could not be shown; a text that extends one is not tried. */
  private hopeless: string[] = [];

  constructor(private readonly createWorker: () => ParseWorker) {}

  /** The look of a block parsed before; undefined while it is not known. */
  lookup(text: string, inList: boolean, defs?: string): Parsed | undefined {
    const key = keyOf(text, inList, defs);
    const parsed = this.cache.get(key);
    if (parsed === undefined) return undefined;
    this.cache.delete(key);
    this.cache.set(key, parsed);
    return parsed;
  }

  /**
   * Asks for the blocks to be parsed, in their order and before any asked
   * for earlier; `listener` is called whenever the look of one of them
   * changes (plain text after a missed deadline, then possibly its tree).
   * Answers a function that withdraws the request.
   */
  request(blocks: BlockRequest[], listener: Listener): () => void {
    const group: Group = { jobs: [], next: 0 };
    for (const { text, inList, defs } of blocks) {
      const key = keyOf(text, inList, defs);
      let job = this.jobs.get(key);
      if (!job) {
        if (this.cache.has(key)) continue;
        if (this.failedWorkers >= MAX_FAILED_WORKERS || this.hopeless.some((h) => text.startsWith(h))) {
          this.store(key, null);
          continue;
        }
        job = { id: this.nextId++, text, inList, key, listeners: new Set(), state: "queued", retried: false };
        this.jobs.set(key, job);
      }
      job.listeners.add(listener);
      group.jobs.push(job);
    }
    if (group.jobs.length > 0) {
      this.groups.push(group);
      queueMicrotask(() => this.dispatch());
    }
    return () => group.jobs.forEach((j) => j.listeners.delete(listener));
  }

  private store(key: string, parsed: Parsed): void {
    const old = this.cache.get(key);
    if (old !== undefined) {
      this.cache.delete(key);
      this.cacheChars -= key.length;
    }
    this.cache.set(key, parsed);
    this.cacheChars += key.length;
    for (const [k] of this.cache) {
      if (this.cacheChars <= CACHE_CHARS || k === key) break;
      this.cache.delete(k);
      this.cacheChars -= k.length;
    }
  }

  private startWorker(): ParseWorker {
    const worker = this.createWorker();
    this.worker = worker;
    this.ready = false;
    worker.onmessage = (e) => {
      if (this.worker !== worker) return;
      const answer = e.data;
      if ("ready" in answer) {
        this.ready = true;
        this.dispatch();
      } else this.answered(answer.id, answer.parsed);
    };
    worker.onerror = () => {
      if (this.worker !== worker) return;
      // A worker that never got ready does not run here (it failed to load).
      if (!this.ready) this.failedWorkers++;
      this.replaceWorker();
    };
    return worker;
  }

  /** The group whose next block goes next, skipping blocks no longer asked for. */
  private nextGroup(): Group | null {
    for (;;) {
      const group =
        this.groups.at(-1) ?? (this.retries.next < this.retries.jobs.length ? this.retries : null);
      if (!group) return null;
      while (group.next < group.jobs.length) {
        const job = group.jobs[group.next];
        if (job.state === "queued" && job.listeners.size > 0) return group;
        if (job.state === "queued") {
          job.state = "done";
          this.jobs.delete(job.key);
        }
        group.next++;
      }
      if (group === this.retries) this.retries = { jobs: [], next: 0 };
      else this.groups.pop();
    }
  }

  private dispatch(): void {
    if (this.sent.length > 0) return;
    let group = this.nextGroup();
    if (!group) return;
    const worker = this.worker ?? this.startWorker();
    if (!this.ready) return;
    let chars = 0;
    while (group && this.sent.length < BATCH_BLOCKS) {
      const job = group.jobs[group.next];
      if (this.sent.length > 0 && chars + job.text.length > BATCH_CHARS) break;
      chars += job.text.length;
      job.state = "sent";
      this.sent.push(job);
      group.next++;
      const following = this.nextGroup();
      if (following !== group) break;
      group = following;
    }
    worker.postMessage({ jobs: this.sent.map(({ id, text, inList }) => ({ id, text, inList })) });
    this.arm();
  }

  /** Starts the deadline of the first block of the batch not yet answered. */
  private arm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const job = this.sent[0];
    if (!job) return;
    const deadline = job.retried ? RETRY_DEADLINE_MS : PARSE_DEADLINE_MS;
    this.deadlineAt = performance.now() + deadline;
    this.timer = setTimeout(() => this.expired(), deadline);
  }

  private expired(): void {
    this.timer = null;
    // A page busy past the deadline may hold the worker's answer unread:
    // read it first.
    const late = performance.now() - this.deadlineAt;
    if (late > 20) {
      this.deadlineAt = Infinity;
      this.timer = setTimeout(() => this.expired(), 0);
      return;
    }
    const job = this.sent.shift();
    if (!job) return;
    if (job.retried) {
      this.hopeless = [...this.hopeless.slice(-7), job.text];
      this.finish(job, null);
    } else {
      job.retried = true;
      job.state = "queued";
      this.retries.jobs.push(job);
      this.store(job.key, null);
      job.listeners.forEach((l) => l());
    }
    this.replaceWorker();
  }

  /** Ends the worker; the blocks it still held go first to the next one. */
  private replaceWorker(): void {
    this.worker?.terminate();
    this.worker = null;
    this.ready = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.sent.length > 0) {
      for (const job of this.sent) job.state = "queued";
      this.groups.push({ jobs: this.sent, next: 0 });
      this.sent = [];
    }
    if (this.failedWorkers >= MAX_FAILED_WORKERS) {
      // No worker runs here: every block shows as plain text.
      for (const job of this.jobs.values()) this.finish(job, null);
      this.groups = [];
      this.retries = { jobs: [], next: 0 };
      return;
    }
    queueMicrotask(() => this.dispatch());
  }

  private answered(id: number, parsed: Parsed): void {
    const at = this.sent.findIndex((j) => j.id === id);
    if (at < 0) return;
    const [job] = this.sent.splice(at, 1);
    this.failedWorkers = 0;
    // Too deep or too large now, it stays so as more text arrives.
    if (parsed === null) this.hopeless = [...this.hopeless.slice(-7), job.text];
    this.finish(job, parsed);
    if (this.sent.length > 0) this.arm();
    else {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.dispatch();
    }
  }

  private finish(job: Job, parsed: Parsed): void {
    job.state = "done";
    this.jobs.delete(job.key);
    this.store(job.key, parsed);
    job.listeners.forEach((l) => l());
  }
}

let workerFactory: () => ParseWorker = () => new MarkdownWorker() as unknown as ParseWorker;
let shared: MarkdownParser | null = null;

/** The page's parser, made at first use. */
export function markdownParser(): MarkdownParser {
  shared ??= new MarkdownParser(() => workerFactory());
  return shared;
}

/** Makes the page's parser use workers from `factory` from now on (for tests). */
export function setParseWorkerFactory(factory: () => ParseWorker): void {
  workerFactory = factory;
  shared = null;
}
