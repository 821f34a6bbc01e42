// Answers' Markdown as the overlay shows it.
//
// The text is cut into units (blocks, and the item groups of long lists),
// each parsed off the page's thread (markdownParser.ts). A unit shows its
// tree once it is back. Until then it keeps the look it had for an earlier
// text at the same place, so nothing shown formatted turns back into raw
// Markdown while an answer streams; the newest text waits for its tree as
// long as a first parse may take, and after that shows inside the kept
// look's last paragraph, item or code block, never as a block of its own
// that would move once the tree is back. The elements of new trees are made
// a frame's budget at a time, and the first PLAIN_TEXT_LIMIT characters
// alone are parsed (markdownUnits.ts): the rest of a longer answer shows as
// plain text in pieces laid out only near the view.
//
// What a render shows is planned from what the last committed render showed
// and recorded only once React commits it, so rendering stays pure.
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type MouseEvent,
  type ReactNode,
} from "react";
import type { Element, ElementContent, Root, RootContent } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { open } from "../../framework";
import { PlainBlock } from "./plainPieces";
import { unitsOf, type ListOf, type Unit } from "./markdownUnits";
import { markdownParser, PARSE_DEADLINE_MS, type MarkdownParser, type Parsed } from "./markdownParser";
import type { ParsedBlock } from "./markdownTree";

/** Nodes of parsed blocks turned into elements in one frame (at least one block a frame). */
export const FRAME_NODE_BUDGET = 1_500;
/** How long text nobody has seen yet waits for its tree before it shows without one: a first parse's deadline. */
export const NEW_TEXT_WAIT_MS = PARSE_DEADLINE_MS;
/** What a block costs beyond its nodes: its own components. */
const BLOCK_NODES = 4;
/** Size of the pieces in which text not yet parsed is shown; they end at a unit's start. */
const REST_PIECE_CHARS = 2_000;
/** Texts asked for lately whose trees may come back after the text has grown. */
const ASKED_KEPT = 16;

/** Opens a link of an answer in the system browser; the overlay never navigates. */
function AnswerLink({ href, children }: { href?: string; children?: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (href) open(href).catch(() => {});
  };
  const onAuxClick = (e: MouseEvent<HTMLAnchorElement>) => e.preventDefault();
  return (
    <a href={href} onClick={onClick} onAuxClick={onAuxClick} rel="noreferrer">
      {children}
    </a>
  );
}

/**
 * An image of an answer shows as its description: the overlay loads nothing
 * from addresses that an answer names.
 */
function AnswerImage({ alt }: { alt?: string }) {
  return alt ? <span className="copilot-img-alt">{alt}</span> : null;
}

/** The text past a kept look, shown where the look's text ends. */
const TailText = createContext("");

function Tail() {
  const tail = useContext(TailText);
  return tail ? <span className="copilot-tail">{tail}</span> : null;
}

/** The element of a tree where the text past it shows. */
const TAIL_TAG = "qv-tail";
const TAIL_SLOT: Element = { type: "element", tagName: TAIL_TAG, properties: {}, children: [] };

const MARKDOWN_COMPONENTS = {
  a: ({ href, children }) => <AnswerLink href={href}>{children}</AnswerLink>,
  img: ({ alt }) => <AnswerImage alt={alt} />,
  [TAIL_TAG]: Tail,
} as Components;

/** Block elements that hold the last text of a tree in their last child. */
const CONTAINERS = new Set(["ul", "ol", "li", "blockquote"]);
const TEXT_BLOCKS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6"]);

/** The index of the last child that is no white space between blocks; -1 when there is none. */
function lastChild(children: (RootContent | ElementContent)[]): number {
  for (let i = children.length - 1; i >= 0; i--) {
    const c = children[i];
    if (c.type !== "text" || c.value.trim() !== "") return i;
  }
  return -1;
}

const slotted = new WeakMap<ParsedBlock, Root>();

/**
 * The tree with a slot for the text past it at the end of its last
 * text-bearing element: the last paragraph or heading, the last list item's
 * text, the last code block's code (the root itself when the tree ends in a
 * break). The kept tree is not changed: the path to the slot is copied.
 */
function withTailSlot(look: ParsedBlock): Root {
  const made = slotted.get(look);
  if (made) return made;
  const root: Root = { ...look.tree, children: [...look.tree.children] };
  let node: Root | Element = root;
  for (;;) {
    const at = lastChild(node.children);
    const child = at >= 0 ? node.children[at] : null;
    if (child?.type !== "element") break;
    const descend =
      TEXT_BLOCKS.has(child.tagName) ||
      CONTAINERS.has(child.tagName) ||
      (child.tagName === "pre" && child.children.some((c) => c.type === "element" && c.tagName === "code"));
    if (!descend) break;
    const copy: Element = { ...child, children: [...child.children] };
    node.children[at] = copy;
    node = copy;
    if (TEXT_BLOCKS.has(copy.tagName)) break;
    if (copy.tagName === "pre") {
      const code = lastChild(copy.children);
      const inner = { ...(copy.children[code] as Element) };
      inner.children = [...inner.children];
      copy.children[code] = inner;
      node = inner;
      break;
    }
  }
  (node.children as (RootContent | ElementContent)[]).push(TAIL_SLOT);
  slotted.set(look, root);
  return root;
}

/** A parsed block's elements, made once per tree; the text past it comes from TailText. */
const TreeBlock = memo(function TreeBlock({ look }: { look: ParsedBlock }) {
  return toJsxRuntime(withTailSlot(look), {
    Fragment,
    jsx,
    jsxs,
    components: MARKDOWN_COMPONENTS,
    ignoreInvalidStyle: true,
    passKeys: true,
    passNode: true,
  });
});

/** A piece of text shown plain; pieces after the first stay the same while parsing goes on. */
const RestPiece = memo(PlainBlock);

/** A look shown for the text from its place on. */
interface Segment {
  text: string;
  look: ParsedBlock;
  list: ListOf | null;
  /** When it was taken, counted in texts asked for. */
  seq: number;
}

/**
 * The last look shown at each place: the committed ones, and the changes a
 * render makes to them, which join the committed ones only once that render
 * is committed. A render thus costs what it changes, not what the answer
 * holds.
 */
class Segments {
  constructor(
    private readonly base = new Map<number, Segment>(),
    private readonly changes = new Map<number, Segment | null>(),
  ) {}

  get(at: number): Segment | undefined {
    const changed = this.changes.get(at);
    return changed === undefined ? this.base.get(at) : (changed ?? undefined);
  }

  set(at: number, segment: Segment): void {
    this.changes.set(at, segment);
  }

  delete(at: number): void {
    this.changes.set(at, null);
  }

  /** The looks to change in a render; this one stays as it is. */
  draft(): Segments {
    return new Segments(this.base, new Map(this.changes));
  }

  /** Takes the changes into the committed looks (once more changes nothing). */
  commit(): void {
    for (const [at, s] of this.changes) {
      if (s) this.base.set(at, s);
      else this.base.delete(at);
    }
    this.changes.clear();
  }
}

/** A tree shown at `at`. */
interface ShownTree {
  at: number;
  look: ParsedBlock;
  list: ListOf | null;
}

/** A text asked for at `start` that had no look yet. */
interface Asked {
  seq: number;
  start: number;
  text: string;
  inList: boolean;
  defs: string;
  list: ListOf | null;
}

/** One thing the answer shows: a tree, with the text past it, or plain text. */
type Part =
  | { kind: "tree"; at: number; look: ParsedBlock; list: ListOf | null; tail: string }
  | { kind: "plain"; at: number; text: string; list: ListOf | null };

/** What a committed render showed, and what the next render starts from. */
interface Shown {
  /** The text shown; null before the first render is committed. */
  text: string | null;
  units: Unit[];
  /** The last look shown at each place, while the text still continues it. */
  segments: Segments;
  /** The trees shown, in the order of their places. */
  trees: ShownTree[];
  asked: Asked[];
  /** When the text first reached each length past `seen`, oldest first (recorded at commit). */
  arrivals: { len: number; at: number }[];
  /** The text before this has shown. */
  seen: number;
  /** The text before this has waited NEW_TEXT_WAIT_MS for its tree. */
  ripe: number;
  /** Where the text hidden while it waits for its tree starts; the text's length when none is. */
  hidden: number;
}

/** What one render shows, and what it leaves for the next once committed. */
export interface Plan {
  parts: Part[];
  /** Trees past the frame's budget wait for the next frame. */
  deferred: boolean;
  next: Shown;
  /** Its parts' elements, once made. */
  made?: Made;
}

/** The parser's looks for one answer: `at` names the unit's place. */
interface Looks {
  lookup(text: string, inList: boolean, defs: string, at: number): Parsed | undefined;
  late(text: string, inList: boolean, defs: string, at: number): boolean;
}

/** The parser's looks for the answer of owner `owner`: each place of the answer owns its growing text. */
export function looksOf(parser: MarkdownParser, owner: number): Looks {
  return {
    lookup: (text, inList, defs, at) => parser.lookup(text, inList, defs, `${owner}:${at}`),
    late: (text, inList, defs, at) => parser.late(text, inList, defs, `${owner}:${at}`),
  };
}

/**
 * For a text that does not continue the one shown (a final text that
 * differs from the streamed one): each unit keeps the look shown for the
 * unit in the same order before, until its own tree is back.
 */
function rebase(prev: Shown, units: Unit[]) {
  const segments = new Segments();
  const trees: ShownTree[] = [];
  const shown = new Map(prev.trees.map((t) => [t.at, t]));
  const n = Math.min(prev.units.length, units.length);
  for (let k = 0; k < n; k++) {
    const was = shown.get(prev.units[k].start);
    const unit = units[k];
    if (!was || (was.list === null) !== (unit.list === null)) continue;
    segments.set(unit.start, { text: unit.text, look: was.look, list: unit.list, seq: 0 });
    trees.push({ at: unit.start, look: was.look, list: unit.list });
  }
  return { segments, trees };
}

/**
 * What an answer shows. A unit whose tree is known shows it, as long as the
 * elements made new in this render stay within FRAME_NODE_BUDGET (trees
 * shown before cost nothing). A unit whose tree is not known yet shows the
 * last look shown for an earlier text at its place that its text continues
 * (also one cut differently then, or parsed with other definitions), with
 * the text past that look inside it; other text shows plain. Text nobody has
 * seen yet shows only once NEW_TEXT_WAIT_MS have passed since it came, or
 * with its tree.
 */
export class Reveal {
  private state: Shown = {
    text: null,
    units: [],
    segments: new Segments(),
    trees: [],
    asked: [],
    arrivals: [],
    seen: 0,
    ripe: 0,
    hidden: 0,
  };
  private seq = 0;
  private frame = 0;
  private made: Made = { parts: [], elements: [] };

  /** Notes units whose trees are not known yet: their trees may come back only after more text has come. */
  ask(units: Unit[]): void {
    let asked = this.state.asked;
    for (const u of units) {
      const inList = u.list !== null;
      asked = asked.filter(
        (a) => a.start !== u.start || a.text !== u.text || a.inList !== inList || a.defs !== u.defs,
      );
      asked.push({ seq: ++this.seq, start: u.start, text: u.text, inList, defs: u.defs, list: u.list });
    }
    this.state = { ...this.state, asked: asked.slice(-ASKED_KEPT) };
  }

  /** The elements of a plan, reusing those of the last committed render where they show the same. */
  elements(plan: Plan): ReactNode[] {
    const { nodes, made } = elementsOf(plan.parts, this.made);
    plan.made = made;
    return nodes;
  }

  /** Records what a committed render showed, at `now`: when text nobody has seen came. */
  commit(plan: Plan, now: number): void {
    if (plan.made) this.made = plan.made;
    const next = plan.next;
    next.segments.commit();
    const shown = Math.max(next.seen, next.ripe);
    let arrivals = next.arrivals.filter((a) => a.len > shown);
    // (Whatever a first render showed has been seen.)
    if (next.text!.length > (arrivals.at(-1)?.len ?? shown))
      arrivals = [...arrivals, { len: next.text!.length, at: now }];
    this.state = { ...next, arrivals };
  }

  /** When the text hidden while it waits for its tree is to show without it; null when none is hidden. */
  wakeAt(): number | null {
    const { text, hidden, arrivals } = this.state;
    if (text === null || hidden >= text.length) return null;
    // (Hidden text came after what shows: commit recorded when.)
    const came = arrivals.find((a) => a.len > hidden);
    return came ? came.at + NEW_TEXT_WAIT_MS : null;
  }

  /** Text that came NEW_TEXT_WAIT_MS before `now` or earlier shows, with its tree or without. */
  ripen(now: number): void {
    let ripe = this.state.ripe;
    for (const a of this.state.arrivals) if (a.at <= now - NEW_TEXT_WAIT_MS) ripe = Math.max(ripe, a.len);
    this.state = { ...this.state, ripe };
  }

  /** Runs `render` in the next frame; asked for again in the same frame, it still runs once. */
  nextFrame(render: () => void): void {
    this.frame ||= requestAnimationFrame(() => {
      this.frame = 0;
      render();
    });
  }

  cancelFrame(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  /** What to show for `text`; changes nothing until the plan is committed. */
  plan(text: string, units: Unit[], looks: Looks): Plan {
    const prev = this.state;
    const first = prev.text === null;
    let segments: Segments;
    let before: Shown["trees"];
    let asked: Asked[];
    let { arrivals, seen, ripe } = prev;
    if (first || text.startsWith(prev.text!)) {
      // Every look kept or asked for holds text of the text shown at its
      // place, so a text that continues the one shown continues them all.
      segments = prev.segments.draft();
      before = prev.trees;
      asked = prev.asked;
      // What a first render shows has been seen; what comes later is new.
      if (first) seen = text.length;
    } else {
      ({ segments, trees: before } = rebase(prev, units));
      asked = [];
      arrivals = [];
      seen = 0;
      ripe = 0;
    }
    // Text past `hide` is new and has not waited long: it shows only with its tree.
    const hide = Math.min(text.length, Math.max(seen, ripe));

    // The newest look of a text asked for since the look at its place was
    // taken, that this text continues: its tree, or plain for good.
    const decided = new Set<number>();
    const plain = new Map<number, number>();
    for (let k = asked.length - 1; k >= 0; k--) {
      const a = asked[k];
      if (decided.has(a.start)) continue;
      const s = segments.get(a.start);
      if (s && (s.seq >= a.seq || s.text.length >= a.text.length)) continue;
      const look = looks.lookup(a.text, a.inList, a.defs, a.start);
      if (look === undefined || (look === null && looks.late(a.text, a.inList, a.defs, a.start))) continue;
      decided.add(a.start);
      if (look) segments.set(a.start, { text: a.text, look, list: a.list, seq: a.seq });
      else {
        segments.delete(a.start);
        plain.set(a.start, a.seq);
      }
    }
    // No earlier look comes back where a later text is plain for good.
    if (plain.size > 0) asked = asked.filter((a) => a.seq > (plain.get(a.start) ?? -1));

    const unitAt = (at: number) => unitStartingAt(units, at);
    const ownLook = (unit: Unit | undefined) =>
      unit && looks.lookup(unit.text, unit.list !== null, unit.defs, unit.start);
    // Whether the looks known from `at` on run without a gap up to `end`
    // (where an earlier look, cut differently, reaches).
    const known = (at: number, end: number) => {
      while (at < end) {
        const unit = unitAt(at);
        const s = segments.get(at);
        if (unit && ownLook(unit) !== undefined) at = unit.end;
        else if (s) at += s.text.length;
        else return false;
      }
      return true;
    };
    let next = 0;
    /** Where the first unit past `at` starts. */
    const nextStart = (at: number) => {
      while (next < units.length && units[next].start <= at) next++;
      return next < units.length ? units[next].start : text.length;
    };

    const parts: Part[] = [];
    const trees: ShownTree[] = [];
    // The trees shown before, looked at in the order of their places as the plan goes on.
    let shownBefore = 0;
    let spent = 0;
    let deferred = false;
    let firstHidden = text.length;
    // Plain text from `from`; `wait`: text that may still get its tree, hidden while it is new.
    let run: { from: number; list: ListOf | null; wait: boolean } | null = null;
    const endRun = (to: number) => {
      if (!run) return;
      const end = run.wait ? Math.max(run.from, Math.min(to, hide)) : to;
      if (end < to) firstHidden = Math.min(firstHidden, end);
      if (end > run.from) parts.push(...restPieces(text, units, run.from, end, run.list));
      run = null;
    };
    const plainFrom = (at: number, list: ListOf | null, wait: boolean) => {
      if (run && (run.list?.at !== list?.at || run.wait !== wait)) endRun(at);
      run ??= { from: at, list, wait };
    };
    // Whether the tree may show at `at` in this render: it showed there
    // before, or its elements fit in the frame's budget.
    const afford = (at: number, look: ParsedBlock) => {
      while (shownBefore < before.length && before[shownBefore].at < at) shownBefore++;
      if (before[shownBefore]?.at === at && before[shownBefore].look === look) return true;
      const cost = BLOCK_NODES + look.nodes;
      if (spent > 0 && spent + cost > FRAME_NODE_BUDGET) {
        deferred = true;
        return false;
      }
      spent += cost;
      return true;
    };
    const show = (at: number, look: ParsedBlock, list: ListOf | null, tailFrom: number, tailTo: number) => {
      endRun(at);
      const end = Math.max(tailFrom, Math.min(tailTo, hide));
      if (end < tailTo) firstHidden = Math.min(firstHidden, end);
      parts.push({ kind: "tree", at, look, list, tail: text.slice(tailFrom, end) });
      trees.push({ at, look, list });
    };
    for (let pos = 0; pos < text.length;) {
      const unit = unitAt(pos);
      const look = ownLook(unit);
      const s = segments.get(pos);
      // A unit's own look, unless an earlier look here reaches further than
      // the looks known from the unit's end.
      if (unit && look !== undefined && (!s || s.look === look || known(unit.end, pos + s.text.length))) {
        const late = look === null && looks.late(unit.text, unit.list !== null, unit.defs, pos);
        if (look === null && !(late && s)) {
          plainFrom(pos, unit.list, late);
          if (!late) {
            // Plain for good: no earlier look comes back here.
            segments.delete(pos);
            asked = asked.filter((a) => a.start !== pos || a.text.length > unit.text.length);
          }
          pos = unit.end;
          continue;
        }
        if (look && afford(pos, look)) {
          if (s?.look !== look) segments.set(pos, { text: unit.text, look, list: unit.list, seq: this.seq });
          show(pos, look, unit.list, unit.end, unit.end);
          pos = unit.end;
          continue;
        }
      }
      if (s && afford(pos, s.look)) {
        // The kept look, and the text past it up to the next unit inside it.
        const end = pos + s.text.length;
        const to = unitAt(end) ? end : nextStart(end);
        show(pos, s.look, s.list, end, to);
        pos = to;
        continue;
      }
      // Plain text up to where the next unit starts (past the units, text never parsed).
      plainFrom(pos, unit?.list ?? null, unit !== undefined);
      pos = nextStart(pos);
    }
    endRun(text.length);

    return {
      parts,
      deferred,
      next: {
        text,
        units,
        segments,
        trees,
        asked,
        arrivals,
        seen: Math.max(seen, firstHidden),
        ripe,
        hidden: firstHidden,
      },
    };
  }
}

/** The unit that starts at `at`, if one does. */
function unitStartingAt(units: Unit[], at: number): Unit | undefined {
  let lo = 0;
  let hi = units.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (units[mid].start < at) lo = mid + 1;
    else hi = mid;
  }
  return units[lo]?.start === at ? units[lo] : undefined;
}

/** The text from `from` to `to`, in pieces that end where a unit starts past each REST_PIECE_CHARS boundary. */
function restPieces(text: string, units: Unit[], from: number, to: number, list: ListOf | null): Part[] {
  const pieces: Part[] = [];
  let at = from;
  let before = from;
  for (const { start } of units) {
    if (start <= from) continue;
    if (start >= to) break;
    if (Math.floor(start / REST_PIECE_CHARS) !== Math.floor(before / REST_PIECE_CHARS)) {
      pieces.push({ kind: "plain", at, text: text.slice(at, start), list });
      at = start;
    }
    before = start;
  }
  pieces.push({ kind: "plain", at, text: text.slice(at, to), list });
  return pieces;
}

/** The items at the top of a list group's tree. */
const itemsOf = (tree: Root) =>
  tree.children.filter((c) => c.type === "element" && c.tagName === "li").length;

/** The items of the last list of a block's tree: those that a list cut into groups later continues. */
function lastListItems(tree: Root): number {
  for (let i = tree.children.length - 1; i >= 0; i--) {
    const c = tree.children[i];
    if (c.type === "element" && (c.tagName === "ol" || c.tagName === "ul"))
      return c.children.filter((li) => li.type === "element" && li.tagName === "li").length;
  }
  return 0;
}

/** The parts a committed render showed, each with its element. */
export interface Made {
  parts: Part[];
  elements: ReactNode[];
}

/** Whether two parts at one place show the same. */
const sameShow = (p: Part, q: Part) =>
  p.kind === "tree"
    ? q.kind === "tree" && q.look === p.look && q.tail === p.tail
    : q.kind === "plain" && q.text === p.text;

/**
 * The elements of a plan: the parts of a list cut into groups inside one
 * list element, numbered on. A part that shows what it showed in `made`
 * keeps its element, so React passes over it at once.
 */
function elementsOf(parts: Part[], made: Made): { nodes: ReactNode[]; made: Made } {
  const elements: ReactNode[] = [];
  let j = 0;
  const element = (p: Part) => {
    while (j < made.parts.length && made.parts[j].at < p.at) j++;
    const q = made.parts[j];
    const e =
      q && q.at === p.at && sameShow(p, q) ? (
        made.elements[j]
      ) : p.kind === "tree" ? (
        <TailText.Provider key={`t${p.at}`} value={p.tail}>
          <TreeBlock look={p.look} />
        </TailText.Provider>
      ) : (
        <RestPiece key={`p${p.at}`} text={p.text} />
      );
    elements.push(e);
    return e;
  };
  const out: ReactNode[] = [];
  // Items shown so far of each list, by where the block holding it starts (none: 0).
  const items = new Map<number, number>();
  for (let k = 0; k < parts.length;) {
    const p = parts[k];
    const list = p.list;
    if (!list) {
      out.push(element(p));
      if (p.kind === "tree") {
        const n = lastListItems(p.look.tree);
        if (n > 0) items.set(p.at, n);
      }
      k++;
      continue;
    }
    let count = items.get(list.at) ?? 0;
    const first = list.start + count;
    const group: ReactNode[] = [];
    for (; k < parts.length && parts[k].list?.at === list.at; k++) {
      const q = parts[k];
      group.push(element(q));
      if (q.kind === "tree") count += itemsOf(q.look.tree);
    }
    items.set(list.at, count);
    const key = `l${list.at}:${p.at}`;
    out.push(
      list.ordered ? (
        <ol key={key} start={first !== 1 ? first : undefined}>
          {group}
        </ol>
      ) : (
        <ul key={key}>{group}</ul>
      ),
    );
  }
  return { nodes: out, made: { parts, elements } };
}

let instances = 0;

/**
 * CommonMark with the renderer's defaults: raw HTML becomes text and link
 * addresses outside http(s), irc(s), mailto and xmpp are emptied. The text
 * is parsed unit by unit off the page's thread; a unit shows as plain text
 * until its first tree is back (new text waiting a first parse's deadline
 * for it), and for good when it cannot be parsed.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const parser = markdownParser();
  const [owner] = useState(() => ++instances);
  const looks = useMemo(() => looksOf(parser, owner), [parser, owner]);
  const units = useMemo(() => unitsOf(text), [text]);
  const [reveal] = useState(() => new Reveal());
  const [, setVersion] = useState(0);
  const plan = reveal.plan(text, units, looks);

  useLayoutEffect(() => reveal.commit(plan, performance.now()));

  // Ask for every unit's tree. While an answer streams only its last unit
  // or two wait, and their trees are shown as soon as they are back; the
  // trees of many units are taken in at most once a frame.
  useEffect(() => {
    const waiting = units.filter((u) => looks.lookup(u.text, u.list !== null, u.defs, u.start) === undefined);
    reveal.ask(waiting.slice(-2));
    const blocks = units.map((u) => ({
      text: u.text,
      inList: u.list !== null,
      defs: u.defs,
      owner: `${owner}:${u.start}`,
    }));
    const changed = () => setVersion((v) => v + 1);
    return parser.request(blocks, waiting.length <= 2 ? changed : () => reveal.nextFrame(changed));
  }, [units, parser, looks, reveal, owner]);

  // More parsed units than one frame's budget: the next ones in the next frame.
  useEffect(() => {
    if (plan.deferred) reveal.nextFrame(() => setVersion((v) => v + 1));
  });
  useEffect(() => () => reveal.cancelFrame(), [reveal]);

  // New text that waited long enough for its tree shows without it.
  useEffect(() => {
    const wakeAt = reveal.wakeAt();
    if (wakeAt === null) return;
    const timer = setTimeout(
      () => {
        reveal.ripen(performance.now());
        setVersion((v) => v + 1);
      },
      Math.max(0, wakeAt - performance.now()) + 1,
    );
    return () => clearTimeout(timer);
  });

  return <>{reveal.elements(plan)}</>;
});
