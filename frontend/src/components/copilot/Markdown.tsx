// Answers' Markdown as the overlay shows it.
//
// The text is cut into units (blocks, and the item groups of long lists),
// each parsed off the page's thread (markdownParser.ts). A unit shows its
// tree once it is back; until then it keeps the look it had for an earlier
// text at the same place, its new text following as plain text, so nothing
// shown formatted turns back into raw Markdown while an answer streams. The
// elements of new trees are made a frame's budget at a time, and the first
// PLAIN_TEXT_LIMIT characters alone are parsed (markdownUnits.ts): the rest of a longer answer
// shows as plain text in pieces laid out only near the view.
import { memo, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import type { Root } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { open } from "../../framework";
import { PlainBlock } from "./plainPieces";
import { unitsOf, type ListOf, type Unit } from "./markdownUnits";
import { markdownParser, type MarkdownParser } from "./markdownParser";
import type { ParsedBlock } from "./markdownTree";

/** Nodes of parsed blocks turned into elements in one frame (at least one block a frame). */
export const FRAME_NODE_BUDGET = 1_500;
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

const MARKDOWN_COMPONENTS: Components = {
  a: ({ href, children }) => <AnswerLink href={href}>{children}</AnswerLink>,
  img: ({ alt }) => <AnswerImage alt={alt} />,
};

/** A parsed block's elements, made once per tree. */
const TreeBlock = memo(function TreeBlock({ tree }: { tree: Root }) {
  return toJsxRuntime(tree, {
    Fragment,
    jsx,
    jsxs,
    components: MARKDOWN_COMPONENTS,
    ignoreInvalidStyle: true,
    passKeys: true,
    passNode: true,
  });
});

/** A piece of text not yet parsed; pieces after the first stay the same while parsing goes on. */
const RestPiece = memo(PlainBlock);

/** A look shown for the text from `start` on. */
interface Segment {
  text: string;
  look: ParsedBlock;
  list: ListOf | null;
  /** When it was taken, counted in texts asked for. */
  seq: number;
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

/** One thing the answer shows: a tree, a unit shown plain for good, or text not yet parsed. */
type Part =
  | { kind: "tree"; at: number; look: ParsedBlock; list: ListOf | null }
  | { kind: "plain"; at: number; text: string; list: ListOf | null }
  | { kind: "rest"; at: number; text: string };

/**
 * What an answer shows in this render. A unit whose tree is known shows it,
 * as long as the elements made new in this render stay within
 * FRAME_NODE_BUDGET (trees shown before cost nothing). A unit whose tree is
 * not known yet shows the last look shown for an earlier text at its place
 * that its text continues (also one cut differently then, or parsed with
 * other definitions), and the text past that look as plain text; other text
 * shows plain.
 */
class Reveal {
  /** The last look shown at each place, while the text still continues it. */
  private segments = new Map<number, Segment>();
  /** The tree shown at each place in the last render. */
  private shown = new Map<number, ParsedBlock>();
  private asked: Asked[] = [];
  private seq = 0;
  /** The units of the last render, by where they start. */
  private units: Unit[] = [];
  private unitAt = new Map<number, Unit>();
  private frame = 0;

  /** Notes units whose trees are not known yet: their trees may come back only after more text has come. */
  ask(units: Unit[]): void {
    for (const u of units) {
      const inList = u.list !== null;
      this.asked = this.asked.filter(
        (a) => a.start !== u.start || a.text !== u.text || a.inList !== inList || a.defs !== u.defs,
      );
      this.asked.push({ seq: ++this.seq, start: u.start, text: u.text, inList, defs: u.defs, list: u.list });
    }
    this.asked = this.asked.slice(-ASKED_KEPT);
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

  plan(text: string, units: Unit[], parser: MarkdownParser): { parts: Part[]; deferred: boolean } {
    const segments = this.segments;
    for (const [at, s] of segments) if (!text.startsWith(s.text, at)) segments.delete(at);
    // The newest look of a text asked for since the look at its place was
    // taken, that this text continues: its tree, or plain for good.
    this.asked = this.asked.filter((a) => text.startsWith(a.text, a.start));
    const decided = new Set<number>();
    const plain = new Map<number, number>();
    for (let k = this.asked.length - 1; k >= 0; k--) {
      const a = this.asked[k];
      if (decided.has(a.start)) continue;
      const s = segments.get(a.start);
      if (s && (s.seq >= a.seq || s.text.length >= a.text.length)) continue;
      const look = parser.lookup(a.text, a.inList, a.defs);
      if (look === undefined) continue;
      decided.add(a.start);
      if (look) segments.set(a.start, { text: a.text, look, list: a.list, seq: a.seq });
      else {
        segments.delete(a.start);
        plain.set(a.start, a.seq);
      }
    }
    // No earlier look comes back where a later text is plain for good.
    if (plain.size > 0) this.asked = this.asked.filter((a) => a.seq > (plain.get(a.start) ?? -1));

    if (this.units !== units) {
      this.units = units;
      this.unitAt = new Map(units.map((u) => [u.start, u]));
    }
    const ownLook = (unit: Unit | undefined) =>
      unit && parser.lookup(unit.text, unit.list !== null, unit.defs);
    // Whether the looks known from `at` on run without a gap up to `end`
    // (where an earlier look, cut differently, reaches).
    const known = (at: number, end: number) => {
      while (at < end) {
        const unit = this.unitAt.get(at);
        const s = segments.get(at);
        if (unit && ownLook(unit) !== undefined) at = unit.end;
        else if (s) at += s.text.length;
        else return false;
      }
      return true;
    };

    const parts: Part[] = [];
    const shown = new Map<number, ParsedBlock>();
    let spent = 0;
    let deferred = false;
    let restFrom = -1;
    let next = 0;
    const endRest = (to: number) => {
      if (restFrom >= 0) parts.push(...restPieces(text, units, restFrom, to));
      restFrom = -1;
    };
    // Whether the tree may show at `at` in this render: it showed there
    // before, or its elements fit in the frame's budget.
    const afford = (at: number, look: ParsedBlock) => {
      if (this.shown.get(at) === look) return true;
      const cost = BLOCK_NODES + look.nodes;
      if (spent > 0 && spent + cost > FRAME_NODE_BUDGET) {
        deferred = true;
        return false;
      }
      spent += cost;
      return true;
    };
    const show = (at: number, look: ParsedBlock, list: ListOf | null) => {
      endRest(at);
      parts.push({ kind: "tree", at, look, list });
      shown.set(at, look);
    };
    for (let pos = 0; pos < text.length;) {
      const unit = this.unitAt.get(pos);
      const look = ownLook(unit);
      const s = segments.get(pos);
      // A unit's own look, unless an earlier look here reaches further than
      // the looks known from the unit's end.
      if (unit && look !== undefined && (!s || s.look === look || known(unit.end, pos + s.text.length))) {
        if (look === null) {
          // Plain for good: no earlier look comes back here.
          if (unit.list) {
            endRest(pos);
            parts.push({ kind: "plain", at: pos, text: unit.text, list: unit.list });
          } else if (restFrom < 0) restFrom = pos;
          segments.delete(pos);
          this.asked = this.asked.filter((a) => a.start !== pos || a.text.length > unit.text.length);
          pos = unit.end;
          continue;
        }
        if (afford(pos, look)) {
          if (s?.look !== look) segments.set(pos, { text: unit.text, look, list: unit.list, seq: this.seq });
          show(pos, look, unit.list);
          pos = unit.end;
          continue;
        }
      }
      if (s && afford(pos, s.look)) {
        show(pos, s.look, s.list);
        pos += s.text.length;
        continue;
      }
      // Plain text up to where the next unit starts.
      if (restFrom < 0) restFrom = pos;
      while (next < units.length && units[next].start <= pos) next++;
      pos = next < units.length ? units[next].start : text.length;
    }
    endRest(text.length);
    this.shown = shown;
    return { parts, deferred };
  }
}

/** The text from `from` to `to`, in pieces that end where a unit starts past each REST_PIECE_CHARS boundary. */
function restPieces(text: string, units: Unit[], from: number, to: number): Part[] {
  const pieces: Part[] = [];
  let at = from;
  let before = from;
  for (const { start } of units) {
    if (start <= from) continue;
    if (start >= to) break;
    if (Math.floor(start / REST_PIECE_CHARS) !== Math.floor(before / REST_PIECE_CHARS)) {
      pieces.push({ kind: "rest", at, text: text.slice(at, start) });
      at = start;
    }
    before = start;
  }
  pieces.push({ kind: "rest", at, text: text.slice(at, to) });
  return pieces;
}

let instances = 0;

/**
 * CommonMark with the renderer's defaults: raw HTML becomes text and link
 * addresses outside http(s), irc(s), mailto and xmpp are emptied. The text
 * is parsed unit by unit off the page's thread; a unit shows as plain text
 * until its first tree is back, and for good when it cannot be parsed.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const parser = markdownParser();
  const [owner] = useState(() => ++instances);
  const units = useMemo(() => unitsOf(text), [text]);
  const [reveal] = useState(() => new Reveal());
  const [, setVersion] = useState(0);
  const { parts, deferred } = reveal.plan(text, units, parser);

  // Ask for every unit's tree. While an answer streams only its last unit
  // or two wait, and their trees are shown as soon as they are back; the
  // trees of many units are taken in at most once a frame.
  useEffect(() => {
    const waiting = units.filter((u) => parser.lookup(u.text, u.list !== null, u.defs) === undefined);
    reveal.ask(waiting.slice(-2));
    const blocks = units.map((u) => ({
      text: u.text,
      inList: u.list !== null,
      defs: u.defs,
      owner: `${owner}:${u.start}`,
    }));
    const changed = () => setVersion((v) => v + 1);
    return parser.request(blocks, waiting.length <= 2 ? changed : () => reveal.nextFrame(changed));
  }, [units, parser, reveal, owner]);

  // More parsed units than one frame's budget: the next ones in the next frame.
  useEffect(() => {
    if (deferred) reveal.nextFrame(() => setVersion((v) => v + 1));
  });
  useEffect(() => () => reveal.cancelFrame(), [reveal]);

  const element = (p: Part) => {
    if (p.kind === "tree") return <TreeBlock key={`t${p.at}`} tree={p.look.tree} />;
    if (p.kind === "plain") return <PlainBlock key={`p${p.at}`} text={p.text} />;
    return <RestPiece key={`r${p.at}`} text={p.text} />;
  };
  const out: ReactNode[] = [];
  for (let k = 0; k < parts.length;) {
    const p = parts[k];
    const list = p.kind === "rest" ? null : p.list;
    if (!list) {
      out.push(element(p));
      k++;
      continue;
    }
    const items: ReactNode[] = [];
    for (; k < parts.length; k++) {
      const q = parts[k];
      if (q.kind === "rest" || q.list?.at !== list.at) break;
      items.push(element(q));
    }
    out.push(
      list.ordered ? (
        <ol key={`list${list.at}`} start={list.start !== 1 ? list.start : undefined}>
          {items}
        </ol>
      ) : (
        <ul key={`list${list.at}`}>{items}</ul>
      ),
    );
  }
  return <>{out}</>;
});
