/**
 * Emphasis, strong emphasis and strikethrough by one delimiter-stack pass over an inline run,
 * in the manner of CommonMark's "process emphasis" with its openers-bottom bound.
 *
 * The lexer leaves each run of `*`, `_` or `~` as a delimiter token; once the run is read,
 * `resolveEmphasis` pairs closers with openers from left to right and wraps what lies between
 * them. Each closer looks back only as far as the last failed search for its kind, so the pass
 * is linear in the run however the delimiters nest or fail to match. Marked's own emphasis
 * rule scans ahead for a closer from every opener and reads each span again for what it holds,
 * which costs the text's length times its depth.
 */
import type { Token, Tokens } from "marked";

export const DELIMITER = "emphasisDelimiter";

export interface DelimiterToken extends Tokens.Generic {
  type: typeof DELIMITER;
  raw: string;
  /** Where the run starts in the inline run's text. */
  start: number;
  canOpen: boolean;
  canClose: boolean;
  /** For the rule of three: as an opener, whether the run could close too. */
  openerCanClose: boolean;
  /** For the rule of three: as a closer, whether the run could open too. */
  bothFlanking: boolean;
}

const WHITESPACE = /\s/u;
const PUNCTUATION = /[\p{P}\p{S}]/u;
const ALPHANUMERIC = /[\p{L}\p{N}]/u;

type CharClass = "space" | "punct" | "other";

// ASCII by table: the Unicode expressions cost the engine more than the rest of a run's test.
const ASCII_CLASS: CharClass[] = Array.from({ length: 128 }, (_, c) => {
  const ch = String.fromCharCode(c);
  return WHITESPACE.test(ch) ? "space" : PUNCTUATION.test(ch) ? "punct" : "other";
});

function classify(ch: string, tildeIsLetter: boolean): CharClass {
  if (ch === "") return "space";
  if (ch === "~" && tildeIsLetter) return "other";
  const c = ch.charCodeAt(0);
  if (c < 128) return ASCII_CLASS[c];
  if (WHITESPACE.test(ch)) return "space";
  return PUNCTUATION.test(ch) ? "punct" : "other";
}

function isAlphanumeric(ch: string): boolean {
  const c = ch.charCodeAt(0);
  if (c < 128) return (c >= 48 && c <= 57) || ((c | 32) >= 97 && (c | 32) <= 122);
  return ALPHANUMERIC.test(ch);
}

function charBefore(text: string, at: number): string {
  if (at <= 0) return "";
  const low = text.charCodeAt(at - 1);
  if (low >= 0xdc00 && low <= 0xdfff && at >= 2) {
    const high = text.charCodeAt(at - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(at - 2, at);
  }
  return text.charAt(at - 1);
}

function charAt(text: string, at: number): string {
  const c = text.charCodeAt(at);
  if (!(c >= 0xd800 && c <= 0xdbff)) return text.charAt(at);
  const cp = text.codePointAt(at)!;
  return String.fromCodePoint(cp);
}

/**
 * The delimiter run of `text` that starts at `start`, or null where there is none (a run of
 * three or more tildes is text). `afterToken`: the run follows a token other than text, which
 * marked treats as the start of the line when it decides whether the run may open.
 */
export function delimiterRun(text: string, start: number, afterToken: boolean): DelimiterToken | null {
  const delim = text.charAt(start);
  if (delim !== "*" && delim !== "_" && delim !== "~") return null;
  let end = start + 1;
  while (end < text.length && text.charAt(end) === delim) end++;
  if (delim === "~" && end - start > 2) return null;

  // Whether the run can close: CommonMark's flanking rules on the characters around it, with
  // marked's reading of a tilde next to "*": a letter before the run, passed over after it.
  let nextAt = end;
  if (delim === "*") while (text.charAt(nextAt) === "~") nextAt++;
  const before = classify(charBefore(text, start), delim === "*");
  const after = classify(charAt(text, nextAt), false);
  const leftFlanking = after !== "space" && (after !== "punct" || before !== "other");
  const rightFlanking = before !== "space" && (before !== "punct" || after !== "other");
  const canClose = delim === "_" ? rightFlanking && (!leftFlanking || after === "punct") : rightFlanking;
  const bothFlanking = delim === "_" ? before === "punct" && after === "punct" : leftFlanking && rightFlanking;

  // Whether it can open, as marked decides at the run: on the character right after it (a
  // tilde there counts as a letter) and the one before it, which is none after a token.
  const prev = afterToken ? "" : charBefore(text, start);
  const nextClass = classify(charAt(text, end), delim !== "~");
  // Before a strikethrough run, "*" and "_" do not count as punctuation.
  let prevClass = classify(prev, false);
  if (delim === "~" && (prev === "*" || prev === "_")) prevClass = "other";
  let canOpen = nextClass !== "space" && (nextClass !== "punct" || prevClass !== "other");
  if (delim === "_" && nextClass === "other" && prev !== "" && isAlphanumeric(prev)) canOpen = false;
  // As an opener, whether the run could also close, for the rule of three.
  const actualPrev = classify(charBefore(text, start), false);
  const openerCanClose = actualPrev !== "space" && (nextClass === "punct" || (delim === "*" && actualPrev === "other"));
  const raw = text.slice(start, end);
  return { type: DELIMITER, raw, text: raw, start, canOpen, canClose, openerCanClose, bothFlanking };
}

/** Whether the two runs may pair as opener and closer, by their characters and lengths. */
export function canPair(opener: DelimiterToken, closer: DelimiterToken): boolean {
  const o = opener.raw;
  const c = closer.raw;
  if (o.charAt(0) !== c.charAt(0)) return false;
  if (o.charAt(0) === "~") return o.length === c.length;
  return !oddMatch(o.length, opener.openerCanClose, c.length, closer.bothFlanking);
}

// CommonMark's rule of three.
function oddMatch(openerLength: number, openerCanClose: boolean, closerLength: number, closerCanOpen: boolean): boolean {
  return (
    (openerCanClose || closerCanOpen) &&
    (openerLength + closerLength) % 3 === 0 &&
    !(openerLength % 3 === 0 && closerLength % 3 === 0)
  );
}

// ------------------------------------------------------------------ the pass

// Classes rather than object literals: every node and delimiter has one shape, and the pass's
// small methods, called per token, are what the engine compiles; one long function that runs
// once per run stays in its slowest tier.
class Node {
  prev: Node | null;
  next: Node | null = null;
  /** For a span made here: its first and last child. */
  first: Node | null = null;
  last: Node | null = null;
  depth = 0;

  constructor(
    public token: Token,
    prev: Node | null,
  ) {
    this.prev = prev;
  }
}

class Delimiter {
  /** The next run of "*" or "_" in the text, matched or not. */
  following: Delimiter | null = null;
  char: string;
  /** The run's length as written, for the rule of three. */
  length: number;
  /** Characters not yet used by a span; they are the run's innermost ones. */
  remaining: number;
  start: number;
  canOpen: boolean;
  canClose: boolean;
  openerCanClose: boolean;
  bothFlanking: boolean;
  next: Delimiter | null = null;

  constructor(
    public node: Node,
    t: DelimiterToken,
    public prev: Delimiter | null,
  ) {
    this.char = t.raw.charAt(0);
    this.length = t.raw.length;
    this.remaining = t.raw.length;
    this.start = t.start;
    this.canOpen = t.canOpen;
    this.canClose = t.canClose;
    this.openerCanClose = t.openerCanClose;
    this.bothFlanking = t.bothFlanking;
  }
}

/**
 * A single "*" that follows its opener's next run, a "__" of its own, and comes before another
 * "__" is taken as standing inside that strong span rather than closing the opener: `*__*__`
 * reads as `*<strong>*</strong>`. The same with the two characters swapped.
 */
function insideOtherStrong(opener: Delimiter, closer: Delimiter): boolean {
  if (closer.length !== 1) return false;
  const strong = opener.following;
  if (!strong || strong.char === opener.char || strong.length !== 2 || strong.following !== closer) return false;
  const after = closer.following;
  return after !== null && after.char === strong.char && after.length >= 2;
}

function bottomKey(d: Delimiter): number {
  return d.char === "~" ? -d.length : d.char.charCodeAt(0) * 8 + (d.canOpen ? 4 : 0) + (d.length % 3);
}

function text(raw: string): Tokens.Text {
  return { type: "text", raw, text: raw, escaped: false };
}

/**
 * Pairs the delimiter tokens of one inline run's `tokens` (which tile `source`) into em,
 * strong and del tokens, in place. Spans are not made deeper than `maxDepth`; the delimiters
 * that would open them stay text.
 */
export function resolveEmphasis(
  tokens: Token[],
  source: string,
  maxDepth: number,
  /** What the text right before an underscore closer reads as once the span ends there. */
  beforeUnderscoreCloser?: (token: Tokens.Text) => Token[] | null,
): void {
  if (!tokens.some((t) => t.type === DELIMITER)) return;
  const pass = new Pass(source, maxDepth, beforeUnderscoreCloser);
  for (let i = 0; i < tokens.length; i++) pass.append(tokens[i]);
  for (let closer = pass.firstDelim; closer; ) closer = pass.close(closer);
  const resolved: Token[] = [];
  pass.collect(pass.head, resolved);
  tokens.length = 0;
  for (let i = 0; i < resolved.length; i++) tokens.push(resolved[i]);
}

class Pass {
  head: Node | null = null;
  tail: Node | null = null;
  firstDelim: Delimiter | null = null;
  lastDelim: Delimiter | null = null;
  lastEmphasis: Delimiter | null = null;
  /** Where the last search for an opener of each kind gave up: no opener at or before it fits. */
  bottoms = new Map<number, number>();

  constructor(
    private readonly source: string,
    private readonly maxDepth: number,
    private readonly beforeUnderscoreCloser: ((token: Tokens.Text) => Token[] | null) | undefined,
  ) {}

  append(token: Token): void {
    const node = new Node(token, this.tail);
    if (this.tail) this.tail.next = node;
    else this.head = node;
    this.tail = node;
    if (token.type !== DELIMITER) return;
    const d = new Delimiter(node, token as DelimiterToken, this.lastDelim);
    if (d.char !== "~") {
      if (this.lastEmphasis) this.lastEmphasis.following = d;
      this.lastEmphasis = d;
    }
    if (this.lastDelim) this.lastDelim.next = d;
    else this.firstDelim = d;
    this.lastDelim = d;
  }

  private removeDelimiter(d: Delimiter): void {
    if (d.prev) d.prev.next = d.next;
    else this.firstDelim = d.next;
    if (d.next) d.next.prev = d.prev;
    else this.lastDelim = d.prev;
  }

  private unlink(n: Node): void {
    if (n.prev) n.prev.next = n.next;
    else this.head = n.next;
    if (n.next) n.next.prev = n.prev;
    else this.tail = n.prev;
  }

  private opener(closer: Delimiter, bottom: number): Delimiter | null {
    for (let opener = closer.prev; opener && opener.start > bottom; opener = opener.prev) {
      if (opener.char !== closer.char || !opener.canOpen) continue;
      if (closer.char === "~") {
        if (opener.length === closer.length) return opener;
      } else if (!oddMatch(opener.length, opener.openerCanClose, closer.length, closer.bothFlanking)) {
        if (!insideOtherStrong(opener, closer)) return opener;
      } else if (!opener.openerCanClose) {
        // An opener that cannot close still holds the closer to itself: what opened before
        // it stays open.
        return null;
      }
    }
    return null;
  }

  /** Pairs `closer` with an opener where one fits; the delimiter to look at next. */
  close(closer: Delimiter): Delimiter | null {
    if (!closer.canClose) return closer.next;
    const key = bottomKey(closer);
    const found = this.opener(closer, this.bottoms.get(key) ?? -1);
    if (found) {
      // What the span would hold: everything between the two runs.
      let depth = 0;
      for (let n = found.node.next; n && n !== closer.node; n = n.next) depth = Math.max(depth, n.depth);
      if (depth + 1 <= this.maxDepth) return this.wrap(found, closer, depth + 1);
    }
    // No opener: later closers of this kind need not look past here.
    this.bottoms.set(key, closer.prev ? closer.prev.start : -1);
    const next = closer.next;
    if (!closer.canOpen) this.removeDelimiter(closer);
    return next;
  }

  /** Wraps what lies between `found` and `closer` in a span; the delimiter to look at next. */
  private wrap(found: Delimiter, closer: Delimiter, depth: number): Delimiter | null {
    const use = closer.char === "~" ? closer.length : closer.remaining >= 2 && found.remaining >= 2 ? 2 : 1;
    const from = found.start + found.remaining - use;
    const closerStart = closer.start + closer.length - closer.remaining;
    const raw = this.source.slice(from, closerStart + use);
    const type = closer.char === "~" ? "del" : use === 2 ? "strong" : "em";
    const token = { type, raw, text: raw.slice(use, raw.length - use), tokens: [] as Token[] } as Token;
    const lastInside = closer.node.prev!;
    if (closer.char === "_" && this.beforeUnderscoreCloser && lastInside !== found.node && lastInside.token.type === "text") {
      const parts = this.beforeUnderscoreCloser(lastInside.token as Tokens.Text);
      if (parts) {
        let prev = lastInside.prev!;
        for (const part of parts) {
          const n = new Node(part, prev);
          prev.next = n;
          prev = n;
        }
        prev.next = closer.node;
        closer.node.prev = prev;
      }
    }
    const first = found.node.next === closer.node ? null : found.node.next;
    const last = first ? closer.node.prev : null;
    const span = new Node(token, found.node);
    span.next = closer.node;
    span.first = first;
    span.last = last;
    span.depth = depth;
    if (first) first.prev = null;
    if (last) last.next = null;
    found.node.next = span;
    closer.node.prev = span;

    found.remaining -= use;
    closer.remaining -= use;
    (found.node.token as Tokens.Text).raw = (found.node.token as Tokens.Text).text = found.char.repeat(found.remaining);
    (closer.node.token as Tokens.Text).raw = (closer.node.token as Tokens.Text).text = closer.char.repeat(closer.remaining);
    // Delimiters between the two can no longer pair.
    found.next = closer;
    closer.prev = found;
    if (found.remaining === 0) {
      this.unlink(found.node);
      this.removeDelimiter(found);
    }
    if (closer.remaining === 0) {
      this.unlink(closer.node);
      const next = closer.next;
      this.removeDelimiter(closer);
      return next;
    }
    return closer;
  }

  collect(first: Node | null, out: Token[]): void {
    for (let n = first; n; n = n.next) {
      const token = n.token;
      if (token.type === DELIMITER) {
        if (token.raw !== "") out.push(text(token.raw));
      } else {
        if (n.depth > 0) {
          const inner: Token[] = [];
          this.collect(n.first, inner);
          (token as Tokens.Em).tokens = inner;
        }
        out.push(token);
      }
    }
  }
}
