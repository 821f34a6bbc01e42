// The back-off of one owner (one block position of one answer, whose text
// grows while the answer streams) whose block missed its deadline, and the
// owner's verdict. A missed deadline alone is no verdict: the owner's texts
// are tried again, with a longer deadline, once the text rests or has grown
// by a good share. An owner whose try with the longer deadline missed too
// has the verdict "deadline": its growing text shows plain until the text
// rests and a late try is made. An owner whose text parsed too deep or too
// large has the verdict "size": its growing text stays plain. A verdict
// belongs to its owner: the same text asked for by another answer is parsed
// for that answer.

/** How long an owner's text must rest before a block that missed its deadline is tried again. */
export const REST_MS = 400;
/** How much a block that missed its deadline must grow before it is tried again while it grows. */
export const GROWTH = 1.5;
/** How long a text that missed the longer deadline rests before it is tried again. */
export const LATE_TRY_MS = 2_000;
/** Tries of a resting text after it missed the longer deadline, each after twice the wait of the one before. */
export const LATE_TRIES = 1;
/** Owners whose back-off is remembered. */
const MAX_BACKOFFS = 256;

/** none: it is tried again later; deadline: it missed the longer deadline too; size: its tree is too large or deep. */
export type Verdict = "none" | "deadline" | "size";

/** An owner whose block missed its deadline (or got a verdict). */
export interface Backoff<J> {
  owner: string;
  inList: boolean;
  defs: string;
  /** The text last tried; the texts that extend it are this owner's growing text. */
  base: string;
  verdict: Verdict;
  /** The newest text asked for, not tried yet. */
  latest: J | null;
  trying: J | null;
  /** The text has rested (or a verdict's wait is over): its latest text may be tried. */
  due: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  lateTries: number;
}

/** Whether `text` is the growing text of the owner that `backoff` holds. */
export const covers = <J>(backoff: Backoff<J>, text: string, inList: boolean, defs: string) =>
  backoff.inList === inList && backoff.defs === defs && text.startsWith(backoff.base);

/** The back-offs of the latest MAX_BACKOFFS owners. */
export class Backoffs<J> {
  private readonly byOwner = new Map<string, Backoff<J>>();

  /** `ended` is told of a back-off forgotten to make room. */
  constructor(private readonly ended: (backoff: Backoff<J>) => void) {}

  get(owner: string): Backoff<J> | undefined {
    return this.byOwner.get(owner);
  }

  /** The owner's back-off, now the most recently used. */
  touch(owner: string): Backoff<J> | undefined {
    const backoff = this.byOwner.get(owner);
    if (backoff) {
      this.byOwner.delete(owner);
      this.byOwner.set(owner, backoff);
    }
    return backoff;
  }

  values(): IterableIterator<Backoff<J>> {
    return this.byOwner.values();
  }

  /** A new back-off for `owner`, from `text` on. */
  create(owner: string, text: string, inList: boolean, defs: string, verdict: Verdict): Backoff<J> {
    const backoff: Backoff<J> = {
      owner,
      inList,
      defs,
      base: text,
      verdict,
      latest: null,
      trying: null,
      due: false,
      timer: null,
      lateTries: 0,
    };
    this.byOwner.set(owner, backoff);
    while (this.byOwner.size > MAX_BACKOFFS) {
      const [oldest] = this.byOwner.values();
      this.remove(oldest);
      this.ended(oldest);
    }
    return backoff;
  }

  /** Forgets the back-off and its wait. */
  remove(backoff: Backoff<J>): void {
    if (this.byOwner.get(backoff.owner) === backoff) this.byOwner.delete(backoff.owner);
    if (backoff.timer !== null) clearTimeout(backoff.timer);
    backoff.timer = null;
  }

  clear(): void {
    for (const backoff of [...this.byOwner.values()]) this.remove(backoff);
  }

  /**
   * Starts (again) the wait after which the owner's latest text is due for a
   * try: REST_MS, or after a missed longer deadline LATE_TRY_MS doubled for
   * each late try made; none after a size verdict or the last late try.
   */
  rest(backoff: Backoff<J>, due: () => void): void {
    if (backoff.timer !== null) clearTimeout(backoff.timer);
    backoff.timer = null;
    if (backoff.verdict === "size" || backoff.lateTries >= LATE_TRIES) return;
    const wait = backoff.verdict === "deadline" ? LATE_TRY_MS * 2 ** backoff.lateTries : REST_MS;
    backoff.timer = setTimeout(() => {
      backoff.timer = null;
      if (this.byOwner.get(backoff.owner) !== backoff) return;
      backoff.due = true;
      due();
    }, wait);
  }
}
