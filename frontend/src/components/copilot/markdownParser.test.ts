import { describe, expect, it, vi } from "vitest";
import { ParseThread } from "../../test/parseThread";
import { WAIT_MS } from "../../test/setup";
import { MarkdownParser, PARSE_DEADLINE_MS, type ParseWorker } from "./markdownParser";

/** Workers in real threads, counted. */
function threads() {
  const made: ParseThread[] = [];
  const ended: ParseThread[] = [];
  const parser = new MarkdownParser(() => {
    const t = new ParseThread();
    const terminate = t.terminate.bind(t);
    t.terminate = () => {
      ended.push(t);
      terminate();
    };
    made.push(t);
    return t;
  });
  return { parser, made, ended };
}

const SLOW = "*_".repeat(8000) + "a" + "_*".repeat(8000);
const block = (text: string) => ({ text, inList: false });

describe("MarkdownParser", () => {
  it("shows a block that misses its deadline as plain text and parses the next in a new worker", async () => {
    const { parser, made, ended } = threads();
    const changed = vi.fn();
    const t0 = performance.now();
    parser.request([block(SLOW), block("**next**")], changed);
    await vi.waitFor(() => expect(parser.lookup("**next**", false)).toBeTruthy(), WAIT_MS);
    expect(parser.lookup(SLOW, false)).toBeNull();
    expect(performance.now() - t0).toBeGreaterThanOrEqual(PARSE_DEADLINE_MS);
    expect(ended).toEqual([made[0]]);
    expect(made).toHaveLength(2);
    // Its second try ends the same way; a text that only extends it is not tried again.
    await vi.waitFor(() => expect(ended).toHaveLength(2), WAIT_MS);
    expect(parser.lookup(SLOW, false)).toBeNull();
    parser.request([block(SLOW + " more")], changed);
    expect(parser.lookup(SLOW + " more", false)).toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(made).toHaveLength(2);
  });

  it("parses blocks asked for last first", async () => {
    const { parser } = threads();
    const order: string[] = [];
    const texts = ["old 1", "old 2", "old 3"];
    const seen = () => {
      for (const t of [...texts, "**new**"]) {
        if (parser.lookup(t, false) !== undefined && !order.includes(t)) order.push(t);
      }
    };
    parser.request(texts.map(block), seen);
    parser.request([block("**new**")], seen);
    await vi.waitFor(() => expect(order).toHaveLength(4), WAIT_MS);
    expect(order).toEqual(["**new**", ...texts]);
  });

  it("shows every block as plain text where no worker can run", async () => {
    let made = 0;
    const parser = new MarkdownParser(() => {
      made++;
      const w: ParseWorker = { postMessage() {}, terminate() {}, onmessage: null, onerror: null };
      setTimeout(() => w.onerror?.(new Event("error")), 0);
      return w;
    });
    parser.request([block("**a**"), block("b")], () => {});
    await vi.waitFor(() => expect(parser.lookup("b", false)).toBeNull(), WAIT_MS);
    expect(parser.lookup("**a**", false)).toBeNull();
    parser.request([block("c")], () => {});
    expect(parser.lookup("c", false)).toBeNull();
    expect(made).toBe(3);
  });
});
