import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { registerPendingEdit } from "../shell/pendingEdits";

export interface SourceModeEditorProps {
  issues: string[];
  content: string;
  /** Receives the whole text after every change. A returned promise is awaited before the next. */
  onChange: (text: string) => void | Promise<unknown>;
}

export function sourceModeBanner(issues: readonly string[]): string {
  if (issues.includes("timeout"))
    return "Source mode — this note took too long to read for the WYSIWYG editor. Edits are written as plain text.";
  return `Source mode — this note uses syntax the WYSIWYG editor can't round-trip safely (${issues.join(", ")}). Edits are written as plain text.`;
}

// Echoes of texts already handed over may come back after newer ones; remember a few.
const RECENT_SENT = 8;

/**
 * Hands texts to the save callback one at a time and in order. A text typed while a save runs
 * waits; a newer one replaces it, so the last text handed over is always the text area's.
 */
export class OrderedSender {
  private busy = false;
  private latest: string | null = null;
  private lastSent: string | null = null;
  private recent: string[] = [];
  private idleWaiters: (() => void)[] = [];

  constructor(private readonly send: (text: string) => void | Promise<unknown>) {}

  push(text: string): void {
    this.latest = text;
    if (!this.busy) this.next();
  }

  /** A text is waiting that has not been handed over yet. */
  hasUnsent(): boolean {
    return this.latest !== null && this.latest !== this.lastSent;
  }

  wasSent(text: string): boolean {
    return this.recent.includes(text);
  }

  /** Forgets the texts handed over (a new text came from outside). */
  reset(text: string): void {
    this.latest = this.lastSent = text;
    this.recent = [];
  }

  /** Resolves once every text typed so far has been handed over and its save has settled. */
  idle(): Promise<void> {
    if (!this.busy && !this.hasUnsent()) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private next(): void {
    if (!this.hasUnsent()) {
      const waiters = this.idleWaiters.splice(0);
      waiters.forEach((w) => w());
      return;
    }
    const text = this.latest!;
    this.lastSent = text;
    this.recent.push(text);
    if (this.recent.length > RECENT_SENT) this.recent.shift();
    let result: void | Promise<unknown>;
    try {
      result = this.send(text);
    } catch (err) {
      console.error("[editor] save failed", err);
      result = undefined;
    }
    if (result && typeof (result as Promise<unknown>).then === "function") {
      this.busy = true;
      (result as Promise<unknown>)
        .catch((err) => console.error("[editor] save failed", err))
        .finally(() => {
          this.busy = false;
          this.next();
        });
    } else {
      this.next();
    }
  }
}

// A text area holds line feeds only. On the way out every line the user left alone gets its
// own line end back, so an edit rewrites only the lines changed; new lines take the note's.
function lineEnd(text: string): string {
  return text.includes("\r\n") ? "\r\n" : text.includes("\r") ? "\r" : "\n";
}

function shown(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** The lines of `text`, each with the line end that closes it ("" for the last). */
function linesOf(text: string): [line: string, end: string][] {
  const out: [string, string][] = [];
  const ends = /\r\n|\r|\n/g;
  let at = 0;
  for (let m = ends.exec(text); m; m = ends.exec(text)) {
    out.push([text.slice(at, m.index), m[0]]);
    at = m.index + m[0].length;
  }
  out.push([text.slice(at), ""]);
  return out;
}

/**
 * `next` (the text area's text) written over `raw` (the note as it stands): the lines before and
 * after the changed ones keep their line ends from `raw`, the changed ones end with `eol`.
 */
export function withLineEnds(raw: string, next: string, eol: string): string {
  const before = linesOf(raw);
  const after = next.split("\n");
  const n = Math.min(before.length, after.length);
  let head = 0;
  while (head < n - 1 && before[head][0] === after[head]) head++;
  let tail = 0;
  while (tail < n - head && before[before.length - 1 - tail][0] === after[after.length - 1 - tail]) tail++;
  let out = "";
  for (let i = 0; i < head; i++) out += before[i][0] + before[i][1];
  for (let i = head; i < after.length - tail; i++) out += after[i] + (i < after.length - 1 ? eol : "");
  for (let i = before.length - tail; i < before.length; i++) out += before[i][0] + before[i][1];
  return out;
}

export function SourceModeEditor({ issues, content, onChange }: SourceModeEditorProps) {
  const [text, setText] = useState(() => shown(content));
  const eol = useRef(lineEnd(content));
  // The note as last taken in or handed over, with its own line ends.
  const raw = useRef(content);
  const textRef = useRef(text);
  textRef.current = text;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const sender = useRef<OrderedSender | null>(null);
  if (!sender.current) sender.current = new OrderedSender((t) => onChangeRef.current(t));

  useLayoutEffect(() => {
    const s = sender.current!;
    if (shown(content) === textRef.current || s.wasSent(content)) return;
    // A text typed here but not yet handed over is newer than anything from outside; it is
    // written next, so the file ends equal to the text area.
    if (s.hasUnsent()) return;
    s.reset(content);
    raw.current = content;
    eol.current = lineEnd(content);
    setText(shown(content));
  }, [content]);

  useEffect(() => registerPendingEdit(() => sender.current!.idle()), []);

  return (
    <div className="flex h-full flex-col" data-testid="source-mode">
      <div className="border-b border-[oklch(87.9%_.169_91.605)] bg-[oklch(98.7%_.022_95.277)] px-6 py-2 text-xs text-[oklch(47.3%_.137_46.201)] dark:border-[oklch(55.5%_.163_48.998)] dark:bg-[oklch(27.9%_.077_45.635)] dark:text-[oklch(87.9%_.169_91.605)]">
        {sourceModeBanner(issues)}
      </div>
      <textarea
        value={text}
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          raw.current = withLineEnds(raw.current, next, eol.current);
          sender.current!.push(raw.current);
        }}
        spellCheck={false}
        className="flex-1 resize-none bg-transparent p-6 font-mono text-sm outline-none"
        data-testid="source-textarea"
      />
    </div>
  );
}
