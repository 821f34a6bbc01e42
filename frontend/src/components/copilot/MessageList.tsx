// The overlay's conversation: questions as plain text, answers as Markdown,
// following new content while the user stays at the bottom.
//
// Rendering cost stays flat as an interview grows: each message is a memoised
// component, so only the message whose record changed renders again; within a
// streaming answer only the last Markdown block is parsed again; finished
// messages are laid out only near the view; and an answer longer than
// PLAIN_TEXT_LIMIT is shown as plain text in fixed pieces.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type WheelEvent,
} from "react";
import ReactMarkdown, { type AllowElement, type Components } from "react-markdown";
import { open } from "../../framework";
import { useHeldSteps } from "../../hooks/useHeldSteps";
import type { Message } from "../../session/copilotSession";
import { markupCost, planBlocks, splitBlocks, splitList, type ListSplit } from "./markdownBlocks";

/** Distance from the bottom under which the list counts as at its bottom. */
export const STICK_THRESHOLD_PX = 24;
/** Answers longer than this are shown as plain text rather than parsed as Markdown. */
export const PLAIN_TEXT_LIMIT = 32_000;
/** Size of one plain-text piece of a long answer. */
const PIECE_CHARS = 16_000;
/** Least size of one piece of a block shown as plain text; pieces end at a line's end. */
export const BLOCK_PIECE_CHARS = 2_000;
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

/** Drops the list around a group of items; the group's list element holds them all. */
const unwrapList: AllowElement = (element, _index, parent) =>
  !(parent?.type === "root" && (element.tagName === "ul" || element.tagName === "ol"));

/**
 * One top-level block, or one group of a long list's items (`inList`); a
 * block too intricate to parse cheaply shows as plain text.
 */
const MarkdownBlock = memo(function MarkdownBlock({
  text,
  plain,
  inList = false,
}: {
  text: string;
  plain: boolean;
  inList?: boolean;
}) {
  if (plain) return <PlainBlock text={text} />;
  if (inList) {
    return (
      <ReactMarkdown components={MARKDOWN_COMPONENTS} allowElement={unwrapList} unwrapDisallowed>
        {text}
      </ReactMarkdown>
    );
  }
  return <ReactMarkdown components={MARKDOWN_COMPONENTS}>{text}</ReactMarkdown>;
});

/** What is parsed as one piece: a block, or a group of a long list's items. */
interface Unit {
  text: string;
  /** The list that the group belongs to, and the block that holds it. */
  list: ListSplit | null;
  block: number;
}

/**
 * The text's blocks, a block that ends in a long list cut into its head and
 * groups of items (unless a group is past the bounds, which the whole block
 * then shows as).
 */
function unitsOf(text: string): Unit[] {
  const units: Unit[] = [];
  splitBlocks(text).forEach((block, i) => {
    const list = splitList(block);
    if (!list || list.groups.some((g) => markupCost(g) === Infinity)) {
      units.push({ text: block, list: null, block: i });
      return;
    }
    if (list.head) units.push({ text: list.head, list: null, block: i });
    for (const group of list.groups) units.push({ text: group, list, block: i });
  });
  return units;
}

/**
 * CommonMark with the renderer's defaults: raw HTML becomes text and link
 * addresses outside http(s), irc(s), mailto and xmpp are emptied. The text
 * is rendered block by block (a long list group by group), so while an
 * answer streams only its last block is parsed again, and an answer that
 * arrives at once is parsed a few blocks a frame (the rest shows as plain
 * text until its turn).
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  // How many leading units have been parsed; they stay parsed.
  const [ready, setReady] = useState(0);
  const units = unitsOf(text);
  const plan = planBlocks(
    units.map((u) => u.text),
    ready,
  );
  const { parsed, deferred } = plan;
  if (!deferred && parsed !== ready) setReady(parsed);
  useEffect(() => {
    if (!deferred) return;
    const frame = requestAnimationFrame(() => setReady(parsed));
    return () => cancelAnimationFrame(frame);
  }, [parsed, deferred]);
  const out: ReactNode[] = [];
  for (let i = 0; i < units.length;) {
    const { list, block } = units[i];
    if (!list) {
      out.push(<MarkdownBlock key={i} text={units[i].text} plain={plan.blocks[i].plain} />);
      i++;
      continue;
    }
    const items: ReactNode[] = [];
    for (; i < units.length && units[i].block === block && units[i].list; i++) {
      items.push(<MarkdownBlock key={i} text={units[i].text} plain={plan.blocks[i].plain} inList />);
    }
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
  let body: ReactNode;
  if (m.role === "q") body = <div className="copilot-msg-text">{m.text}</div>;
  else if (m.text.length > PLAIN_TEXT_LIMIT) body = <PlainText text={m.text} />;
  else body = <Markdown text={m.text} />;
  return (
    <div className={`copilot-msg ${m.role === "q" ? "is-q" : "is-a"}${last ? " is-last" : ""}`}>
      <div className="copilot-msg-body">
        {body}
        {m.streaming && <Cursor text="▍" />}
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
              <div className="copilot-msg-text">{partial}</div>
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
