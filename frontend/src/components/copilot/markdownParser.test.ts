import type { Element, Root, RootContent } from "hast";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ParseThread } from "../../test/parseThread";
import { WAIT_MS } from "../../test/setup";
import { WARM_UP_SAMPLE, type ParseAnswer, type ParseBatch } from "./markdownMessages";
import {
  LATE_TRIES,
  MarkdownParser,
  PARSE_DEADLINE_MS,
  REST_MS,
  RETRY_DEADLINE_MS,
  type BlockRequest,
  type ParseWorker,
} from "./markdownParser";
import { parseMarkdown } from "./markdownTree";

/** Workers in real threads, counted; `making` is told before each is made. */
function threads(making = () => {}) {
  const made: ParseThread[] = [];
  const ended: ParseThread[] = [];
  const parser = new MarkdownParser(() => {
    making();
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

/** How the stand-in workers behave; tests change it as they go. */
interface Behaviour {
  /** Milliseconds of the (fake) clock a block takes; Infinity: it never ends. */
  cost: (text: string) => number;
  /** Blocks whose tree is too large (answered null). */
  tooLarge?: (text: string) => boolean;
  /** A block that makes the worker fail. */
  killer?: string;
}

const TREE = { tree: { type: "root", children: [] } as Root, nodes: 1 };

/**
 * Stand-in workers on the fake clock, ready at once; every block posted to
 * any of them is listed. `factory` may wrap how they are made.
 */
function standIns(how: Behaviour, factory = (make: () => ParseWorker) => make) {
  const posted: { text: string; defs?: string; at: number }[] = [];
  let made = 0;
  const make = () => {
    made++;
    let ended = false;
    const send = (data: ParseAnswer) => ended || w.onmessage?.({ data } as MessageEvent<ParseAnswer>);
    const w: ParseWorker = {
      onmessage: null,
      onerror: null,
      terminate: () => (ended = true),
      postMessage({ jobs }: ParseBatch) {
        let at = 0;
        for (const { id, text, defs } of jobs) {
          posted.push({ text, defs, at: performance.now() });
          if (text === how.killer) {
            setTimeout(() => ended || w.onerror?.(new Event("error")), at + 1);
            return;
          }
          at += how.cost(text);
          if (!Number.isFinite(at)) return;
          setTimeout(() => send({ id, parsed: how.tooLarge?.(text) ? null : TREE }), at);
        }
      },
    };
    setTimeout(() => send({ ready: true, warmed: 1 }), 0);
    return w;
  };
  return { parser: new MarkdownParser(factory(make)), posted, made: () => made };
}

const block = (text: string, owner?: string): BlockRequest => ({ text, inList: false, owner });

/** An owner's growing text, asked for as the page does: each text withdraws the one before. */
function streamer(parser: MarkdownParser, owner: string) {
  let withdraw = () => {};
  return (text: string) => {
    withdraw();
    withdraw = parser.request([block(text, owner)], () => {});
  };
}
const ms = (n: number) => vi.advanceTimersByTimeAsync(n);

describe("MarkdownParser", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("keeps a block that misses its deadline unknown, parses the next in a new worker, then shows it plain", async () => {
    const SLOW = "*_".repeat(8000) + "a" + "_*".repeat(8000);
    // The slow block's look when the worker that missed its deadline is replaced.
    let whenReplaced: unknown = "not replaced";
    const { parser, made, ended } = threads(() => {
      if (made.length === 1) whenReplaced = parser.lookup(SLOW, false);
    });
    parser.request([block(SLOW), block("**next**")], () => {});
    await vi.waitFor(() => expect(parser.lookup("**next**", false)).toBeTruthy(), WAIT_MS);
    expect(whenReplaced).toBeUndefined();
    expect(ended[0]).toBe(made[0]);
    await vi.waitFor(() => expect(parser.lookup(SLOW, false)).toBeNull(), WAIT_MS);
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
    parser.request(
      texts.map((t) => block(t)),
      seen,
    );
    parser.request([block("**new**")], seen);
    await vi.waitFor(() => expect(order).toHaveLength(4), WAIT_MS);
    expect(order).toEqual(["**new**", ...texts]);
  });

  it("parses a block with the answer's link definitions, and keys its look by them", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { parser, posted } = standIns({ cost: () => 2 });
    const defs = "[d]: https://example.com/d";
    parser.request([{ text: "[x][d]", inList: false, defs }, block("[x][d]")], () => {});
    await ms(100);
    expect(posted.map((p) => p.defs)).toEqual([defs, undefined]);
    expect(parser.lookup("[x][d]", false, defs)).toBe(TREE);
    expect(parser.lookup("[x][d]", false, "[d]: https://example.com/other")).toBeUndefined();
    expect(parser.lookup("[x][d]", true, defs)).toBeUndefined();
  });

  it("backs off a block that misses every deadline while it streams, and serves another answer meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { parser, posted, made } = standIns({ cost: (t) => (t.startsWith("*a") ? Infinity : 2) });
    const stream = streamer(parser, "answer-1:0");
    let text = "";
    let plainAt = -1;
    let otherAskedAt = -1;
    let otherTook = -1;
    for (let chunk = 0; chunk < 200; chunk++) {
      text += "*a".repeat(20);
      stream(text);
      if (chunk === 100) {
        parser.request([block("**other** answer", "answer-2:0")], () => {});
        otherAskedAt = performance.now();
      }
      await ms(15);
      const look = parser.lookup(text, false, "", "answer-1:0");
      if (plainAt < 0 && look !== undefined) plainAt = performance.now();
      if (plainAt < 0) expect(look).toBeUndefined();
      else expect(look).toBeNull();
      if (otherTook < 0 && parser.lookup("**other** answer", false))
        otherTook = performance.now() - otherAskedAt;
    }
    const tries = () => posted.filter((p) => p.text.startsWith("*a"));
    // One first try, one longer try once the text had grown; plain only after the longer one ran out.
    expect(tries()).toHaveLength(2);
    expect(plainAt - tries()[1].at).toBeGreaterThanOrEqual(RETRY_DEADLINE_MS);
    expect(otherTook).toBeGreaterThan(0);
    expect(otherTook).toBeLessThan(PARSE_DEADLINE_MS);
    // Once the text rests it is tried again a bounded number of times, and stays plain.
    await ms(60_000);
    expect(tries()).toHaveLength(2 + LATE_TRIES);
    expect(tries().at(-1)!.text).toBe(text);
    expect(parser.lookup(text, false, "", "answer-1:0")).toBeNull();
    const workers = made();
    await ms(60_000);
    expect(made()).toBe(workers);
  });

  it("takes turns between a block that streams and another answer's block, each chunk newer than it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    // Every chunk takes 100 ms, within the deadline, and a new one comes every 15 ms.
    const { parser } = standIns({ cost: (t) => (t.startsWith("*a") ? 100 : 2) });
    const stream = streamer(parser, "answer-1:0");
    let otherTook = -1;
    for (let chunk = 1; chunk <= 100; chunk++) {
      stream("*a".repeat(20 * chunk));
      if (chunk === 10) {
        const askedAt = performance.now();
        parser.request([block("**other** answer", "answer-2:0")], () => {
          if (otherTook < 0) otherTook = performance.now() - askedAt;
        });
      }
      await ms(15);
    }
    expect(otherTook).toBeGreaterThan(0);
    expect(otherTook).toBeLessThanOrEqual(100 + 2);
  });

  it("tries a growing block that missed its deadline again when it has grown by half, or when it rests", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const how: Behaviour = { cost: () => 200 };
    const { parser, posted } = standIns(how);
    const stream = streamer(parser, "o");
    stream("a".repeat(100));
    await ms(PARSE_DEADLINE_MS + 1);
    expect(parser.lookup("a".repeat(100), false)).toBeUndefined();
    for (const n of [120, 140, 149, 150]) {
      stream("a".repeat(n));
      await ms(15);
    }
    expect(posted.map((p) => p.text.length)).toEqual([100, 150]);
    await ms(200);
    expect(parser.lookup("a".repeat(150), false)).toBeTruthy();
    // Still slow: its next text waits until it rests.
    stream("a".repeat(160));
    await ms(300);
    expect(posted).toHaveLength(2);
    await ms(300);
    expect(posted.map((p) => p.text.length)).toEqual([100, 150, 160]);
  });

  it("gives a block whose try is quick again its first tries back", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const how: Behaviour = { cost: () => 200 };
    const { parser, posted } = standIns(how);
    const stream = streamer(parser, "o");
    stream("**a**");
    await ms(PARSE_DEADLINE_MS + 1);
    how.cost = () => 2;
    await ms(REST_MS + 10);
    expect(parser.lookup("**a**", false)).toBe(TREE);
    // Each new text goes at once again, with no back-off.
    for (const text of ["**a** b", "**a** bc"]) {
      stream(text);
      await ms(5);
      expect(parser.lookup(text, false)).toBe(TREE);
    }
    expect(posted).toHaveLength(4);
  });

  it.each([
    ["it missed both deadlines", { cost: (t: string) => (t === "I" ? Infinity : 2) }],
    ["its tree is too large", { cost: () => 2, tooLarge: (t: string) => t === "I" }],
  ])("turns plain only the same owner's growing text when %s", async (_, how: Behaviour) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { parser, posted } = standIns(how);
    const stream = streamer(parser, "answer-1:0");
    stream("I");
    await ms(10_000);
    expect(parser.lookup("I", false, "", "answer-1:0")).toBeNull();
    const later = "I would use a **hash map** here.";
    const asked = posted.length;
    stream(later);
    expect(parser.lookup(later, false, "", "answer-1:0")).toBeNull();
    await ms(100);
    expect(posted).toHaveLength(asked);
    // Another answer's block with the very same text is parsed, and so is one without an owner.
    for (const owner of ["answer-2:0", undefined]) {
      parser.request([block(later, owner)], () => {});
      await ms(100);
      expect(parser.lookup(later, false)).toBe(TREE);
      parser.request([block("I would", owner)], () => {});
      await ms(100);
      expect(parser.lookup("I would", false)).toBe(TREE);
    }
  });

  it("tries a block plain after missed deadlines again once the machine is no longer busy", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const how: Behaviour = { cost: () => Infinity };
    const { parser } = standIns(how);
    const changed = vi.fn();
    parser.request([block("**busy** moment", "o")], changed);
    await ms(PARSE_DEADLINE_MS + 1_000 + RETRY_DEADLINE_MS);
    expect(parser.lookup("**busy** moment", false, "", "o")).toBeNull();
    how.cost = () => 2;
    await ms(10_000);
    expect(parser.lookup("**busy** moment", false, "", "o")).toBe(TREE);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("ends a block that makes a ready worker fail in plain text after its tries, and parses on", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { parser, posted, made } = standIns({ cost: () => 2, killer: "boom" });
    parser.request([block("**fine**"), block("boom"), block("_also fine_")], () => {});
    await ms(60_000);
    expect(parser.lookup("**fine**", false)).toBe(TREE);
    expect(parser.lookup("_also fine_", false)).toBe(TREE);
    expect(parser.lookup("boom", false)).toBeNull();
    expect(posted.filter((p) => p.text === "boom")).toHaveLength(2 + LATE_TRIES);
    const workers = made();
    await ms(60_000);
    expect(made()).toBe(workers);
    parser.request([block("**after**")], () => {});
    await ms(100);
    expect(parser.lookup("**after**", false)).toBe(TREE);
  });

  it("tries a block again that is asked for again after its try came due while nobody asked", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { parser } = standIns({ cost: () => 200 });
    const withdraw = parser.request([block("**x**", "o")], () => {});
    await ms(PARSE_DEADLINE_MS + 1);
    withdraw();
    await ms(REST_MS + 10);
    expect(parser.lookup("**x**", false)).toBeUndefined();
    parser.request([block("**x**", "o")], () => {});
    await ms(RETRY_DEADLINE_MS);
    expect(parser.lookup("**x**", false)).toBe(TREE);
  });

  it("leaves no block asked for without a look, and turns plain only failed texts and their owner's growth", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    for (let seed = 1; seed <= 200; seed++) {
      let state = seed;
      const random = () => (state = (state * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
      const costs = new Map<string, number>();
      const cost = (t: string) => {
        if (!costs.has(t)) costs.set(t, [2, 2, 2, 100, 200, 1_200, Infinity][Math.floor(random() * 7)]);
        return costs.get(t)!;
      };
      // Texts with a Z are too large; with a K they make the worker fail.
      const failed = (t: string) => /[ZK]/.test(t) || (costs.get(t) ?? 0) > RETRY_DEADLINE_MS;
      const { parser, made } = standIns(
        { cost, tooLarge: (t) => t.includes("Z"), killer: "K" },
        (make) => () => {
          const w = make();
          const post = w.postMessage.bind(w);
          w.postMessage = (batch) =>
            post({ jobs: batch.jobs.map((j) => (j.text.includes("K") ? { ...j, text: "K" } : j)) });
          return w;
        },
      );
      const owners = ["a", "b", "c"];
      const asked = new Map<string, { text: string; withdraw: () => void; others: string[] }>();
      const history = new Map<string, string[]>();
      for (let step = 0; step < 150; step++) {
        const owner = owners[Math.floor(random() * owners.length)];
        let text = asked.get(owner)?.text ?? "";
        const r = random();
        text =
          r < 0.8
            ? text + "abcdefgKZ "[Math.floor(random() * 10)]
            : r < 0.9
              ? text.slice(0, text.length >> 1)
              : "x";
        // Now and then the same few blocks without an owner besides.
        const others = random() < 0.3 ? [`p${step % 7}`, `q${step % 5}`] : [];
        asked.get(owner)?.withdraw();
        const withdraw = parser.request([...others.map((t) => block(t)), block(text, owner)], () => {});
        asked.set(owner, { text, withdraw, others });
        history.set(owner, [...(history.get(owner) ?? []), text]);
        await ms(Math.floor(random() * 40));
      }
      await ms(120_000);
      for (const [owner, { text, others }] of asked) {
        for (const t of others) expect(parser.lookup(t, false), `seed ${seed}`).not.toBeUndefined();
        const look = parser.lookup(text, false, "", owner);
        expect(look, `seed ${seed}`).not.toBeUndefined();
        if (look === null) {
          expect(
            history.get(owner)!.some((h) => text.startsWith(h) && failed(h)),
            `seed ${seed}`,
          ).toBe(true);
        }
      }
      const workers = made();
      await ms(120_000);
      expect(made(), `seed ${seed}`).toBe(workers);
    }
  });

  it.each([
    ["fails to load", (w: ParseWorker) => setTimeout(() => w.onerror?.(new Event("error")), 0)],
    ["never says it is ready", () => {}],
    [
      "cannot be made",
      () => {
        throw new Error("no workers here");
      },
    ],
  ])("shows every block as plain text where a worker %s", async (_, start: (w: ParseWorker) => void) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    let made = 0;
    const parser = new MarkdownParser(() => {
      made++;
      const w: ParseWorker = { postMessage() {}, terminate() {}, onmessage: null, onerror: null };
      start(w);
      return w;
    });
    const changed = vi.fn();
    parser.request([block("**a**"), block("b")], changed);
    await ms(60_000);
    expect(parser.lookup("**a**", false)).toBeNull();
    expect(parser.lookup("b", false)).toBeNull();
    expect(changed).toHaveBeenCalled();
    expect(made).toBe(3);
    parser.request([block("c")], () => {});
    expect(parser.lookup("c", false)).toBeNull();
    await ms(60_000);
    expect(made).toBe(3);
  });

  it("goes on with the next worker when one cannot be made", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    let calls = 0;
    const { parser, made } = standIns({ cost: () => 2 }, (make) => () => {
      if (calls++ === 0) throw new Error("not this time");
      return make();
    });
    parser.request([block("**a**")], () => {});
    await ms(100);
    expect(parser.lookup("**a**", false)).toBe(TREE);
    expect([calls, made()]).toEqual([2, 1]);
  });

  it("warms a new worker up on a sample of lists, emphasis, code and links before it says it is ready", async () => {
    const tags = new Set<string>();
    const walk = (n: Root | RootContent) => {
      if (n.type === "element") tags.add((n as Element).tagName);
      if ("children" in n) n.children.forEach(walk);
    };
    const sample = parseMarkdown(WARM_UP_SAMPLE, false)!;
    walk(sample.tree);
    expect([...tags]).toEqual(expect.arrayContaining(["ul", "ol", "li", "em", "strong", "code", "pre", "a"]));
    const thread = new ParseThread();
    const first = await new Promise<ParseAnswer>((resolve) => (thread.onmessage = (e) => resolve(e.data)));
    thread.terminate();
    expect(first).toEqual({ ready: true, warmed: sample.nodes });
  });
});
