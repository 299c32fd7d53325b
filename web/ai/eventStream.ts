// Reader of a Messages API event stream as the hosted AI proxy relays it: server-sent events, one
// JSON event per data field. Lines may end in CRLF, LF or CR (as in any event stream), so a
// proxy that writes CRLF reads exactly like one that writes LF.

export class IncompleteAnswerError extends Error {
  constructor() {
    super("The answer stream ended before the answer was complete.");
  }
}

export class EmptyAnswerError extends Error {
  constructor() {
    super("Claude returned no text content");
  }
}

export interface StreamEvent {
  type?: unknown;
  delta?: { type?: unknown; text?: unknown };
  error?: { message?: unknown };
}

/**
 * Feeds bytes in, calls `onText` with each text delta, and at `finish()` tells whether the stream
 * was a complete answer: it must have ended with `message_stop`, carried no error event, and
 * held some text.
 */
export class AiEventStreamReader {
  private readonly decoder = new TextDecoder("utf-8", { fatal: false });
  private buffer = "";
  private data: string[] = [];
  private stopped = false;
  private failure: Error | null = null;
  private text = "";

  constructor(private readonly onText: (piece: string) => void = () => {}) {}

  /** The text so far. */
  get answer(): string {
    return this.text;
  }

  push(bytes: Uint8Array): void {
    this.feed(this.decoder.decode(bytes, { stream: true }), false);
  }

  /** Ends the stream; throws when it was not a complete answer, else returns the whole text. */
  finish(): string {
    this.feed(this.decoder.decode(), true);
    if (this.failure) throw this.failure;
    if (!this.stopped) throw new IncompleteAnswerError();
    if (this.text.trim() === "") throw new EmptyAnswerError();
    return this.text;
  }

  private feed(decoded: string, atEnd: boolean): void {
    this.buffer += decoded;
    for (;;) {
      const m = /\r\n|\r|\n/.exec(this.buffer);
      if (!m) break;
      // A CR at the very end may be the first half of a CRLF split between two chunks.
      if (m[0] === "\r" && m.index === this.buffer.length - 1 && !atEnd) break;
      const line = this.buffer.slice(0, m.index);
      this.buffer = this.buffer.slice(m.index + m[0].length);
      this.line(line);
    }
    // A last event without its closing blank line is incomplete, and dropped.
    if (atEnd) this.buffer = "";
  }

  private line(line: string): void {
    if (line === "") return this.dispatch();
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    if (field !== "data") return;
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    this.data.push(value);
  }

  private dispatch(): void {
    const data = this.data.join("\n").trim();
    this.data = [];
    if (data === "" || data === "[DONE]" || this.failure || this.stopped) return;
    let event: StreamEvent;
    try {
      event = JSON.parse(data) as StreamEvent;
    } catch {
      return; // a malformed event carries nothing we could use
    }
    if (!event || typeof event !== "object") return;
    if (event.type === "content_block_delta" && event.delta?.type === "text_delta" && typeof event.delta.text === "string") {
      this.text += event.delta.text;
      this.onText(event.delta.text);
    } else if (event.type === "message_stop") {
      this.stopped = true;
    } else if (event.type === "error") {
      const message = event.error?.message;
      this.failure = new Error(typeof message === "string" && message !== "" ? message : JSON.stringify(event));
    }
  }
}
