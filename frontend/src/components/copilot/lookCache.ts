// The looks of parsed blocks, kept by their text for as long as room
// allows, so a block is parsed once however often it is shown. A look here
// is a fact of the text: its tree, or null when the tree is too deep or too
// large to show (the same text always parses the same). Texts that missed
// their deadlines are kept apart, with the owners that asked for them: that
// is no fact of the text, and another answer's block with the same text is
// parsed for that answer.
import type { ParsedBlock } from "./markdownTree";

/** A block's look: its tree, or null for plain text. */
export type Parsed = ParsedBlock | null;

/** Text whose trees are kept. */
const CACHE_CHARS = 2_000_000;

/** What a look is kept by: the text, whether it is a group of a list's items, and the definitions it was parsed with. */
export const keyOf = (text: string, inList: boolean, defs: string) =>
  (inList ? "l" : "b") + defs.length + ":" + defs + text;

/** Looks by key, the least recently used going first once they hold more than `limit` characters. */
export class LookCache {
  private readonly looks = new Map<string, Parsed>();
  private chars = 0;

  constructor(private readonly limit = CACHE_CHARS) {}

  /** The look kept for `key`, now the most recently used; undefined when none is. */
  get(key: string): Parsed | undefined {
    const look = this.looks.get(key);
    if (look === undefined) return undefined;
    this.looks.delete(key);
    this.looks.set(key, look);
    return look;
  }

  has(key: string): boolean {
    return this.looks.has(key);
  }

  set(key: string, look: Parsed): void {
    this.delete(key);
    this.looks.set(key, look);
    this.chars += key.length;
    for (const [k] of this.looks) {
      if (this.chars <= this.limit || k === key) break;
      this.delete(k);
    }
  }

  private delete(key: string): void {
    if (this.looks.delete(key)) this.chars -= key.length;
  }
}

/** Texts that missed their deadlines most lately. */
const MISSED_TEXTS = 256;

/** Texts that missed their deadlines, each with the owners that asked for it then. */
export class MissedTexts {
  private readonly owners = new Map<string, Set<string>>();

  add(key: string, owners: Iterable<string>): void {
    const had = this.owners.get(key);
    this.owners.delete(key);
    this.owners.set(key, new Set([...(had ?? []), ...owners]));
    while (this.owners.size > MISSED_TEXTS) {
      const [oldest] = this.owners.keys();
      this.owners.delete(oldest);
    }
  }

  has(key: string, owner: string): boolean {
    return this.owners.get(key)?.has(owner) ?? false;
  }
}
