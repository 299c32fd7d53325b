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

interface Node {
  token: Token;
  prev: Node | null;
  next: Node | null;
  /** For a span made here: its first and last child. */
  first?: Node | null;
  last?: Node | null;
  depth: number;
}

interface Delimiter {
  node: Node;
  /** The next run of "*" or "_" in the text, matched or not. */
  following: Delimiter | null;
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
  prev: Delimiter | null;
  next: Delimiter | null;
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
  let head: Node | null = null;
  let tail: Node | null = null;
  let firstDelim: Delimiter | null = null;
  let lastDelim: Delimiter | null = null;
  let lastEmphasis: Delimiter | null = null;
  for (const token of tokens) {
    const node: Node = { token, prev: tail, next: null, depth: 0 };
    if (tail) tail.next = node;
    else head = node;
    tail = node;
    if (token.type === DELIMITER) {
      const t = token as DelimiterToken;
      const d: Delimiter = {
        node,
        char: t.raw.charAt(0),
        length: t.raw.length,
        remaining: t.raw.length,
        start: t.start,
        canOpen: t.canOpen,
        canClose: t.canClose,
        openerCanClose: t.openerCanClose,
        bothFlanking: t.bothFlanking,
        prev: lastDelim,
        next: null,
        following: null,
      };
      if (d.char !== "~") {
        if (lastEmphasis) lastEmphasis.following = d;
        lastEmphasis = d;
      }
      if (lastDelim) lastDelim.next = d;
      else firstDelim = d;
      lastDelim = d;
    }
  }

  const removeDelimiter = (d: Delimiter) => {
    if (d.prev) d.prev.next = d.next;
    else firstDelim = d.next;
    if (d.next) d.next.prev = d.prev;
    else lastDelim = d.prev;
  };
  const unlink = (n: Node) => {
    if (n.prev) n.prev.next = n.next;
    else head = n.next;
    if (n.next) n.next.prev = n.prev;
    else tail = n.prev;
  };

  // Where the last search for an opener of each kind gave up: no opener at or before it fits.
  const bottoms = new Map<number, number>();
  let closer = firstDelim as Delimiter | null;
  while (closer) {
    if (!closer.canClose) {
      closer = closer.next;
      continue;
    }
    const key = bottomKey(closer);
    const bottom = bottoms.get(key) ?? -1;
    let opener = closer.prev;
    let found: Delimiter | null = null;
    while (opener && opener.start > bottom) {
      if (opener.char === closer.char && opener.canOpen) {
        if (closer.char === "~") {
          if (opener.length === closer.length) {
            found = opener;
            break;
          }
        } else {
          if (!oddMatch(opener.length, opener.openerCanClose, closer.length, closer.bothFlanking)) {
            if (!insideOtherStrong(opener, closer)) {
              found = opener;
              break;
            }
          } else if (!opener.openerCanClose) {
            // An opener that cannot close still holds the closer to itself: what opened before
            // it stays open.
            break;
          }
        }
      }
      opener = opener.prev;
    }

    let span: Node | null = null;
    if (found) {
      // What the span would hold: everything between the two runs.
      let depth = 0;
      for (let n = found.node.next; n && n !== closer.node; n = n.next) depth = Math.max(depth, n.depth);
      if (depth + 1 <= maxDepth) {
        const use = closer.char === "~" ? closer.length : closer.remaining >= 2 && found.remaining >= 2 ? 2 : 1;
        const from = found.start + found.remaining - use;
        const closerStart = closer.start + closer.length - closer.remaining;
        const raw = source.slice(from, closerStart + use);
        const type = closer.char === "~" ? "del" : use === 2 ? "strong" : "em";
        const token = { type, raw, text: raw.slice(use, raw.length - use), tokens: [] as Token[] } as Token;
        const lastInside = closer.node.prev!;
        if (closer.char === "_" && beforeUnderscoreCloser && lastInside !== found.node && lastInside.token.type === "text") {
          const parts = beforeUnderscoreCloser(lastInside.token as Tokens.Text);
          if (parts) {
            let prev = lastInside.prev!;
            for (const part of parts) {
              const n: Node = { token: part, prev, next: null, depth: 0 };
              prev.next = n;
              prev = n;
            }
            prev.next = closer.node;
            closer.node.prev = prev;
          }
        }
        const first = found.node.next === closer.node ? null : found.node.next;
        const last = first ? closer.node.prev : null;
        span = { token, prev: found.node, next: closer.node, first, last, depth: depth + 1 };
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
          unlink(found.node);
          removeDelimiter(found);
        }
        if (closer.remaining === 0) {
          unlink(closer.node);
          const next = closer.next;
          removeDelimiter(closer);
          closer = next;
        }
        continue;
      }
    }
    // No opener: later closers of this kind need not look past here.
    bottoms.set(key, closer.prev ? closer.prev.start : -1);
    const next = closer.next;
    if (!closer.canOpen) removeDelimiter(closer);
    closer = next;
  }

  const collect = (first: Node | null | undefined): Token[] => {
    const out: Token[] = [];
    for (let n = first ?? null; n; n = n.next) {
      const token = n.token;
      if (token.type === DELIMITER) {
        if (token.raw !== "") out.push(text(token.raw));
      } else {
        if (n.depth > 0) (token as Tokens.Em).tokens = collect(n.first);
        out.push(token);
      }
    }
    return out;
  };
  const resolved = collect(head);
  tokens.length = 0;
  for (const t of resolved) tokens.push(t);
}
