// Whose block the workers take next. First tries go newest group first, so
// a new answer never waits behind an old one, and the owners served by the
// last batch wait their turn while another group has a block, so a block
// growing chunk by chunk (every chunk newer than the rest) takes turns with
// the others. Tries with the longer deadline go oldest first, a block's
// first such try before the later tries of blocks that already missed it.

/** What the queues need of a job: the owners that asked for it. */
export interface TurnJob {
  owners: Set<string>;
  text: string;
}

/** Blocks asked for together, parsed in their order. */
interface Group<J> {
  jobs: J[];
  next: number;
}

/**
 * Whether a queued job is to be parsed now; it may retire or park the job
 * instead (then answering false), and the queue skips it.
 */
export type Usable<J> = (job: J) => boolean;

/** Blocks waiting for their first try. */
export class FirstTries<J extends TurnJob> {
  private groups: Group<J>[] = [];
  /** The owners of the blocks of the last batch. */
  private served = new Set<string>();

  constructor(private readonly usable: Usable<J>) {}

  add(jobs: J[]): void {
    if (jobs.length > 0) this.groups.push({ jobs, next: 0 });
  }

  /** Whether a block waits. */
  get waiting(): boolean {
    return this.nextGroup() !== null;
  }

  /** The next batch: the chosen group's blocks in order, while it stays the one to go next, within the limits. */
  take(maxBlocks: number, maxChars: number): J[] {
    const batch: J[] = [];
    let chars = 0;
    let group = this.nextGroup();
    while (group && batch.length < maxBlocks) {
      const job = group.jobs[group.next];
      if (batch.length > 0 && chars + job.text.length > maxChars) break;
      chars += job.text.length;
      batch.push(job);
      group.next++;
      const following = this.nextGroup();
      if (following !== group) break;
      group = following;
    }
    if (batch.length > 0) this.served = new Set(batch.flatMap((j) => [...j.owners]));
    return batch;
  }

  clear(): void {
    this.groups = [];
  }

  /** The newest group whose next block belongs to none of the owners served last; else the newest. */
  private nextGroup(): Group<J> | null {
    let newest: Group<J> | null = null;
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

  /** The group's next block to parse, skipping those that are not usable. */
  private headOf(group: Group<J>): J | null {
    for (; group.next < group.jobs.length; group.next++) {
      const job = group.jobs[group.next];
      if (this.usable(job)) return job;
    }
    return null;
  }
}

/** Blocks waiting for a try with the longer deadline: first tries of it, then later ones. */
export class Retries<J> {
  private first: J[] = [];
  private later: J[] = [];

  constructor(private readonly usable: Usable<J>) {}

  /** Queues a block; `later` for one that missed the longer deadline before. */
  add(job: J, later: boolean): void {
    (later ? this.later : this.first).push(job);
  }

  /** Puts blocks back at the front, where an ended worker took them from. */
  putBack(jobs: J[]): void {
    this.first.unshift(...jobs);
  }

  get waiting(): boolean {
    return this.queue() !== null;
  }

  take(): J | undefined {
    return this.queue()?.shift();
  }

  clear(): void {
    this.first = [];
    this.later = [];
  }

  private queue(): J[] | null {
    for (const queue of [this.first, this.later]) {
      while (queue.length > 0) {
        if (this.usable(queue[0])) return queue;
        queue.shift();
      }
    }
    return null;
  }
}
