// What the page and the parsing worker say to each other. Both sides import
// this module; the worker imports nothing of the page's parser.
import type { ParsedBlock } from "./markdownTree";

/** One block to parse: `defs` holds the answer's link reference definitions. */
export interface ParseJob {
  id: number;
  text: string;
  inList: boolean;
  defs?: string;
}

/** Blocks sent together; the worker answers each as soon as it is parsed. */
export interface ParseBatch {
  jobs: ParseJob[];
}

/**
 * The worker's answer: a block's tree, null for a block shown as plain text,
 * or that it is ready (with the node count of the sample it warmed up on).
 */
export type ParseAnswer = { id: number; parsed: ParsedBlock | null } | { ready: true; warmed: number };

/**
 * What a new worker parses before it says it is ready, so that its first
 * block is parsed by warm code: the constructs answers use most.
 */
export const WARM_UP_SAMPLE = [
  "## A *short* answer",
  "",
  "Use a **hash map** with `get(key)`, see [the docs](https://example.com/docs) and <https://example.com>.",
  "",
  "- first _point_",
  "- second with `code`",
  "  1. nested **item**",
  "",
  "> a quote",
  "",
  "```ts",
  "const seen = new Map<string, number>();",
  "```",
  "",
].join("\n");
