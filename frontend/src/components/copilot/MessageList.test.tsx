import { StrictMode } from "react";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HINT_CONNECTING, HINT_IDLE, type Message } from "../../session/copilotSession";
import { ParseThread } from "../../test/parseThread";
import { answerText, PATHOLOGICAL_ANSWERS } from "../../test/pathologicalAnswers";
import { REALISTIC_ANSWERS } from "../../test/realisticAnswers";
import { CUT_NOTE, DISPLAY_LIMIT, MAX_COMBINING_MARKS } from "./displayText";
import { FRAME_NODE_BUDGET, Markdown, NEW_TEXT_WAIT_MS } from "./Markdown";
import { LIST_GROUP_CHARS } from "./markdownBlocks";
import { PLAIN_TEXT_LIMIT } from "./markdownUnits";
import { MAX_PIECE_CHARS } from "./plainPieces";
import {
  LATE_TRY_MS,
  PARSE_DEADLINE_MS,
  REST_MS,
  RETRY_DEADLINE_MS,
  setParseWorkerFactory,
  type ParseWorker,
} from "./markdownParser";
import { parseMarkdown } from "./markdownTree";
import { MessageList } from "./MessageList";

afterEach(cleanup);

const message = (id: number, role: "q" | "a", text: string): Message => ({
  id,
  role,
  text,
  ts: 0,
  streaming: false,
});

function list(messages: Message[], partial = "") {
  return render(<MessageList messages={messages} partial={partial} hint="" conversation={0} />);
}

const bodies = (c: HTMLElement) => Array.from(c.querySelectorAll(".copilot-msg-body"), (b) => b.textContent);

/** The elements' tags in order and the text without white space, leaving out the overlay's own elements. */
function shape(root: Element): string {
  const tags = Array.from(root.querySelectorAll("*"))
    .filter((e) => !Array.from(e.classList).some((c) => c.startsWith("copilot-")))
    .map((e) => e.tagName.toLowerCase());
  return `${tags.join(" ")}|${root.textContent!.replace(/\s/g, "")}`;
}

describe("Markdown answers", () => {
  it("shows every realistic answer as the renderer does", async () => {
    const { container } = list(REALISTIC_ANSWERS.map((a, i) => message(i + 1, "a", a.text)));
    const want = REALISTIC_ANSWERS.map((a) => {
      const t = document.createElement("template");
      t.innerHTML = a.html;
      const div = document.createElement("div");
      div.append(t.content);
      return shape(div);
    });
    await waitFor(() =>
      expect(Array.from(container.querySelectorAll(".copilot-msg-body"), shape)).toEqual(want),
    );
  });

  it.each(PATHOLOGICAL_ANSWERS.map((a) => [a.name, answerText(a)]))(
    "shows %s, and the next answer as Markdown",
    async (_, text) => {
      const { container } = list([message(1, "a", text), message(2, "a", "**Next** answer\n\n- one\n- two")]);
      expect(container.querySelector(".copilot-msg-body")!.textContent!.length).toBeGreaterThan(0);
      await waitFor(() => expect(container.querySelector(".is-last strong")?.textContent).toBe("Next"));
    },
    60_000,
  );

  it("shows a block whose parse misses the deadline as it came, and the blocks around it as Markdown", async () => {
    const slow = "*_".repeat(6000) + "a" + "_*".repeat(6000);
    const { container } = render(<Markdown text={`**before**\n\n${slow}\n\n_after_`} />);
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("after"));
    expect(container.querySelector("strong")?.textContent).toBe("before");
    expect(container.querySelector(".copilot-plain-block")?.textContent).toBe(`${slow}\n\n`);
  });

  it("shows an answer of 10,000 blocks at once as plain text, then as Markdown a frame's budget at a time", async () => {
    // Frames are run by hand, one at a time, so that a slow machine cannot fold two into one.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    try {
      const text = "a\n\n".repeat(10_000);
      const { container } = render(<Markdown text={text} />);
      const shown = () => container.textContent!.replace(/\s/g, "");
      expect(shown()).toBe("a".repeat(10_000));
      // A block "a" makes a paragraph and its text, and costs its own components.
      const perFrame = Math.floor(FRAME_NODE_BUDGET / 7);
      let before = 0;
      while (before < 10_000) {
        await waitFor(() => expect(frames.length).toBeGreaterThan(0));
        const frame = frames.splice(0);
        act(() => frame.forEach((cb) => cb(performance.now())));
        const now = container.querySelectorAll("p").length;
        expect(now - before).toBeLessThanOrEqual(perFrame);
        expect(shown()).toBe("a".repeat(10_000));
        before = now;
      }
    } finally {
      vi.restoreAllMocks();
    }
  }, 120_000);

  it("keeps a streaming block's look while its new text is parsed, the new text waiting for its tree", async () => {
    const { container, rerender } = render(<Markdown text={"**a** b\n\n- **x** one"} />);
    await waitFor(() => expect(container.querySelectorAll("strong")).toHaveLength(2));
    rerender(<Markdown text={"**a** b\n\n- **x** one and **y**"} />);
    expect(container.querySelectorAll("strong")).toHaveLength(2);
    // Nobody has seen the new text yet: it waits for its tree rather than show raw.
    expect(container.textContent).not.toContain("and");
    expect(container.querySelector(".copilot-plain-block")).toBeNull();
    await waitFor(() => expect(container.querySelectorAll("strong")).toHaveLength(3));
    expect(container.textContent).not.toContain("**");
  });

  it("shows images as their description and loads nothing", async () => {
    const text = [
      "Inline ![a chart](http://127.0.0.1:9/inline.gif) here.",
      "",
      "Reference ![a diagram][d] there, and ![](http://127.0.0.1:9/bare.gif) none.",
      "",
      "[d]: http://127.0.0.1:9/ref.gif",
    ].join("\n");
    const { container } = render(<Markdown text={text} />);
    await waitFor(() => expect(container.querySelectorAll(".copilot-img-alt")).toHaveLength(2));
    expect(container.querySelector("img")).toBeNull();
    expect(container.innerHTML).not.toContain("127.0.0.1:9");
    expect(Array.from(container.querySelectorAll(".copilot-img-alt"), (e) => e.textContent)).toEqual([
      "a chart",
      "a diagram",
    ]);
  });
});

type Batch = Parameters<ParseWorker["postMessage"]>[0];

/** A stand-in worker that parses with the worker's own code, but only when the test lets it. */
class HeldWorker implements ParseWorker {
  /** Every worker answers each block as soon as it is posted. */
  static atOnce = false;
  onmessage: ParseWorker["onmessage"] = null;
  onerror: ParseWorker["onerror"] = null;
  private jobs: (Batch["jobs"][number] & { defs?: string })[] = [];

  constructor() {
    queueMicrotask(() => this.onmessage?.({ data: { ready: true } } as MessageEvent));
  }

  postMessage(batch: Batch): void {
    this.jobs.push(...batch.jobs);
    if (HeldWorker.atOnce) queueMicrotask(() => this.answer());
  }

  terminate(): void {
    this.jobs = [];
  }

  /** Parses the blocks sent so far (those sent meanwhile wait for the next call), or only those `only` picks. */
  answer(only: (text: string) => boolean = () => true): void {
    const picked = this.jobs.filter((j) => only(j.text));
    this.jobs = this.jobs.filter((j) => !only(j.text));
    for (const job of picked) {
      const text = job.defs ? `${job.text}\n\n${job.defs}` : job.text;
      this.onmessage?.({ data: { id: job.id, parsed: parseMarkdown(text, job.inList) } } as MessageEvent);
    }
  }
}

/** The elements that formatting makes. */
const FORMATTED = "strong, em, code, a, li, h1, h2, h3, h4, h5, h6";

/** An answer to stream, from `from` on; `final`: the final text that replaces it once all of it is shown. */
type Streamed = { name: string; text: string; from?: number; final?: string };

/**
 * Streams each text into a Markdown view in chunks, the stand-in worker
 * answering after every `hold`-th chunk (its parse outlasting the chunks
 * between), frames run by hand; `see` looks at the page after every step.
 * With `msPerChunk` the clock is the test's, and moves that much after each
 * chunk; else timers never run.
 */
async function stream(
  texts: Streamed[],
  chunk: number,
  hold: number,
  see: (name: string, page: HTMLElement, at: string) => void,
  msPerChunk?: number,
) {
  const workers: HeldWorker[] = [];
  setParseWorkerFactory(() => {
    const w = new HeldWorker();
    workers.push(w);
    return w;
  });
  // Deadlines never pass (or pass as the test's clock says): when the worker answers is up to the test.
  vi.useFakeTimers({
    toFake: msPerChunk ? ["setTimeout", "clearTimeout", "performance"] : ["setTimeout", "clearTimeout"],
  });
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  try {
    for (const { name, text, from = 0, final } of texts) {
      const { container, rerender, unmount } = render(<Markdown text="" />);
      const look = (at: string) => see(name, container, at);
      const settle = async () => {
        for (let round = 0; round < 20; round++) {
          await act(async () => {
            for (let i = 0; i < 5; i++) await Promise.resolve();
          });
          if (frames.length === 0) break;
          const frame = frames.splice(0);
          act(() => frame.forEach((cb) => cb(performance.now())));
        }
      };
      const ends: number[] = [];
      for (let end = from || chunk; end < text.length; end += chunk) ends.push(end);
      ends.push(text.length);
      for (const [k, end] of ends.entries()) {
        act(() => rerender(<Markdown text={text.slice(0, end)} />));
        look(`chunk to ${end}`);
        if (msPerChunk) await act(() => vi.advanceTimersByTimeAsync(msPerChunk));
        await settle();
        look(`chunk to ${end}, settled`);
        if (k % hold === hold - 1 || end === text.length) {
          act(() => workers.at(-1)?.answer());
          look(`answers for ${end}`);
          await settle();
          look(`answers for ${end}, settled`);
        }
      }
      // Everything answered: the whole text's look.
      for (let i = 0; i < 5; i++) {
        act(() => workers.at(-1)?.answer());
        await settle();
      }
      look("at the end");
      if (final !== undefined) {
        act(() => rerender(<Markdown text={final} />));
        look("final text");
        await settle();
        look("final text, settled");
        for (let i = 0; i < 5; i++) {
          act(() => workers.at(-1)?.answer());
          look(`final text, answers ${i}`);
          await settle();
          look(`final text, answers ${i}, settled`);
        }
      }
      unmount();
    }
  } finally {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setParseWorkerFactory(() => new ParseThread());
  }
}

/** Every drop in the number of formatted elements from one look at the page to the next, as `stream` runs. */
async function drops(texts: Streamed[], chunk: number, hold: number) {
  const found: string[] = [];
  const before = new Map<string, number>();
  await stream(texts, chunk, hold, (name, page, at) => {
    const now = page.querySelectorAll(FORMATTED).length;
    const was = before.get(name) ?? 0;
    if (now < was) found.push(`${name}, ${at}: ${was} -> ${now}`);
    before.set(name, now);
  });
  return found;
}

describe("What an answer has shown formatted", () => {
  const answers = REALISTIC_ANSWERS.map(({ name, text }) => ({ name, text }));

  it.each([
    ["each chunk is parsed before the next", 1],
    ["parses outlast three chunks", 4],
  ])(
    "stays formatted while the realistic answers stream in 40-character chunks: %s",
    async (_, hold) => {
      expect(await drops(answers, 40, hold)).toEqual([]);
    },
    120_000,
  );

  it("stays formatted when a link reference definition arrives at the end", async () => {
    const definition = "\n\n[guide]: https://example.com/guide\n";
    const texts = answers.map(({ name, text }) => ({ name, text: text + definition, from: text.length }));
    expect(await drops(texts, 40, 1)).toEqual([]);
  }, 120_000);

  it("keeps a block that turned plain for good plain while it grows, no earlier look coming back", async () => {
    // Too many elements to make once past about 2,500 breaks: plain from then
    // on, a few chunks later at most, also while the parses lag behind.
    const text = "Intro.\n\n" + "---\n".repeat(5_000);
    for (const hold of [1, 4]) {
      const late: string[] = [];
      let plain = false;
      await stream([{ name: "breaks", text }], 400, hold, (_, page, at) => {
        const breaks = page.querySelectorAll("hr").length;
        const end = Number(/\d+/.exec(at)?.[0] ?? text.length);
        if ((plain || end > 14_000) && breaks > 0) late.push(`${at}: ${breaks}`);
        plain ||= breaks === 0 && page.querySelector("p") !== null;
      });
      expect(plain).toBe(true);
      expect(late).toEqual([]);
    }
  }, 120_000);

  it("stays formatted while an answer grows past the part parsed, the rest shown plain", async () => {
    let text = "**Long answer** with a [guide](https://example.com/guide)\n\n";
    for (let i = 1; text.length < PLAIN_TEXT_LIMIT * 1.5; i++) text += `- **Point ${i}**: one \`step\`.\n`;
    expect(await drops([{ name: "long answer", text }], 1_000, 1)).toEqual([]);
    // Arriving whole: the items within the limit formatted (but the group that
    // the limit cuts), the rest as it came.
    const { container } = render(<Markdown text={text} />);
    const items = text.slice(0, PLAIN_TEXT_LIMIT).split("\n- ").length - 1;
    await waitFor(() => expect(container.querySelectorAll("li").length).toBeGreaterThan(items - 60));
    expect(container.querySelectorAll("li").length).toBeLessThanOrEqual(items);
    expect(container.lastElementChild?.textContent?.endsWith("`step`.\n")).toBe(true);
  }, 120_000);
});

describe("Laid-out text", () => {
  const marks = (n: number) => "\u0301".repeat(n);

  it("shortens runs of combining marks in questions, answers and the partial question, and nothing else", async () => {
    const text = `a${marks(30_000)} b${marks(MAX_COMBINING_MARKS)} c${marks(3)}e\u0308${marks(17)}`;
    const want = `a${marks(MAX_COMBINING_MARKS)} b${marks(MAX_COMBINING_MARKS)} c${marks(3)}e\u0308${marks(MAX_COMBINING_MARKS - 1)}`;
    const { container } = list([message(1, "q", text), message(2, "a", text)], text);
    await waitFor(() => expect(container.querySelector(".copilot-plain-block")).toBeNull());
    expect(bodies(container)).toEqual([want, want, want + "…"]);
  });

  it("cuts an answer past the display limit with a note, and shows one at the limit whole", () => {
    const line = "A line of an answer.\n";
    const big = line.repeat(Math.ceil((DISPLAY_LIMIT * 1.5) / line.length));
    const whole = line.repeat(Math.floor(DISPLAY_LIMIT / line.length));
    const { container } = list([message(1, "a", big), message(2, "a", whole)]);
    const [first, second] = container.querySelectorAll(".copilot-msg-body");
    expect(first.querySelector(".copilot-cut-note")?.textContent).toBe(CUT_NOTE);
    expect(first.textContent).toBe(big.slice(0, DISPLAY_LIMIT) + CUT_NOTE);
    expect(second.textContent).toBe(whole);
    expect(second.querySelector(".copilot-cut-note")).toBeNull();
  });
});

describe("Questions", () => {
  it("lays out a question and the partial question past the display limit in pieces, cut with a note", () => {
    const words = "how would you design a rate limiter for an api gateway ";
    const long = words.repeat(Math.ceil((DISPLAY_LIMIT * 1.2) / words.length));
    const { container } = list([message(1, "q", long)], long);
    const shown = long.slice(0, DISPLAY_LIMIT);
    for (const [body, after] of [
      [container.querySelector(".is-q:not(.is-partial) .copilot-msg-body")!, ""],
      [container.querySelector(".is-partial .copilot-msg-body")!, "…"],
    ] as const) {
      expect(body.textContent).toBe(shown + after + CUT_NOTE);
      const pieces = Array.from(body.querySelectorAll(".copilot-piece"), (p) => p.textContent!);
      expect(pieces.length).toBeGreaterThan(DISPLAY_LIMIT / MAX_PIECE_CHARS - 1);
      expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(MAX_PIECE_CHARS);
      // Cut after a space, so every piece ends with a whole word.
      expect(pieces.every((p) => p.endsWith(" "))).toBe(true);
    }
  });

  it("shows a short question and the partial question as they are, the cursor on the same line", () => {
    const { container } = list([message(1, "q", "Why **this**?")], "And `that`");
    expect(container.querySelector(".is-q .copilot-msg-text")?.outerHTML).toBe(
      '<div class="copilot-msg-text">Why **this**?</div>',
    );
    const partial = container.querySelector(".is-partial .copilot-msg-body")!;
    expect(partial.querySelector(".copilot-piece")).toBeNull();
    expect(partial.textContent).toBe("And `that`…");
  });
});

describe("The empty list's hint", () => {
  it.each([
    [HINT_IDLE, "Click ▶ to start a interview."],
    [HINT_CONNECTING, "Connecting…"],
  ])("shows %s in emphasis at once, without a parse", (hint, text) => {
    const made = vi.fn();
    setParseWorkerFactory(() => {
      made();
      return { postMessage() {}, terminate() {}, onmessage: null, onerror: null };
    });
    try {
      const { container } = render(<MessageList messages={[]} partial="" hint={hint} conversation={0} />);
      expect(container.querySelector(".copilot-empty")?.innerHTML).toBe(`<p><em>${text}</em></p>`);
      expect(made).not.toHaveBeenCalled();
    } finally {
      setParseWorkerFactory(() => new ParseThread());
    }
  });
});

describe("Text waiting for its tree", () => {
  it("shows nothing plain while each parse takes up to three chunks, 20 ms apart", async () => {
    const answers = REALISTIC_ANSWERS.map(({ name, text }) => ({ name, text }));
    const found: string[] = [];
    await stream(
      answers,
      40,
      3,
      (name, page, at) => {
        const plain = page.querySelector(".copilot-plain-block, .copilot-tail");
        if (plain) found.push(`${name}, ${at}: ${JSON.stringify(plain.textContent!.slice(0, 40))}`);
      },
      20,
    );
    expect(found).toEqual([]);
  }, 120_000);

  it("numbers a long list streamed while parses lag on from its first item, each number above the one before", async () => {
    let text = "Steps:\n\n";
    for (let i = 1; i <= 80; i++) text += `${i}. Step **${i}** uses \`tool ${i}\` and waits.\n`;
    const found: string[] = [];
    let last: number[] = [];
    await stream([{ name: "list", text }], 40, 4, (_, page, at) => {
      const numbers = Array.from(page.querySelectorAll("ol"), (ol) => {
        const start = Number(ol.getAttribute("start") ?? 1);
        return Array.from(ol.children, (_, i) => start + i);
      }).flat();
      if (numbers.some((n, i) => i > 0 && n <= numbers[i - 1])) found.push(`${at}: ${numbers.join(" ")}`);
      last = numbers;
    });
    expect(found).toEqual([]);
    expect(last).toEqual(Array.from({ length: 80 }, (_, i) => i + 1));
  }, 120_000);

  it("numbers on the items of a list cut into groups whose later group is parsed before the first", async () => {
    const workers: HeldWorker[] = [];
    setParseWorkerFactory(() => {
      const w = new HeldWorker();
      workers.push(w);
      return w;
    });
    try {
      const items = (from: number, to: number) =>
        Array.from(
          { length: to - from + 1 },
          (_, i) => `${from + i}. Step **${from + i}** of the plan.\n`,
        ).join("");
      const short = items(1, 40);
      expect(short.length).toBeLessThan(LIST_GROUP_CHARS);
      const { container, rerender } = render(<Markdown text={short} />);
      const answer = async (only?: (text: string) => boolean) => {
        await act(async () => {
          for (let i = 0; i < 5; i++) await Promise.resolve();
        });
        act(() => workers.forEach((w) => w.answer(only)));
      };
      await answer();
      expect(container.querySelectorAll("li")).toHaveLength(40);
      // Grown past one group: the first group's tree comes last.
      rerender(<Markdown text={items(1, 60)} />);
      await answer((text) => !text.startsWith("1. "));
      const numbers = Array.from(container.querySelectorAll("ol"), (ol) => {
        const start = Number(ol.getAttribute("start") ?? 1);
        return Array.from(ol.children, (_, i) => start + i);
      }).flat();
      expect(numbers.length).toBeGreaterThan(40);
      expect(numbers.filter((n, i) => i > 0 && n <= numbers[i - 1])).toEqual([]);
      await answer();
      expect(Array.from(container.querySelectorAll("li"), (li) => li.textContent)).toEqual(
        Array.from({ length: 60 }, (_, i) => `Step ${i + 1} of the plan.`),
      );
    } finally {
      setParseWorkerFactory(() => new ParseThread());
    }
  });

  it("keeps every formatted element when the final text has other line ends, until its own trees are back", async () => {
    const answers = REALISTIC_ANSWERS.slice(0, 4).map(({ name, text }) => ({
      name,
      text,
      final: text.replace(/\n/g, "\r\n"),
    }));
    const counts = new Map<string, number[]>();
    const found: string[] = [];
    await stream(answers, 200, 1, (name, page, at) => {
      const now = page.querySelectorAll(FORMATTED).length;
      const seen = counts.get(name) ?? [];
      if (now < (seen.at(-1) ?? 0)) found.push(`${name}, ${at}: ${seen.at(-1)} -> ${now}`);
      counts.set(name, [...seen, now]);
    });
    expect(found).toEqual([]);
    // The final text shows as much formatting as the streamed one did.
    for (const [, seen] of counts) expect(seen.at(-1)).toBeGreaterThan(0);
  }, 120_000);
});

describe("A block whose parses miss their deadlines", () => {
  let workers: HeldWorker[] = [];
  beforeEach(() => {
    workers = [];
    setParseWorkerFactory(() => {
      const w = new HeldWorker();
      workers.push(w);
      return w;
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  });
  afterEach(() => {
    HeldWorker.atOnce = false;
    vi.useRealTimers();
    setParseWorkerFactory(() => new ParseThread());
  });
  /** The test's clock moves on `ms`, the workers answering nothing unless `atOnce`. */
  const passes = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("keeps the shown look, the newer text inside its item, and formats it once a late try is answered", async () => {
    const { container, rerender } = render(<Markdown text="- **x** one" />);
    await passes(1);
    act(() => workers.forEach((w) => w.answer()));
    const item = () => container.querySelector("li")!;
    expect(item().querySelector("strong")?.textContent).toBe("x");
    const kept = (tail: string) => {
      expect(container.querySelectorAll("li")).toHaveLength(1);
      expect(container.querySelectorAll("strong")).toHaveLength(1);
      expect(item().querySelector(".copilot-tail")?.textContent).toBe(tail);
      expect(container.querySelector(".copilot-plain-block")).toBeNull();
    };
    rerender(<Markdown text="- **x** one and **y** two" />);
    await passes(1);
    expect(item().textContent).toBe("x one");
    // The first try misses its deadline: the new text shows inside the item.
    await passes(Math.max(PARSE_DEADLINE_MS, NEW_TEXT_WAIT_MS) + 10);
    kept(" and **y** two");
    // Its try with the longer deadline misses too: still the kept look.
    await passes(REST_MS + RETRY_DEADLINE_MS + 100);
    kept(" and **y** two");
    rerender(<Markdown text="- **x** one and **y** two three" />);
    await passes(NEW_TEXT_WAIT_MS + 10);
    kept(" and **y** two three");
    // The machine answers again: the resting text is tried late, and formatted.
    HeldWorker.atOnce = true;
    await passes(LATE_TRY_MS + 500);
    expect(container.querySelectorAll("strong")).toHaveLength(2);
    expect(container.querySelector(".copilot-tail")).toBeNull();
    expect(item().textContent).toBe("x one and y two three");
  });

  it("formats in another answer a block that missed its deadlines in one", async () => {
    const text = "**Same** first line";
    const first = render(<Markdown text={text} />);
    await passes(PARSE_DEADLINE_MS + REST_MS + RETRY_DEADLINE_MS + 100);
    expect(first.container.querySelector("strong")).toBeNull();
    expect(first.container.textContent).toBe(text);
    HeldWorker.atOnce = true;
    const other = render(<Markdown text={text} />);
    await passes(10);
    expect(other.container.querySelector("strong")?.textContent).toBe("Same");
  });
});

describe("Rendering twice", () => {
  it("shows under StrictMode what it shows otherwise, frame by frame", async () => {
    const frames: FrameRequestCallback[] = [];
    const workers: HeldWorker[] = [];
    setParseWorkerFactory(() => {
      const w = new HeldWorker();
      workers.push(w);
      return w;
    });
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const text = "Intro with **bold**.\n\n" + "a *b*\n\n".repeat(1_500);
    const shows = async (strict: boolean) => {
      const seen: string[] = [];
      const el = <Markdown text={text} />;
      const { container, unmount } = render(strict ? <StrictMode>{el}</StrictMode> : el);
      for (let round = 0; round < 50; round++) {
        await act(async () => {
          for (let i = 0; i < 5; i++) await Promise.resolve();
        });
        act(() => workers.forEach((w) => w.answer()));
        const frame = frames.splice(0);
        if (frame.length === 0 && round > 0) break;
        act(() => frame.forEach((cb) => cb(performance.now())));
        seen.push(`${container.querySelectorAll("p").length} ${container.querySelectorAll("em").length}`);
      }
      unmount();
      return seen;
    };
    try {
      const normal = await shows(false);
      setParseWorkerFactory(() => {
        const w = new HeldWorker();
        workers.push(w);
        return w;
      });
      const strict = await shows(true);
      expect(normal.length).toBeGreaterThan(3);
      expect(strict).toEqual(normal);
      expect(normal.at(-1)).toBe("1501 1500");
    } finally {
      vi.restoreAllMocks();
      setParseWorkerFactory(() => new ParseThread());
    }
  }, 120_000);
});
