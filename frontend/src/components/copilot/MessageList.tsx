// The overlay's conversation: questions as plain text, answers as Markdown
// (Markdown.tsx), following new content while the user stays at the bottom.
//
// Rendering cost stays flat as an interview grows: each message is a memoised
// component, so only the message whose record changed renders again; long
// texts are laid out in pieces, and finished messages only near the view.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
  type WheelEvent,
} from "react";
import { useHeldSteps } from "../../hooks/useHeldSteps";
import type { Message } from "../../session/copilotSession";
import { CUT_NOTE, displayText } from "./displayText";
import { Markdown } from "./Markdown";
import { PlainText } from "./plainPieces";

/** Distance from the bottom under which the list counts as at its bottom. */
export const STICK_THRESHOLD_PX = 24;
/** How long after a wheel, key or touch a scroll counts as the user's. */
const USER_SCROLL_WINDOW_MS = 400;
/** Keys that scroll the list from wherever the focus is. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);

/**
 * The empty list's hint, shown at once: a line of text, in emphasis when
 * written `_so_`, as Markdown shows it.
 */
function Hint({ text }: { text: string }) {
  if (!text) return null;
  const em = /^_([^_\\*`[<&\n]+)_$/.exec(text);
  return <p>{em ? <em>{em[1]}</em> : text}</p>;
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
  if (m.role === "q") body = <PlainText text={text} />;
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
  const partialText = displayText(partial);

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
            <Hint text={hint} />
          </div>
        )}
        {messages.map((m, i) => (
          <MessageItem key={m.id} message={m} last={i === messages.length - 1} />
        ))}
        {partial && (
          <div className="copilot-msg is-q is-partial">
            <div className="copilot-msg-body">
              <PlainText text={partialText.text} />
              <Cursor text="…" />
              {partialText.cut && <div className="copilot-cut-note">{CUT_NOTE}</div>}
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
