// The overlay's conversation: questions as plain text, answers as Markdown,
// following new content while the user stays at the bottom.
//
// Rendering cost stays flat as an interview grows: each message is a memoised
// component, so only the message whose record changed renders again; Markdown
// is parsed off the page's thread (markdownParser.ts), block by block, so
// within a streaming answer only the last block is parsed again; the elements
// of parsed blocks are made a frame's budget at a time, the text not yet
// parsed showing plain meanwhile; finished messages are laid out only near
// the view; and an answer longer than PLAIN_TEXT_LIMIT is shown as plain text
// in fixed pieces.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type WheelEvent,
} from "react";
import type { Root } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { open } from "../../framework";
import { useHeldSteps } from "../../hooks/useHeldSteps";
import type { Message } from "../../session/copilotSession";
import { CUT_NOTE, displayText } from "./displayText";
import { splitBlocks, splitList, type ListSplit } from "./markdownBlocks";
import { markdownParser, type MarkdownParser, type Parsed } from "./markdownParser";

/** Distance from the bottom under which the list counts as at its bottom. */
export const STICK_THRESHOLD_PX = 24;
/** Answers longer than this are shown as plain text rather than parsed as Markdown. */
export const PLAIN_TEXT_LIMIT = 32_000;
/** Size of one plain-text piece of a long answer. */
const PIECE_CHARS = 16_000;
/** Least size of one piece of a block shown as plain text; pieces end at a line's end. */
export const BLOCK_PIECE_CHARS = 2_000;
/** Nodes of parsed blocks turned into elements in one frame (at least one block a frame). */
export const FRAME_NODE_BUDGET = 1_500;
/** What a block costs beyond its nodes: its own components. */
const BLOCK_NODES = 4;
/** Size of the pieces in which text not yet parsed is shown; they end at a block's start. */
const REST_PIECE_CHARS = 2_000;
/** How long after a wheel, key or touch a scroll counts as the user's. */
const USER_SCROLL_WINDOW_MS = 400;
/** Keys that scroll the list from wherever the focus is. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);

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

/**
 * A block's text cut after a line break once a piece holds BLOCK_PIECE_CHARS
 * characters; a line longer than that stays whole, so every line breaks
 * where it would in one piece.
 */
export function blockPieces(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > BLOCK_PIECE_CHARS) {
    const end = text.indexOf("\n", start + BLOCK_PIECE_CHARS - 1);
    if (end < 0 || end === text.length - 1) break;
    pieces.push(text.slice(start, end + 1));
    start = end + 1;
  }
  pieces.push(text.slice(start));
  return pieces;
}

/**
 * A block too intricate to parse, shown as it came, in pieces that are laid
 * out only near the view (a piece ends with its line's break, which adds no
 * line at a piece's end); finished pieces never render again.
 */
function PlainBlock({ text }: { text: string }) {
  return (
    <div className="copilot-msg-text copilot-plain-block">
      {blockPieces(text).map((p, i) => (
        <PlainPiece key={i} text={p} />
      ))}
    </div>
  );
}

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

/** What is parsed as one piece: a block, or a group of a long list's items. */
interface Unit {
  text: string;
  /** Where the unit starts in the answer's text. */
  start: number;
  /** The list that the group belongs to, and the block that holds it. */
  list: ListSplit | null;
  block: number;
}

/** The text's blocks, a block that ends in a long list cut into its head and groups of items. */
function unitsOf(text: string): Unit[] {
  const units: Unit[] = [];
  let start = 0;
  splitBlocks(text).forEach((block, i) => {
    const list = splitList(block);
    if (!list) units.push({ text: block, start, list: null, block: i });
    else {
      let at = start;
      if (list.head) units.push({ text: list.head, start: at, list: null, block: i });
      at += list.head.length;
      for (const group of list.groups) {
        units.push({ text: group, start: at, list, block: i });
        at += group.length;
      }
    }
    start += block.length;
  });
  return units;
}

/**
 * Which units of an answer show their look in this render: the leading units
 * whose look is known, as long as the elements made new in this render stay
 * within FRAME_NODE_BUDGET (units shown before cost nothing). The open last
 * unit of a streaming answer keeps the look of its earlier text until its
 * new text is parsed. The rest shows as plain text.
 */
class Reveal {
  /** The text of each unit whose look has been shown, by index. */
  private shown: string[] = [];
  /** The last unit's latest known look. */
  private latest: { index: number; text: string; inList: boolean; look: Parsed } | null = null;
  /** The last unit's texts asked for lately, newest last. */
  private asked: { index: number; text: string; inList: boolean }[] = [];
  private frame = 0;

  /**
   * The look of the open last unit while its text is parsed: that of its
   * latest text parsed since (a parse may take longer than chunks take to
   * arrive), else the one shown before.
   */
  private newestLook(
    parser: MarkdownParser,
    index: number,
    text: string,
    inList: boolean,
  ): Parsed | undefined {
    this.asked = this.asked.filter((a) => a.text !== text || a.inList !== inList).slice(-7);
    this.asked.push({ index, text, inList });
    for (let k = this.asked.length - 2; k >= 0; k--) {
      const a = this.asked[k];
      if (a.index !== index || a.inList !== inList || !text.startsWith(a.text)) continue;
      if (this.latest && this.latest.index === index && this.latest.text.length >= a.text.length) break;
      const look = parser.lookup(a.text, inList);
      if (look !== undefined) {
        this.latest = { index, text: a.text, inList, look };
        break;
      }
    }
    const l = this.latest;
    return l && l.index === index && l.inList === inList && text.startsWith(l.text) ? l.look : undefined;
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

  plan(units: Unit[], parser: MarkdownParser): { looks: Parsed[]; deferred: boolean } {
    const looks: Parsed[] = [];
    let spent = 0;
    let deferred = false;
    this.shown.length = Math.min(this.shown.length, units.length);
    for (let i = 0; i < units.length; i++) {
      const { text, list } = units[i];
      const inList = list !== null;
      const look = parser.lookup(text, inList);
      if (look === undefined) {
        if (i === units.length - 1) {
          const l = this.newestLook(parser, i, text, inList);
          if (l !== undefined) looks.push(l);
        }
        break;
      }
      if (this.shown[i] !== text) {
        const cost = BLOCK_NODES + (look ? look.nodes : 1);
        if (spent > 0 && spent + cost > FRAME_NODE_BUDGET) {
          deferred = true;
          break;
        }
        spent += cost;
        this.shown[i] = text;
      }
      looks.push(look);
      if (i === units.length - 1) this.latest = { index: i, text, inList, look };
    }
    return { looks, deferred };
  }
}

/** The text from `from` on, in pieces that end where a unit starts past each REST_PIECE_CHARS boundary. */
function restPieces(text: string, units: Unit[], from: number): { at: number; text: string }[] {
  const pieces: { at: number; text: string }[] = [];
  let at = units[from].start;
  for (let i = from + 1; i < units.length; i++) {
    const s = units[i].start;
    if (Math.floor(s / REST_PIECE_CHARS) !== Math.floor(units[i - 1].start / REST_PIECE_CHARS)) {
      pieces.push({ at, text: text.slice(at, s) });
      at = s;
    }
  }
  pieces.push({ at, text: text.slice(at) });
  return pieces;
}

/**
 * CommonMark with the renderer's defaults: raw HTML becomes text and link
 * addresses outside http(s), irc(s), mailto and xmpp are emptied. The text
 * is parsed block by block (a long list group by group) off the page's
 * thread; a block shows as plain text until its tree is back, and for good
 * when its parse misses the deadline.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const parser = markdownParser();
  const units = useMemo(() => unitsOf(text), [text]);
  const [reveal] = useState(() => new Reveal());
  const [, setVersion] = useState(0);
  const { looks, deferred } = reveal.plan(units, parser);

  // Ask for every unit's tree. While an answer streams only its last unit
  // or two wait, and their trees are shown as soon as they are back; the
  // trees of many units are taken in at most once a frame.
  useEffect(() => {
    const blocks = units.map((u) => ({ text: u.text, inList: u.list !== null }));
    const waiting = blocks.filter((b) => parser.lookup(b.text, b.inList) === undefined).length;
    const changed = () => setVersion((v) => v + 1);
    return parser.request(blocks, waiting <= 2 ? changed : () => reveal.nextFrame(changed));
  }, [units, parser, reveal]);

  // More parsed units than one frame's budget: the next ones in the next frame.
  useEffect(() => {
    if (deferred) reveal.nextFrame(() => setVersion((v) => v + 1));
  });
  useEffect(() => () => reveal.cancelFrame(), [reveal]);

  const out: ReactNode[] = [];
  const blockOf = (i: number) => {
    const look = looks[i];
    return look ? <TreeBlock key={i} tree={look.tree} /> : <PlainBlock key={i} text={units[i].text} />;
  };
  for (let i = 0; i < looks.length;) {
    const { list, block } = units[i];
    if (!list) {
      out.push(blockOf(i));
      i++;
      continue;
    }
    const items: ReactNode[] = [];
    for (; i < looks.length && units[i].block === block && units[i].list; i++) items.push(blockOf(i));
    out.push(
      list.ordered ? (
        <ol key={`list${block}`} start={list.start !== 1 ? list.start : undefined}>
          {items}
        </ol>
      ) : (
        <ul key={`list${block}`}>{items}</ul>
      ),
    );
  }
  if (looks.length < units.length) {
    for (const piece of restPieces(text, units, looks.length)) {
      out.push(<RestPiece key={`rest${piece.at}`} text={piece.text} />);
    }
  }
  return <>{out}</>;
});

const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="copilot-msg-text copilot-piece">{text}</div>;
});

/** A long answer as plain text in fixed pieces; finished pieces never render again. */
function PlainText({ text }: { text: string }) {
  const pieces: string[] = [];
  for (let i = 0; i < text.length; i += PIECE_CHARS) pieces.push(text.slice(i, i + PIECE_CHARS));
  return (
    <div className="copilot-plain">
      {pieces.map((p, i) => (
        <PlainPiece key={i} text={p} />
      ))}
    </div>
  );
}

/** The cursor blinks once a second: shown for its first half, hidden for the second. */
const CURSOR_STEPS = ["0", "1"] as const;
export const CURSOR_STEP_MS = 500;

function Cursor({ text }: { text: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useHeldSteps(ref, CURSOR_STEPS, CURSOR_STEP_MS, true);
  return (
    <span ref={ref} className="copilot-cursor">
      {text}
    </span>
  );
}

const MessageItem = memo(function MessageItem({ message, last }: { message: Message; last: boolean }) {
  const m = message;
  const { text, cut } = displayText(m.text);
  let body: ReactNode;
  if (m.role === "q") body = <div className="copilot-msg-text">{text}</div>;
  else if (text.length > PLAIN_TEXT_LIMIT) body = <PlainText text={text} />;
  else body = <Markdown text={text} />;
  return (
    <div className={`copilot-msg ${m.role === "q" ? "is-q" : "is-a"}${last ? " is-last" : ""}`}>
      <div className="copilot-msg-body">
        {body}
        {m.streaming && <Cursor text="▍" />}
        {cut && <div className="copilot-cut-note">{CUT_NOTE}</div>}
      </div>
    </div>
  );
});

export interface MessageListProps {
  messages: Message[];
  partial: string;
  hint: string;
  /** Changes whenever the conversation is reset; the list then follows again. */
  conversation: number;
}

export function MessageList({ messages, partial, hint, conversation }: MessageListProps) {
  const listRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  // Whether the list follows new content. Only the user's own scrolling
  // turns it off; scroll events caused by content growth never do.
  const stick = useRef(true);
  const stickConversation = useRef(conversation);
  const lastUserInput = useRef(-Infinity);
  const dragging = useRef(false);
  // The conversation in which the jump button shows, so a reset hides it.
  const [jumpIn, setJumpIn] = useState<number | null>(null);

  const scrollToBottom = useCallback(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);

  // After every change of the content: a new conversation follows from the
  // start; otherwise follow while sticking.
  useLayoutEffect(() => {
    if (stickConversation.current !== conversation) {
      stickConversation.current = conversation;
      stick.current = true;
    }
    if (stick.current) scrollToBottom();
  }, [messages, partial, conversation, scrollToBottom]);

  // Growth that no render of this component causes (fonts, a resized
  // window, pieces laid out late) is followed too.
  useLayoutEffect(() => {
    const list = listRef.current;
    const content = contentRef.current;
    if (!list || !content || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      if (stick.current) scrollToBottom();
    });
    ro.observe(list);
    ro.observe(content);
    return () => ro.disconnect();
  }, [scrollToBottom]);

  const markUserInput = useCallback(() => {
    lastUserInput.current = performance.now();
  }, []);

  const onWheel = useCallback(
    (e: WheelEvent<HTMLDivElement>) => {
      markUserInput();
      // Scrolling up leaves the bottom at once, before the scroll lands.
      if (e.deltaY < 0 && e.currentTarget.scrollTop > 0) stick.current = false;
    },
    [markUserInput],
  );

  // The list is not focusable, so its scroll keys arrive at the window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (SCROLL_KEYS.has(e.key)) markUserInput();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [markUserInput]);

  const onPointerDown = useCallback(() => {
    // A press on the list's scroll bar drags it; releases are caught anywhere.
    dragging.current = true;
    const up = () => {
      dragging.current = false;
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  }, []);

  const onScroll = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (distance < STICK_THRESHOLD_PX) {
      stick.current = true;
      setJumpIn(null);
      return;
    }
    const byUser = dragging.current || performance.now() - lastUserInput.current < USER_SCROLL_WINDOW_MS;
    if (byUser || !stick.current) {
      stick.current = false;
      setJumpIn(stickConversation.current);
    } else {
      scrollToBottom();
    }
  }, [scrollToBottom]);

  const jumpToLatest = () => {
    stick.current = true;
    setJumpIn(null);
    scrollToBottom();
  };

  return (
    <div
      className="copilot-list"
      ref={listRef}
      onScroll={onScroll}
      onWheel={onWheel}
      onTouchMove={markUserInput}
      onPointerDown={onPointerDown}
    >
      <div className="copilot-list-content" ref={contentRef}>
        {messages.length === 0 && !partial && (
          <div className="copilot-empty">
            <Markdown text={hint} />
          </div>
        )}
        {messages.map((m, i) => (
          <MessageItem key={m.id} message={m} last={i === messages.length - 1} />
        ))}
        {partial && (
          <div className="copilot-msg is-q is-partial">
            <div className="copilot-msg-body">
              <div className="copilot-msg-text">{displayText(partial).text}</div>
              <Cursor text="…" />
            </div>
          </div>
        )}
      </div>
      {jumpIn === conversation && (
        <button className="copilot-jump" title="Jump to latest" onClick={jumpToLatest}>
          ↓ latest
        </button>
      )}
    </div>
  );
}
