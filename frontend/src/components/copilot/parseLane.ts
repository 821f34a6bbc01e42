// One worker's life: it is made, says it is ready, and parses the batches
// sent to it, every block under a deadline from the moment the worker may
// start on it. A worker that misses a deadline, or fails, is ended; what it
// still held goes back to whoever sent it. The lane knows nothing of owners,
// back-off or which block goes next: it reports each outcome.
import type { Parsed } from "./lookCache";
import type { ParseAnswer, ParseBatch } from "./markdownMessages";

/** What the parser needs of a worker; tests give it a stand-in. */
export interface ParseWorker {
  postMessage(batch: ParseBatch): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<ParseAnswer>) => void) | null;
  onerror: ((e: Event) => void) | null;
}

/** What a lane sends: one block. */
export interface LaneJob {
  id: number;
  text: string;
  inList: boolean;
  defs: string;
}

/** What a lane reports; every call comes after the lane has settled its own state. */
export interface LaneEvents<J> {
  /** The worker is ready for a batch. */
  ready(): void;
  /** The worker answered `job`, `took` ms after its deadline started. */
  answered(job: J, parsed: Parsed, took: number): void;
  /** The batch is answered: the lane takes the next. */
  free(): void;
  /**
   * `job` missed its deadline, or the worker failed over it (none when it
   * failed while idle); the worker is ended and `held` are the blocks it
   * still held.
   */
  missed(job: J | undefined, held: J[]): void;
  /** The worker failed before it was ready (or could not be made); it is ended, and `held` are the blocks it held. */
  failed(held: J[]): void;
}

/** A page this late past a deadline may hold the worker's answer unread. */
const LATE_PAGE_MS = 20;

export class ParseLane<J extends LaneJob> {
  private worker: ParseWorker | null = null;
  private isReady = false;
  private sent: J[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** When the current deadline ends, and when it started. */
  private deadlineAt = 0;
  private armedAt = 0;

  constructor(
    /** How long the worker may take over one block. */
    private readonly deadlineMs: number,
    private readonly createWorker: () => ParseWorker,
    private readonly events: LaneEvents<J>,
  ) {}

  /** Whether a batch is out. */
  get busy(): boolean {
    return this.sent.length > 0;
  }

  /** Whether a batch may be sent now. */
  get ready(): boolean {
    return this.worker !== null && this.isReady && this.sent.length === 0;
  }

  get running(): boolean {
    return this.worker !== null;
  }

  /** Makes a worker that must say it is ready within `readyMs`; answers false when none could be made. */
  start(readyMs: number): boolean {
    let worker: ParseWorker;
    try {
      worker = this.createWorker();
    } catch {
      this.events.failed(this.end());
      return false;
    }
    this.worker = worker;
    this.isReady = false;
    worker.onmessage = (e) => {
      if (this.worker !== worker) return;
      const answer = e.data;
      if (!("ready" in answer)) this.answer(answer.id, answer.parsed);
      else if (!this.isReady) {
        this.isReady = true;
        this.clearTimer();
        this.events.ready();
      }
    };
    worker.onerror = () => {
      if (this.worker !== worker) return;
      // Before it is ready the worker failed to run at all; after, it failed
      // over the block it was parsing.
      if (this.isReady) this.expire();
      else this.events.failed(this.end());
    };
    this.setTimer(readyMs, () => this.events.failed(this.end()));
    return true;
  }

  /** Sends a batch to the ready worker. */
  send(jobs: J[]): void {
    this.sent = jobs;
    this.worker!.postMessage({
      jobs: jobs.map(({ id, text, inList, defs }) =>
        defs ? { id, text, inList, defs } : { id, text, inList },
      ),
    });
    this.arm();
  }

  /** Ends the worker; answers the blocks it still held. */
  end(): J[] {
    this.worker?.terminate();
    this.worker = null;
    this.isReady = false;
    this.clearTimer();
    const held = this.sent;
    this.sent = [];
    return held;
  }

  private answer(id: number, parsed: Parsed): void {
    const at = this.sent.findIndex((j) => j.id === id);
    if (at < 0) return;
    const [job] = this.sent.splice(at, 1);
    const took = performance.now() - this.armedAt;
    this.events.answered(job, parsed, took);
    if (this.sent.length > 0) this.arm();
    else {
      this.clearTimer();
      this.events.free();
    }
  }

  /** The first block not yet answered missed its deadline. */
  private expire(): void {
    const job = this.sent.shift();
    this.events.missed(job, this.end());
  }

  /** Starts the deadline of the first block of the batch not yet answered. */
  private arm(): void {
    if (this.sent.length === 0) this.clearTimer();
    else this.setTimer(this.deadlineMs, () => this.expire());
  }

  /**
   * Runs `expire` after `ms`; a page that was too busy to run it on time
   * first reads the messages that arrived meanwhile.
   */
  private setTimer(ms: number, expire: () => void): void {
    this.clearTimer();
    this.armedAt = performance.now();
    this.deadlineAt = this.armedAt + ms;
    const check = () => {
      this.timer = null;
      if (performance.now() - this.deadlineAt > LATE_PAGE_MS) {
        this.deadlineAt = Infinity;
        this.timer = setTimeout(check, 0);
      } else expire();
    };
    this.timer = setTimeout(check, ms);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
