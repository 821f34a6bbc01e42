// Parsing of answers' Markdown off the page's thread.
//
// Blocks are parsed in workers, one batch at a time (parseLane.ts), and each
// parsed tree is kept by its text (lookCache.ts). Every block has a deadline
// from the moment the worker may start on it; a worker that does not answer
// in time is ended and replaced, so no input can hold the parsing, and
// nothing at all can hold the page. First tries go newest answer first, the
// answers taking turns (parseTurns.ts).
//
// A missed deadline is not a verdict. The block stays "not known yet" and
// its owner — one block position of one answer, whose text grows while the
// answer streams — backs off (parseBackoff.ts): its text is parsed again,
// with a longer deadline and in a worker of its own so that it holds no
// other block, only once the text stops growing or has grown by a good
// share. A block that misses the longer deadline too shows plain for its
// owner until its text rests and is tried again (`late` tells this from a
// tree too deep or too large, which is a fact of the text); another answer
// with the same text has it parsed for itself.
//
// This module holds the jobs: one per text asked for and not known yet,
// with one place that retires a job (`retire`).
import MarkdownWorker from "./markdown.worker?worker";
import { keyOf, LookCache, MissedTexts, type Parsed } from "./lookCache";
import { Backoffs, covers, GROWTH, type Backoff } from "./parseBackoff";
import { ParseLane, type LaneEvents, type ParseWorker } from "./parseLane";
import { FirstTries, Retries } from "./parseTurns";

export type { Parsed } from "./lookCache";
export type { ParseWorker } from "./parseLane";
export { GROWTH, LATE_TRIES, LATE_TRY_MS, REST_MS } from "./parseBackoff";

/** How long a worker may take over one block on its first try. */
export const PARSE_DEADLINE_MS = 150;
/** The deadline of the tries of a block that missed its first. */
export const RETRY_DEADLINE_MS = 1_000;
/** How long a new worker may take to say it is ready; doubled for each worker that failed before it. */
export const READY_DEADLINE_MS = 2_000;
/** Workers that end without answering anything, in a row, before parsing is given up. */
export const MAX_FAILED_WORKERS = 3;
/** Most text sent to the worker in one batch. */
const BATCH_CHARS = 4_000;
/** Most blocks sent to the worker in one batch. */
const BATCH_BLOCKS = 64;

/** A block to parse; `owner` names one block position of one answer, whose text grows as it streams. */
export interface BlockRequest {
  text: string;
  inList: boolean;
  defs?: string;
  owner?: string;
}

type Listener = () => void;

interface Job {
  id: number;
  text: string;
  inList: boolean;
  defs: string;
  key: string;
  listeners: Set<Listener>;
  owners: Set<string>;
  /**
   * fresh: waiting for its first try; parked: held by its owner's back-off;
   * slow: waiting for a try with the longer deadline; sent; done.
   */
  state: "fresh" | "parked" | "slow" | "sent" | "done";
}

/** (A job's state may change in calls that the type checker cannot follow.) */
const isDone = (job: Job) => job.state === "done";

/** The owner of a block asked for without one: its text alone. */
const ownerOf = (key: string, owner?: string) => owner ?? "\0" + key;

export class MarkdownParser {
  private readonly cache = new LookCache();
  private readonly missed = new MissedTexts();
  private readonly jobs = new Map<string, Job>();
  private readonly firstTries = new FirstTries<Job>((job) => this.firstTryDue(job));
  private readonly retries = new Retries<Job>((job) => this.retryDue(job));
  private readonly backoffs = new Backoffs<Job>((backoff) => this.letGo(backoff, "slow"));
  private readonly fresh: ParseLane<Job>;
  private readonly retry: ParseLane<Job>;
  private nextId = 1;
  private failedWorkers = 0;
  private kicked = false;

  constructor(createWorker: () => ParseWorker) {
    this.fresh = new ParseLane(PARSE_DEADLINE_MS, createWorker, this.laneEvents(false));
    this.retry = new ParseLane(RETRY_DEADLINE_MS, createWorker, this.laneEvents(true));
  }

  /**
   * The look of a block for `owner`: its tree, null for plain text (see
   * `late`), undefined while it is not known (not parsed yet, being parsed,
   * or waiting for another try).
   */
  lookup(text: string, inList: boolean, defs = "", owner?: string): Parsed | undefined {
    const key = keyOf(text, inList, defs);
    const look = this.cache.get(key);
    if (look !== undefined) return look;
    if (this.failedWorkers >= MAX_FAILED_WORKERS) return null;
    const who = ownerOf(key, owner);
    return this.missed.has(key, who) || this.verdictOf(who, text, inList, defs) ? null : undefined;
  }

  /**
   * Whether a block that looks plain does so only for now: its owner's tries
   * missed their deadlines (it is tried again once its text rests), or no
   * worker runs. Plain for good is a tree too deep or too large.
   */
  late(text: string, inList: boolean, defs = "", owner?: string): boolean {
    const key = keyOf(text, inList, defs);
    if (this.cache.has(key)) return false;
    if (this.failedWorkers >= MAX_FAILED_WORKERS) return true;
    const who = ownerOf(key, owner);
    return this.missed.has(key, who) || this.verdictOf(who, text, inList, defs) === "deadline";
  }

  /**
   * Asks for the blocks to be parsed, in their order and before any asked
   * for earlier; `listener` is called whenever the look of one of them (or
   * the last look of its owner) changes. Answers a function that withdraws
   * the request.
   */
  request(blocks: BlockRequest[], listener: Listener): () => void {
    const group: Job[] = [];
    const taken: Job[] = [];
    let settled = false;
    for (const { text, inList, defs = "", owner: asked } of blocks) {
      const key = keyOf(text, inList, defs);
      const owner = ownerOf(key, asked);
      const backoff = this.backoffOf(owner, text, inList, defs);
      let job = this.jobs.get(key);
      if (!job) {
        if (this.cache.has(key)) continue;
        // Tried and missed for this owner: tried again only as its back-off says.
        if (this.missed.has(key, owner) && backoff?.verdict !== "deadline") continue;
        if (this.failedWorkers >= MAX_FAILED_WORKERS || backoff?.verdict === "size") {
          settled = true;
          continue;
        }
        job = {
          id: this.nextId++,
          text,
          inList,
          defs,
          key,
          listeners: new Set(),
          owners: new Set(),
          state: "fresh",
        };
        this.jobs.set(key, job);
      } else if (!backoff && job.state === "parked") {
        // Held by another owner's back-off: this owner's block has not failed.
        job.state = "fresh";
      }
      job.listeners.add(listener);
      job.owners.add(owner);
      taken.push(job);
      if (backoff) settled = this.park(backoff, job) || settled;
      if (job.state === "fresh") group.push(job);
    }
    this.firstTries.add(group);
    this.kick();
    let live = true;
    if (settled) queueMicrotask(() => live && listener());
    return () => {
      live = false;
      for (const job of taken) job.listeners.delete(listener);
    };
  }

  /** The one place where a job ends: it is known now, or nobody waits for it. */
  private retire(job: Job, notify = false): void {
    job.state = "done";
    if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
    if (notify) job.listeners.forEach((l) => l());
  }

  /** The owner's verdict over `text`, when the text is its block's growing text. */
  private verdictOf(owner: string, text: string, inList: boolean, defs: string) {
    const backoff = this.backoffs.get(owner);
    if (!backoff || backoff.verdict === "none" || !covers(backoff, text, inList, defs)) return undefined;
    return backoff.verdict;
  }

  /** The back-off of `owner` if the text is its block's growing text; a back-off for other text ends. */
  private backoffOf(owner: string, text: string, inList: boolean, defs: string) {
    const backoff = this.backoffs.get(owner);
    if (!backoff) return undefined;
    if (!covers(backoff, text, inList, defs)) {
      this.endBackoff(backoff, "slow");
      return undefined;
    }
    return this.backoffs.touch(owner);
  }

  /**
   * Holds `job` under its owner's back-off, as the owner's newest text;
   * answers whether its look became known (plain after a verdict).
   */
  private park(backoff: Backoff<Job>, job: Job): boolean {
    if (job === backoff.trying || job.state === "sent" || job.state === "slow") return false;
    if (backoff.verdict === "size") {
      this.retire(job, true);
      return true;
    }
    const latest = backoff.latest;
    if (latest === job) {
      // Asked for again: its try may have come due while nobody asked.
      this.consider(backoff);
      return false;
    }
    if (latest && latest.text.length >= job.text.length) return false;
    const settled = backoff.verdict === "deadline" && !this.cache.has(job.key);
    this.setLatest(backoff, job);
    // A newer text: the owner's text has not rested yet.
    backoff.due = false;
    backoff.lateTries = 0;
    this.rest(backoff);
    this.consider(backoff);
    return settled;
  }

  private setLatest(backoff: Backoff<Job>, job: Job | null): void {
    const old = backoff.latest;
    backoff.latest = job;
    if (job) job.state = "parked";
    if (old && old !== job && old.state === "parked") this.release(old, "slow");
  }

  /** A parked job its owner no longer holds: tried on `lane` if still asked for, else retired. */
  private release(job: Job, lane: "fresh" | "slow"): void {
    if (job.listeners.size === 0) this.retire(job);
    else if (lane === "fresh") {
      job.state = "fresh";
      this.firstTries.add([job]);
    } else {
      job.state = "slow";
      this.retries.add(job, false);
    }
    this.kick();
  }

  private rest(backoff: Backoff<Job>): void {
    this.backoffs.rest(backoff, () => this.consider(backoff));
  }

  /** Sends the owner's latest text to the retries if its turn has come. */
  private consider(backoff: Backoff<Job>): void {
    const job = backoff.latest;
    if (backoff.trying || job?.state !== "parked" || job.listeners.size === 0) return;
    if (backoff.verdict === "size") return;
    const grown = backoff.verdict === "none" && job.text.length >= GROWTH * backoff.base.length;
    if (!backoff.due && !grown) return;
    backoff.due = false;
    backoff.latest = null;
    backoff.trying = job;
    job.state = "slow";
    this.retries.add(job, backoff.verdict === "deadline");
    this.kick();
  }

  private endBackoff(backoff: Backoff<Job>, lane: "fresh" | "slow"): void {
    this.backoffs.remove(backoff);
    this.letGo(backoff, lane);
  }

  /** The latest text of an ended back-off goes on as any other block. */
  private letGo(backoff: Backoff<Job>, lane: "fresh" | "slow"): void {
    const job = backoff.latest;
    backoff.latest = null;
    if (job?.state === "parked") this.release(job, lane);
  }

  private kick(): void {
    if (this.kicked) return;
    this.kicked = true;
    queueMicrotask(() => {
      this.kicked = false;
      this.dispatch(this.fresh);
      this.dispatch(this.retry);
    });
  }

  /** Whether a job queued for its first try goes now; one nobody waits for is retired, one its owners back off from parked. */
  private firstTryDue(job: Job): boolean {
    if (job.state !== "fresh") return false;
    if (job.listeners.size === 0) {
      this.retire(job);
      return false;
    }
    return !this.divert(job);
  }

  /**
   * Parks a job asked for before its owner's block missed a deadline (when
   * every owner that asked for it backs off); answers whether it did.
   */
  private divert(job: Job): boolean {
    const holds = (owner: string) => {
      const backoff = this.backoffs.get(owner);
      return backoff && covers(backoff, job.text, job.inList, job.defs) ? backoff : undefined;
    };
    if (![...job.owners].every(holds)) return false;
    for (const owner of job.owners) {
      if (this.park(holds(owner)!, job)) job.listeners.forEach((l) => l());
      if (job.state !== "fresh") return true;
    }
    return false;
  }

  /** Whether a job queued for a try with the longer deadline goes now; one nobody waits for is retired. */
  private retryDue(job: Job): boolean {
    if (job.state === "slow" && job.listeners.size > 0) return true;
    if (job.state !== "slow") return false;
    this.retire(job);
    for (const owner of job.owners) {
      const backoff = this.backoffs.get(owner);
      if (backoff?.trying === job) {
        backoff.trying = null;
        backoff.due = backoff.due || backoff.timer === null;
        this.consider(backoff);
      }
    }
    return false;
  }

  private dispatch(lane: ParseLane<Job>): void {
    if (lane.busy || this.failedWorkers >= MAX_FAILED_WORKERS) return;
    const slow = lane === this.retry;
    if (!(slow ? this.retries.waiting : this.firstTries.waiting)) return;
    if (!lane.running && !lane.start(READY_DEADLINE_MS * 2 ** this.failedWorkers)) return;
    if (!lane.ready) return;
    const batch = slow ? [this.retries.take()!] : this.firstTries.take(BATCH_BLOCKS, BATCH_CHARS);
    for (const job of batch) job.state = "sent";
    lane.send(batch);
  }

  private laneEvents(slow: boolean): LaneEvents<Job> {
    const lane = () => (slow ? this.retry : this.fresh);
    return {
      ready: () => this.dispatch(lane()),
      free: () => this.dispatch(lane()),
      answered: (job, parsed, took) => this.answered(slow, job, parsed, took),
      missed: (job, held) => {
        this.putBack(slow, held);
        if (job && slow) this.missedTwice(job);
        else if (job) this.missedOnce(job);
        // The next first try should not wait for a worker to start.
        if (!slow) lane().start(READY_DEADLINE_MS * 2 ** this.failedWorkers);
        this.kick();
      },
      failed: (held) => this.workerFailed(slow, held),
    };
  }

  /** Blocks an ended worker held wait for the next one. */
  private putBack(slow: boolean, held: Job[]): void {
    if (held.length === 0) return;
    for (const job of held) job.state = slow ? "slow" : "fresh";
    if (slow) this.retries.putBack(held);
    else this.firstTries.add(held);
  }

  /** A worker that failed before it answered anything: one more towards giving up. */
  private workerFailed(slow: boolean, held: Job[]): void {
    this.failedWorkers++;
    this.putBack(slow, held);
    if (this.failedWorkers < MAX_FAILED_WORKERS) {
      this.kick();
      return;
    }
    // No worker runs here: every block shows as plain text.
    this.fresh.end();
    this.retry.end();
    this.backoffs.clear();
    this.firstTries.clear();
    this.retries.clear();
    for (const job of [...this.jobs.values()]) this.retire(job, true);
  }

  /** A first try missed: its owners back off, and its look stays unknown. */
  private missedOnce(job: Job): void {
    job.state = "parked";
    for (const owner of job.owners) {
      const had = this.backoffOf(owner, job.text, job.inList, job.defs);
      if (had) {
        // The owner backed off meanwhile (this try was on its way): the job is its newest text.
        this.park(had, job);
        if (isDone(job)) return;
        continue;
      }
      const backoff = this.backoffs.create(owner, job.text, job.inList, job.defs, "none");
      if (job.listeners.size > 0) backoff.latest = job;
      this.rest(backoff);
    }
    if (![...this.backoffs.values()].some((b) => b.latest === job)) this.release(job, "slow");
  }

  /**
   * A try with the longer deadline missed: plain for the owners that asked
   * for the text, until their text rests and is tried again.
   */
  private missedTwice(job: Job): void {
    this.missed.add(job.key, job.owners);
    job.state = "parked";
    let held = false;
    for (const owner of job.owners) {
      const backoff = this.backoffs.get(owner);
      if (backoff?.trying !== job) continue;
      backoff.trying = null;
      backoff.lateTries = backoff.verdict === "deadline" ? backoff.lateTries + 1 : 0;
      backoff.verdict = "deadline";
      backoff.base = job.text;
      const latest = backoff.latest;
      if (latest) latest.listeners.forEach((l) => l());
      else if (job.listeners.size > 0) {
        backoff.latest = job;
        held = true;
      }
      this.rest(backoff);
    }
    job.listeners.forEach((l) => l());
    if (!held) this.retire(job);
  }

  private answered(slow: boolean, job: Job, parsed: Parsed, took: number): void {
    this.failedWorkers = 0;
    this.cache.set(job.key, parsed);
    this.retire(job, true);
    if (slow) this.triedAgain(job, parsed, took);
    else if (parsed === null) {
      // Too deep or too large now, it stays so as the text grows.
      // (A block asked for without an owner has only its own text.)
      for (const owner of job.owners) {
        if (!owner.startsWith("\0") && !this.backoffs.get(owner))
          this.backoffs.create(owner, job.text, job.inList, job.defs, "size");
      }
    }
  }

  /** A try with the longer deadline answered: the owners' back-off goes on, ends, or ends in a verdict. */
  private triedAgain(job: Job, parsed: Parsed, took: number): void {
    for (const owner of job.owners) {
      const backoff = this.backoffs.get(owner);
      if (backoff?.trying !== job) continue;
      backoff.trying = null;
      backoff.base = job.text;
      backoff.lateTries = 0;
      const latest = backoff.latest;
      if (parsed === null) {
        // Too deep or too large now, it stays so as the text grows.
        backoff.verdict = "size";
        this.rest(backoff);
        backoff.latest = null;
        if (latest) this.retire(latest, true);
        continue;
      }
      backoff.verdict = "none";
      if (took < PARSE_DEADLINE_MS / 2) {
        // Quick this time: the miss was a busy moment, and the owner's next texts go first again.
        this.endBackoff(backoff, "fresh");
        continue;
      }
      // The owner's newest text now has this look for its last.
      latest?.listeners.forEach((l) => l());
      if (backoff.timer === null) backoff.due = true;
      this.consider(backoff);
    }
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
