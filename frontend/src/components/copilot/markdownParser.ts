// Parsing of answers' Markdown off the page's thread.
//
// Blocks are parsed in workers, one batch at a time, and each parsed tree is
// kept (by its text) for as long as room allows, so a block is parsed once
// however often it is shown. Every block has a deadline from the moment the
// worker may start on it; a worker that does not answer in time is ended and
// replaced, so no input can hold the parsing, and nothing at all can hold the
// page.
//
// A missed deadline is not a verdict. The block stays "not known yet" (its
// last look stays on screen) and its owner — one block position of one
// answer, whose text grows while the answer streams — backs off: its text is
// parsed again, with a longer deadline and in a worker of its own so that it
// holds no other block, only once the text stops growing or has grown by a
// good share. Only a block that misses the longer deadline too, or whose tree
// is too deep or too large, shows as plain text, and that verdict covers only
// the same owner's growing text. A verdict from missed deadlines is tried
// again once the text rests, so a busy moment does not leave a block plain.
import MarkdownWorker from "./markdown.worker?worker";
import type { ParseAnswer, ParseBatch } from "./markdownMessages";
import type { ParsedBlock } from "./markdownTree";

/** How long a worker may take over one block on its first try. */
export const PARSE_DEADLINE_MS = 150;
/** The deadline of the tries of a block that missed its first. */
export const RETRY_DEADLINE_MS = 1_000;
/** How long a new worker may take to say it is ready; doubled for each worker that failed before it. */
export const READY_DEADLINE_MS = 2_000;
/** How long an owner's text must rest before a block that missed its deadline is tried again. */
export const REST_MS = 400;
/** How much a block that missed its deadline must grow before it is tried again while it grows. */
export const GROWTH = 1.5;
/** How long a text that missed the longer deadline rests before it is tried again. */
export const LATE_TRY_MS = 2_000;
/** Tries of a resting text after it missed the longer deadline, each after twice the wait of the one before. */
export const LATE_TRIES = 1;
/** Workers that end without answering anything, in a row, before parsing is given up. */
export const MAX_FAILED_WORKERS = 3;
/** Most text sent to the worker in one batch. */
const BATCH_CHARS = 4_000;
/** Most blocks sent to the worker in one batch. */
const BATCH_BLOCKS = 64;
/** Text whose trees are kept. */
const CACHE_CHARS = 2_000_000;
/** Owners whose back-off is remembered. */
const MAX_BACKOFFS = 256;
/** A page this late past a deadline may hold the worker's answer unread. */
const LATE_PAGE_MS = 20;

/** A block's look: its tree, or null for plain text. */
export type Parsed = ParsedBlock | null;

/** A block to parse; `owner` names one block position of one answer, whose text grows as it streams. */
export interface BlockRequest {
  text: string;
  inList: boolean;
  defs?: string;
  owner?: string;
}

/** What the parser needs of a worker; tests give it a stand-in. */
export interface ParseWorker {
  postMessage(batch: ParseBatch): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<ParseAnswer>) => void) | null;
  onerror: ((e: Event) => void) | null;
}

type Listener = () => void;
type Timer = ReturnType<typeof setTimeout>;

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

/** Blocks asked for together, parsed in their order. */
interface Group {
  jobs: Job[];
  next: number;
}

/** An owner whose block missed its deadline. */
interface Backoff {
  inList: boolean;
  defs: string;
  /** The text last tried; the texts that extend it are this owner's. */
  base: string;
  /** none: it is tried again later; deadline: it missed the longer deadline too; size: its tree is too large or deep. */
  verdict: "none" | "deadline" | "size";
  /** The newest text asked for, not tried yet. */
  latest: Job | null;
  trying: Job | null;
  /** The text has rested (or a verdict's wait is over): its latest text may be tried. */
  due: boolean;
  timer: Timer | null;
  lateTries: number;
}

/** A worker and the blocks it holds; the fresh lane takes first tries, the slow one the rest. */
interface Lane {
  slow: boolean;
  worker: ParseWorker | null;
  ready: boolean;
  sent: Job[];
  timer: Timer | null;
  /** When the current deadline ends, and when it started. */
  deadlineAt: number;
  armedAt: number;
}

/**
 * A look kept: parsed by a worker, or plain after missed deadlines
 * ("missed"), or plain because an earlier text of the same owner got a
 * verdict ("inferred", with that owner).
 */
interface Kept {
  look: Parsed;
  kind: "parsed" | "missed" | "inferred";
  owner?: string;
}

const keyOf = (text: string, inList: boolean, defs: string) =>
  (inList ? "l" : "b") + defs.length + ":" + defs + text;

/** (A job's state may change in calls that the type checker cannot follow.) */
const isDone = (job: Job) => job.state === "done";

const newLane = (slow: boolean): Lane => ({
  slow,
  worker: null,
  ready: false,
  sent: [],
  timer: null,
  deadlineAt: 0,
  armedAt: 0,
});

export class MarkdownParser {
  private readonly cache = new Map<string, Kept>();
  private cacheChars = 0;
  private readonly jobs = new Map<string, Job>();
  /** First tries; the newest group goes first, so a new answer never waits behind an old one. */
  private groups: Group[] = [];
  /** Tries with the longer deadline, oldest first; `late` after the others. */
  private slow: Job[] = [];
  private late: Job[] = [];
  private readonly backoffs = new Map<string, Backoff>();
  private readonly fresh = newLane(false);
  private readonly retry = newLane(true);
  private nextId = 1;
  private failedWorkers = 0;
  private kicked = false;
  /** The owners of the blocks of the fresh lane's last batch. */
  private served = new Set<string>();

  constructor(private readonly createWorker: () => ParseWorker) {}

  /**
   * The look of a block: its tree, null for plain text, undefined while it is
   * not known (not parsed yet, being parsed, or waiting for another try).
   */
  lookup(text: string, inList: boolean, defs = ""): Parsed | undefined {
    const key = keyOf(text, inList, defs);
    const kept = this.cache.get(key);
    if (kept === undefined) return undefined;
    this.cache.delete(key);
    this.cache.set(key, kept);
    return kept.look;
  }

  /**
   * Asks for the blocks to be parsed, in their order and before any asked
   * for earlier; `listener` is called whenever the look of one of them (or
   * the last look of its owner) changes. Answers a function that withdraws
   * the request.
   */
  request(blocks: BlockRequest[], listener: Listener): () => void {
    const group: Group = { jobs: [], next: 0 };
    const taken: Job[] = [];
    let settled = false;
    for (const { text, inList, defs = "", owner: asked } of blocks) {
      const key = keyOf(text, inList, defs);
      const owner = asked ?? "\0" + key;
      const backoff = this.backoffOf(owner, text, inList, defs);
      let job = this.jobs.get(key);
      if (!job) {
        const kept = this.cache.get(key);
        if (kept?.kind === "inferred" && kept.owner !== owner) {
          // Plain only for the owner whose earlier text failed: parse it for this one.
          this.drop(key);
        } else if (kept && (kept.kind === "parsed" || backoff?.verdict !== "deadline")) continue;
        if (this.failedWorkers >= MAX_FAILED_WORKERS) {
          this.store(key, null, "parsed");
          settled = true;
          continue;
        }
        if (backoff?.verdict === "size") {
          this.store(key, null, "inferred", owner);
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
        const kept = this.cache.get(key);
        if (kept?.kind === "inferred" && kept.owner !== owner) this.drop(key);
        job.state = "fresh";
      }
      job.listeners.add(listener);
      job.owners.add(owner);
      taken.push(job);
      if (backoff) settled = this.park(owner, backoff, job) || settled;
      if (job.state === "fresh") group.jobs.push(job);
    }
    if (group.jobs.length > 0) this.groups.push(group);
    this.kick();
    let live = true;
    if (settled) queueMicrotask(() => live && listener());
    return () => {
      live = false;
      for (const job of taken) job.listeners.delete(listener);
    };
  }

  /** The back-off of `owner` if the text is its block's growing text; a back-off for other text ends. */
  private backoffOf(owner: string, text: string, inList: boolean, defs: string): Backoff | undefined {
    const backoff = this.backoffs.get(owner);
    if (!backoff) return undefined;
    if (backoff.inList !== inList || backoff.defs !== defs || !text.startsWith(backoff.base)) {
      this.endBackoff(owner, "slow");
      return undefined;
    }
    this.backoffs.delete(owner);
    this.backoffs.set(owner, backoff);
    return backoff;
  }

  /**
   * Holds `job` under its owner's back-off, as the owner's newest text;
   * answers whether its look became known (plain after a verdict).
   */
  private park(owner: string, backoff: Backoff, job: Job): boolean {
    if (job === backoff.trying || job.state === "sent" || job.state === "slow") return false;
    if (backoff.verdict === "size") {
      this.finish(job, null, "inferred", owner);
      return true;
    }
    const latest = backoff.latest;
    if (latest === job) {
      // Asked for again: its try may have come due while nobody asked.
      this.consider(backoff);
      return false;
    }
    if (latest && latest.text.length >= job.text.length) return false;
    let settled = false;
    if (backoff.verdict === "deadline" && !this.cache.has(job.key)) {
      this.store(job.key, null, "inferred", owner);
      settled = true;
    }
    this.setLatest(backoff, job);
    // A newer text: the owner's text has not rested yet.
    backoff.due = false;
    backoff.lateTries = 0;
    this.rest(owner, backoff);
    this.consider(backoff);
    return settled;
  }

  private setLatest(backoff: Backoff, job: Job | null): void {
    const old = backoff.latest;
    backoff.latest = job;
    if (job) job.state = "parked";
    if (old && old !== job && old.state === "parked") this.release(old, "slow");
  }

  /** A parked job its owner no longer holds: tried on `lane` if still asked for, else forgotten. */
  private release(job: Job, lane: "fresh" | "slow"): void {
    if (job.listeners.size === 0) {
      job.state = "done";
      if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
    } else if (lane === "fresh") {
      job.state = "fresh";
      this.groups.push({ jobs: [job], next: 0 });
    } else {
      job.state = "slow";
      this.slow.push(job);
    }
    this.kick();
  }

  /** Starts (again) the wait after which the owner's latest text is due for a try. */
  private rest(owner: string, backoff: Backoff): void {
    if (backoff.timer !== null) clearTimeout(backoff.timer);
    backoff.timer = null;
    if (backoff.verdict === "size" || backoff.lateTries >= LATE_TRIES) return;
    const wait = backoff.verdict === "deadline" ? LATE_TRY_MS * 2 ** backoff.lateTries : REST_MS;
    backoff.timer = setTimeout(() => {
      backoff.timer = null;
      if (this.backoffs.get(owner) !== backoff) return;
      backoff.due = true;
      this.consider(backoff);
    }, wait);
  }

  /** Sends the owner's latest text to the slow lane if its turn has come. */
  private consider(backoff: Backoff): void {
    const job = backoff.latest;
    if (backoff.trying || job?.state !== "parked" || job.listeners.size === 0) return;
    if (backoff.verdict === "size") return;
    const grown = backoff.verdict === "none" && job.text.length >= GROWTH * backoff.base.length;
    if (!backoff.due && !grown) return;
    backoff.due = false;
    backoff.latest = null;
    backoff.trying = job;
    job.state = "slow";
    (backoff.verdict === "deadline" ? this.late : this.slow).push(job);
    this.kick();
  }

  private endBackoff(owner: string, lane: "fresh" | "slow"): void {
    const backoff = this.backoffs.get(owner);
    if (!backoff) return;
    this.backoffs.delete(owner);
    if (backoff.timer !== null) clearTimeout(backoff.timer);
    const job = backoff.latest;
    backoff.latest = null;
    if (job?.state === "parked") {
      // Its plain look was only this owner's verdict; not one any more.
      if (this.cache.get(job.key)?.kind === "inferred") this.drop(job.key);
      this.release(job, lane);
    }
  }

  private store(key: string, look: Parsed, kind: Kept["kind"], owner?: string): void {
    this.drop(key);
    this.cache.set(key, { look, kind, owner });
    this.cacheChars += key.length;
    for (const [k] of this.cache) {
      if (this.cacheChars <= CACHE_CHARS || k === key) break;
      this.drop(k);
    }
  }

  private drop(key: string): void {
    if (this.cache.delete(key)) this.cacheChars -= key.length;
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

  /**
   * The group whose next block goes next on the fresh lane: the newest whose
   * block belongs to none of the owners served by the last batch, so that a
   * block growing chunk by chunk, every chunk newer than the rest, takes
   * turns with the others; else the newest.
   */
  private nextGroup(): Group | null {
    let newest: Group | null = null;
    for (let g = this.groups.length - 1; g >= 0; g--) {
      const group = this.groups[g];
      const job = this.headOf(group);
      if (!job) {
        this.groups.splice(g, 1);
        continue;
      }
      if (![...job.owners].some((o) => this.served.has(o))) return group;
      newest ??= group;
    }
    return newest;
  }

  /** The group's next block still to parse, skipping blocks no longer asked for. */
  private headOf(group: Group): Job | null {
    for (; group.next < group.jobs.length; group.next++) {
      const job = group.jobs[group.next];
      if (job.state !== "fresh") continue;
      if (job.listeners.size === 0) {
        job.state = "done";
        if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
      } else if (!this.divert(job)) return job;
    }
    return null;
  }

  /**
   * Parks a job asked for before its owner's block missed a deadline (when
   * every owner that asked for it backs off); answers whether it did.
   */
  private divert(job: Job): boolean {
    const holds = (owner: string) => {
      const backoff = this.backoffs.get(owner);
      return backoff &&
        backoff.inList === job.inList &&
        backoff.defs === job.defs &&
        job.text.startsWith(backoff.base)
        ? backoff
        : undefined;
    };
    if (![...job.owners].every(holds)) return false;
    for (const owner of job.owners) {
      if (this.park(owner, holds(owner)!, job)) job.listeners.forEach((l) => l());
      if (job.state !== "fresh") return true;
    }
    return false;
  }

  /**
   * The queue whose first job is the next try with the longer deadline,
   * skipping blocks no longer asked for: a block's first such try goes
   * before the later tries of blocks that already missed it.
   */
  private nextSlow(): Job[] | null {
    for (const queue of [this.slow, this.late]) {
      while (queue.length > 0) {
        const job = queue[0];
        if (job.state === "slow" && job.listeners.size > 0) return queue;
        queue.shift();
        if (job.state !== "slow") continue;
        job.state = "done";
        if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
        for (const owner of job.owners) {
          const backoff = this.backoffs.get(owner);
          if (backoff?.trying === job) {
            backoff.trying = null;
            backoff.due = backoff.due || backoff.timer === null;
            this.consider(backoff);
          }
        }
      }
    }
    return null;
  }

  private dispatch(lane: Lane): void {
    if (lane.sent.length > 0 || this.failedWorkers >= MAX_FAILED_WORKERS) return;
    if (!(lane.slow ? this.nextSlow() : this.nextGroup())) return;
    if (!lane.worker && !this.startWorker(lane)) return;
    const worker = lane.worker;
    if (!worker || !lane.ready) return;
    if (lane.slow) {
      const job = this.nextSlow()!.shift()!;
      job.state = "sent";
      lane.sent.push(job);
    } else {
      let group = this.nextGroup();
      let chars = 0;
      while (group && lane.sent.length < BATCH_BLOCKS) {
        const job = group.jobs[group.next];
        if (lane.sent.length > 0 && chars + job.text.length > BATCH_CHARS) break;
        chars += job.text.length;
        job.state = "sent";
        lane.sent.push(job);
        group.next++;
        const following = this.nextGroup();
        if (following !== group) break;
        group = following;
      }
    }
    if (!lane.slow) this.served = new Set(lane.sent.flatMap((j) => [...j.owners]));
    worker.postMessage({
      jobs: lane.sent.map(({ id, text, inList, defs }) =>
        defs ? { id, text, inList, defs } : { id, text, inList },
      ),
    });
    this.arm(lane);
  }

  /** Starts a worker for the lane; answers false when none could be made. */
  private startWorker(lane: Lane): boolean {
    let worker: ParseWorker;
    try {
      worker = this.createWorker();
    } catch {
      this.workerFailed(lane);
      return false;
    }
    lane.worker = worker;
    lane.ready = false;
    worker.onmessage = (e) => {
      if (lane.worker !== worker) return;
      const answer = e.data;
      if ("ready" in answer) {
        if (lane.ready) return;
        lane.ready = true;
        this.clearTimer(lane);
        this.dispatch(lane);
      } else this.answered(lane, answer.id, answer.parsed);
    };
    worker.onerror = () => {
      if (lane.worker !== worker) return;
      // Before it is ready the worker failed to run at all; after, it failed
      // over the block it was parsing.
      if (lane.ready) this.missed(lane);
      else this.workerFailed(lane);
    };
    this.setTimer(lane, READY_DEADLINE_MS * 2 ** this.failedWorkers, () => this.workerFailed(lane));
    return true;
  }

  /**
   * Runs `expire` after `ms`; a page that was too busy to run it on time
   * first reads the messages that arrived meanwhile.
   */
  private setTimer(lane: Lane, ms: number, expire: () => void): void {
    this.clearTimer(lane);
    lane.armedAt = performance.now();
    lane.deadlineAt = lane.armedAt + ms;
    const check = () => {
      lane.timer = null;
      if (performance.now() - lane.deadlineAt > LATE_PAGE_MS) {
        lane.deadlineAt = Infinity;
        lane.timer = setTimeout(check, 0);
      } else expire();
    };
    lane.timer = setTimeout(check, ms);
  }

  private clearTimer(lane: Lane): void {
    if (lane.timer !== null) clearTimeout(lane.timer);
    lane.timer = null;
  }

  /** Starts the deadline of the first block of the batch not yet answered. */
  private arm(lane: Lane): void {
    if (lane.sent.length === 0) this.clearTimer(lane);
    else this.setTimer(lane, lane.slow ? RETRY_DEADLINE_MS : PARSE_DEADLINE_MS, () => this.missed(lane));
  }

  /** Ends the lane's worker; the blocks it still held wait for the next one. */
  private endWorker(lane: Lane): void {
    lane.worker?.terminate();
    lane.worker = null;
    lane.ready = false;
    this.clearTimer(lane);
    const held = lane.sent;
    lane.sent = [];
    if (held.length === 0) return;
    for (const job of held) job.state = lane.slow ? "slow" : "fresh";
    if (lane.slow) this.slow.unshift(...held);
    else this.groups.push({ jobs: held, next: 0 });
  }

  /** A worker that failed before it answered anything: one more towards giving up. */
  private workerFailed(lane: Lane): void {
    this.failedWorkers++;
    this.endWorker(lane);
    if (this.failedWorkers < MAX_FAILED_WORKERS) {
      this.kick();
      return;
    }
    // No worker runs here: every block shows as plain text.
    this.endWorker(this.fresh);
    this.endWorker(this.retry);
    for (const owner of [...this.backoffs.keys()]) {
      const backoff = this.backoffs.get(owner)!;
      if (backoff.timer !== null) clearTimeout(backoff.timer);
      this.backoffs.delete(owner);
    }
    this.groups = [];
    this.slow = [];
    this.late = [];
    for (const job of [...this.jobs.values()]) this.finish(job, null, "parsed");
  }

  /** The lane's first block missed its deadline, or its worker failed over it. */
  private missed(lane: Lane): void {
    const job = lane.sent.shift();
    this.endWorker(lane);
    if (job && lane.slow) this.missedTwice(job);
    else if (job) this.missedOnce(job);
    // The next first try should not wait for a worker to start.
    if (!lane.slow) this.startWorker(lane);
    this.kick();
  }

  /** A first try missed: its owners back off, and its look stays unknown. */
  private missedOnce(job: Job): void {
    job.state = "parked";
    for (const owner of job.owners) {
      const had = this.backoffOf(owner, job.text, job.inList, job.defs);
      if (had) {
        // The owner backed off meanwhile (this try was on its way): the job is its newest text.
        this.park(owner, had, job);
        if (isDone(job)) return;
        continue;
      }
      const backoff = this.newBackoff(owner, job, "none");
      if (job.listeners.size > 0) backoff.latest = job;
      this.rest(owner, backoff);
    }
    if (![...this.backoffs.values()].some((b) => b.latest === job)) this.release(job, "slow");
  }

  private newBackoff(owner: string, job: Job, verdict: Backoff["verdict"]): Backoff {
    const backoff: Backoff = {
      inList: job.inList,
      defs: job.defs,
      base: job.text,
      verdict,
      latest: null,
      trying: null,
      due: false,
      timer: null,
      lateTries: 0,
    };
    this.backoffs.set(owner, backoff);
    this.forgetOldBackoffs();
    return backoff;
  }

  private forgetOldBackoffs(): void {
    while (this.backoffs.size > MAX_BACKOFFS) {
      const [oldest] = this.backoffs.keys();
      this.endBackoff(oldest, "slow");
    }
  }

  /** A try with the longer deadline missed: plain text, tried again when its owner's text rests. */
  private missedTwice(job: Job): void {
    this.store(job.key, null, "missed");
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
      if (latest) {
        if (!this.cache.has(latest.key)) this.store(latest.key, null, "inferred", owner);
        latest.listeners.forEach((l) => l());
      } else if (job.listeners.size > 0) {
        backoff.latest = job;
        held = true;
      }
      this.rest(owner, backoff);
    }
    job.listeners.forEach((l) => l());
    if (!held) {
      job.state = "done";
      if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
    }
  }

  private answered(lane: Lane, id: number, parsed: Parsed): void {
    const at = lane.sent.findIndex((j) => j.id === id);
    if (at < 0) return;
    const [job] = lane.sent.splice(at, 1);
    const took = performance.now() - lane.armedAt;
    this.failedWorkers = 0;
    this.finish(job, parsed, "parsed");
    if (lane.slow) this.triedAgain(job, parsed, took);
    else if (parsed === null) {
      // Too deep or too large now, it stays so as the text grows.
      // (A block asked for without an owner has only its own text.)
      for (const owner of job.owners) {
        if (!owner.startsWith("\0") && !this.backoffs.has(owner)) this.newBackoff(owner, job, "size");
      }
    }
    if (lane.sent.length > 0) this.arm(lane);
    else {
      this.clearTimer(lane);
      this.dispatch(lane);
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
        this.rest(owner, backoff);
        backoff.latest = null;
        if (latest) this.finish(latest, null, "inferred", owner);
        continue;
      }
      backoff.verdict = "none";
      if (took < PARSE_DEADLINE_MS / 2) {
        // Quick this time: the miss was a busy moment, and the owner's next texts go first again.
        this.endBackoff(owner, "fresh");
        continue;
      }
      // The owner's newest text now has this look for its last.
      latest?.listeners.forEach((l) => l());
      if (backoff.timer === null) backoff.due = true;
      this.consider(backoff);
    }
  }

  private finish(job: Job, parsed: Parsed, kind: Kept["kind"], owner?: string): void {
    job.state = "done";
    if (this.jobs.get(job.key) === job) this.jobs.delete(job.key);
    this.store(job.key, parsed, kind, owner);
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
