// What an answer is parsed in: its blocks, and the item groups of long lists,
// each with where it stands in the answer's text.
import { graphemeCut } from "./graphemes";
import { definitionRegionsOf, definitionsFor, splitBlocks, splitList } from "./markdownBlocks";

/** Characters of an answer parsed as Markdown; the rest shows as plain text. */
export const PLAIN_TEXT_LIMIT = 32_000;

/** The long list that a group of items belongs to. */
export interface ListOf {
  /** Where the block holding the list starts. */
  at: number;
  ordered: boolean;
  /** The first item's number, for an ordered list. */
  start: number;
}

/** What is parsed as one piece: a block, or a group of a long list's items. */
export interface Unit {
  text: string;
  /** Where the unit starts and ends in the answer's text. */
  start: number;
  end: number;
  list: ListOf | null;
  /** The answer's link reference definitions that the unit may use (those of the labels it holds). */
  defs: string;
}

/**
 * The units of the text's first PLAIN_TEXT_LIMIT characters: its blocks, a
 * block that ends in a long list cut into its head and groups of items. Of a
 * longer text, the unit that the limit cuts is left out.
 */
export function unitsOf(text: string): Unit[] {
  const head = text.length > PLAIN_TEXT_LIMIT ? text.slice(0, graphemeCut(text, PLAIN_TEXT_LIMIT)) : text;
  // Definitions count only where the parser reads.
  const regions = definitionRegionsOf(head);
  const units: Unit[] = [];
  const add = (t: string, start: number, list: ListOf | null) => {
    if (t)
      units.push({
        text: t,
        start,
        end: start + t.length,
        list,
        defs: definitionsFor(regions, t),
      });
  };
  let at = 0;
  for (const block of splitBlocks(head)) {
    const split = splitList(block);
    if (!split) add(block, at, null);
    else {
      const list = { at, ordered: split.ordered, start: split.start };
      let s = at;
      if (split.head) add(split.head, s, null);
      s += split.head.length;
      for (const group of split.groups) {
        add(group, s, list);
        s += group.length;
      }
    }
    at += block.length;
  }
  if (head !== text) units.pop();
  return units;
}
