/**
 * Marked's inline loop, with each rule tried only where the character at hand can start it.
 *
 * Marked's lexer tries a dozen rules at every inline token, and before reading a run it masks
 * a copy of it (links, code and HTML blotted out) for its emphasis rules. On text full of
 * syntax characters the tokens are a few characters long, so that fixed cost per token and
 * per run is most of the reading. This loop calls the same tokenizer methods in the same order
 * and builds the same tokens, but skips each rule whose first character cannot match, and
 * skips the masked copy: the reader's emphasis comes from the delimiter pass, and marked's
 * emphasis rules, the only users of the copy, give nothing inside a tracked run.
 *
 * Where a run would need marked's emphasis fallback (a delimiter run the delimiter extension
 * leaves alone) the loop gives up and marked reads the run instead.
 */
import type { Lexer, Token, Tokens, TokenizerExtensionFunction } from "marked";

/** Marked's rules that the loop needs and marked keeps to itself. */
interface FastRules {
  /** The length of the text token at the start of `src`, by marked's text rule less its look-ahead for e-mail addresses (they are cut by `bare`). */
  text: (src: string) => number;
}

// The e-mail parts of marked's text rule; marked reads with the rule without them and finds
// addresses with one scan of the run.
const EMAIL_PARTS = [
  /[A-Za-z0-9.+-]+(?=@)|/.source,
  /(?=[a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-]+@)|/.source,
  /|[^a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-](?=[a-zA-Z0-9.!#$%&'*+\/=?_`{\|}~-]+@)/.source,
];
const DOMAIN = /[a-zA-Z0-9-_]+(?:\.[a-zA-Z0-9-_]*[a-zA-Z0-9])+(?![\w-])/.source;
const BARE = new RegExp(`(^|[^A-Za-z0-9._+-])[A-Za-z0-9._+-]+(?=@${DOMAIN})`, "g");
const URL_START = /^(?:(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|www\.[a-zA-Z0-9-]|(?:mailto|xmpp):)/;

const fastRules = new WeakMap<RegExp, FastRules | null>();

/** The rules for marked's text rule `text`; null when it is not the rule they were made for. */
export function rulesFor(text: RegExp): FastRules | null {
  let known = fastRules.get(text);
  if (known === undefined) {
    let source = text.source;
    for (const part of EMAIL_PARTS) {
      const at = source.indexOf(part);
      source = at === -1 || source.indexOf(part, at + 1) !== -1 ? "" : source.slice(0, at) + source.slice(at + part.length);
    }
    let read: ((src: string) => number) | null = null;
    if (source === TEXT_RULE && text.flags === "") read = textLength;
    else if (source) {
      const rule = new RegExp(source, text.flags);
      read = (src) => rule.exec(src)?.[0].length ?? 0;
    }
    known = read ? { text: read } : null;
    fastRules.set(text, known);
  }
  return known;
}

/** Gave up: the run needs a rule this loop does not replay. */
export const GAVE_UP = null;

function isTextToken(t: Token | undefined): t is Tokens.Text {
  return t !== undefined && t.type === "text";
}

/**
 * Reads the inline run `src` into `tokens` as marked's own loop does (its tokenizer must not
 * give emphasis or strikethrough inside the run); `GAVE_UP` where marked must read it, with
 * `tokens` and the lexer's state as they were.
 */
export function readInline(lexer: Lexer, src: string, tokens: Token[]): Token[] | null {
  const tokenizer = lexer.tokenizer;
  const inline = tokenizer.rules.inline as Record<string, RegExp>;
  const other = tokenizer.rules.other as unknown as Record<string, RegExp>;
  const rules = rulesFor(inline.text);
  if (!rules) return GAVE_UP;
  if (src === "") return tokens;
  const state = lexer.state;
  const { inLink, inRawBlock, linkEmitted } = state;
  const startLength = tokens.length;

  const extensions = (lexer.options.extensions?.inline ?? []) as TokenizerExtensionFunction[];
  const starts = lexer.options.extensions?.startInline as ((src: string) => number | void)[] | undefined;
  const context = { lexer };
  const links = lexer.tokens.links;
  const length = src.length;
  const bare = src.includes("@") ? src.matchAll(BARE) : undefined;
  let address = bare?.next().value;
  let e = src;
  let shortest = Infinity;
  let lastCloser: number | undefined;
  let hasDefinitions = false;
  for (const _ in links) {
    hasDefinitions = true;
    break;
  }

  outer: while (e) {
    if (e.length < shortest) shortest = e.length;
    else throw new Error(`Infinite loop on byte: ${e.charCodeAt(0)}`);
    let u: Token | undefined;
    for (const extension of extensions) {
      u = extension.call(context, e, tokens) as Token | undefined;
      if (u) {
        e = e.substring(u.raw.length);
        tokens.push(u);
        continue outer;
      }
    }
    const c = e.charCodeAt(0);
    switch (c) {
      case 92: // "\"
        if ((u = tokenizer.escape(e))) {
          e = e.substring(u.raw.length);
          tokens.push(u);
          continue;
        }
        break;
      case 60: // "<"
        if ((u = tokenizer.tag(e))) {
          e = e.substring(u.raw.length);
          tokens.push(u);
          continue;
        }
        break;
      case 91: // "["
      case 33: {
        // "!"
        if (c === 33 && e.charCodeAt(1) !== 91) break;
        if (lastCloser === undefined) lastCloser = src.lastIndexOf("]");
        const at = length - e.length;
        if (lastCloser < at) break;
        // Where the label can end decides which link forms may match at all.
        const label = labelEnd(e, c === 33 ? 2 : 1);
        const next = label.end < 0 ? -1 : e.charCodeAt(label.end + 1);
        if ((label.end === UNKNOWN || next === 40) && (u = tokenizer.link(e))) {
          e = e.substring(u.raw.length);
          tokens.push(u);
          continue;
        }
        if (label.end === NONE || (label.end >= 0 && next !== 91 && label.nested)) break;
        // Without definitions a reference gives its first character as text, which joins the
        // text before it just as the text rule's reading would (but for an address at "www.",
        // which only a token that starts there finds).
        const previous = tokens[tokens.length - 1];
        if (!hasDefinitions && isTextToken(previous) && !e.startsWith("www.", c === 33 ? 2 : 1)) break;
        if ((u = tokenizer.reflink(e, links))) {
          e = e.substring(u.raw.length);
          const last = tokens[tokens.length - 1];
          if (u.type === "text" && isTextToken(last)) {
            last.raw += u.raw;
            last.text += u.text;
          } else tokens.push(u);
          continue;
        }
        break;
      }
      case 42: // "*"
      case 95: // "_"
      case 126: // "~"
        // A delimiter run the delimiter extension left: marked's emphasis fallback decides.
        tokens.length = startLength;
        state.inLink = inLink;
        state.inRawBlock = inRawBlock;
        state.linkEmitted = linkEmitted;
        return GAVE_UP;
    }
    if (c === 96 && (u = tokenizer.codespan(e))) {
      e = e.substring(u.raw.length);
      tokens.push(u);
      continue;
    }
    if ((c === 32 || c === 92 || c === 10) && (u = tokenizer.br(e))) {
      e = e.substring(u.raw.length);
      tokens.push(u);
      continue;
    }
    if (c === 60 && (u = tokenizer.autolink(e))) {
      e = e.substring(u.raw.length);
      tokens.push(u);
      continue;
    }
    let localStart = Infinity;
    let addressEnd = Infinity;
    if (bare && !state.inLink) {
      const at = length - e.length;
      while (address && address.index! + address[0].length <= at) address = bare.next().value;
      if (address) {
        localStart = address.index! + address[1].length - at;
        addressEnd = address.index! + address[0].length - at;
      }
    }
    if (!state.inLink && (localStart <= 0 || urlMayStart(c, e)) && (u = tokenizer.url(e))) {
      e = e.substring(u.raw.length);
      tokens.push(u);
      continue;
    }
    let k = e;
    if (starts) {
      let cut = Infinity;
      const rest = e.slice(1);
      for (const start of starts) {
        const d = start.call(context, rest);
        if (typeof d === "number" && d >= 0) cut = Math.min(cut, d);
      }
      if (cut < Infinity && cut >= 0) k = e.substring(0, cut + 1);
    }
    if (localStart > 0 && addressEnd < k.length) k = k.slice(0, localStart);
    const end = rules.text(k);
    if (end > 0) {
      const raw = k.slice(0, end);
      const text = state.inRawBlock ? raw : decodeReferences(raw, other);
      e = e.substring(raw.length);
      const last = tokens[tokens.length - 1];
      if (isTextToken(last)) {
        last.raw += raw;
        last.text += text;
      } else tokens.push({ type: "text", raw, text, escaped: state.inRawBlock } as Tokens.Text);
      continue;
    }
    throw new Error(`Infinite loop on byte: ${c}`);
  }
  return tokens;
}

// Marked's text rule (less its e-mail look-ahead): a run of backticks or tildes or any one
// character, then everything up to a character that may start other syntax, a line end (with
// the spaces before it), a web address or "mailto:"/"xmpp:".
export const TEXT_RULE =
  /^(?:[^a-zA-Z0-9](?=(?:mailto|xmpp):)|(`+|~+|[^`~])(?:(?=[`~])|(?= *\n)|[\s\S]*?(?:(?=[\\<!\[`*~_]|\b_| *\n|(?<![a-zA-Z])(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|(?<![^\s*_~(])www\.|$)|[^ ](?= *\n)|[^a-zA-Z0-9](?=(?:mailto|xmpp):))))/
    .source;

// "\", "<", "!", "[", "`", "*", "~", "_"
const STOPS = new Uint8Array(128);
for (const ch of "\\<![`*~_") STOPS[ch.charCodeAt(0)] = 1;

function isAsciiAlphanumeric(c: number): boolean {
  return (c >= 48 && c <= 57) || ((c | 32) >= 97 && (c | 32) <= 122);
}

/** Whether a JavaScript "\s" character. */
function isSpace(c: number): boolean {
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

function protocolAt(s: string, i: number): boolean {
  const c = s.charCodeAt(i);
  return (c === 109 && s.startsWith("mailto:", i)) || (c === 120 && s.startsWith("xmpp:", i));
}

const WEB_ADDRESS = /(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\//y;

/** The length of marked's text token at the start of `s` (`TEXT_RULE`, as a scan). */
export function textLength(s: string): number {
  const n = s.length;
  if (n === 0) return 0;
  const first = s.charCodeAt(0);
  if (!isAsciiAlphanumeric(first) && protocolAt(s, 1)) return 1;
  let p = 1;
  if (first === 96 || first === 126) while (p < n && s.charCodeAt(p) === first) p++;
  for (; p < n; p++) {
    const c = s.charCodeAt(p);
    if (c < 128 && STOPS[c]) return p;
    if (c === 10) return p;
    if (c === 32) {
      // Spaces: a line end after them ends the text before them.
      let q = p + 1;
      while (q < n && s.charCodeAt(q) === 32) q++;
      if (q < n && s.charCodeAt(q) === 10) return p;
      if (protocolAt(s, q)) return q;
      p = q - 1;
      continue;
    }
    const prev = s.charCodeAt(p - 1);
    if ((c === 104 || c === 72 || c === 102 || c === 70) && !((prev | 32) >= 97 && (prev | 32) <= 122)) {
      WEB_ADDRESS.lastIndex = p;
      if (WEB_ADDRESS.test(s)) return p;
    }
    if (c === 119 && (isSpace(prev) || prev === 42 || prev === 95 || prev === 126 || prev === 40) && s.startsWith("www.", p)) return p;
    // The last character before a line end (after any spaces) goes with the text.
    let q = p + 1;
    while (q < n && s.charCodeAt(q) === 32) q++;
    if (q < n && s.charCodeAt(q) === 10) return p + 1;
    if (!isAsciiAlphanumeric(c) && protocolAt(s, p + 1)) return p + 1;
  }
  return n;
}

const UNKNOWN = -2;
const NONE = -1;

/**
 * Where the label of a link form that opens with `src`'s bracket before `from` ends: the index
 * of its closing bracket, `NONE` where no label can close (a bracket at a third level, or none
 * at the label's own level), `UNKNOWN` where a code span may hold brackets. A label (marked's)
 * holds brackets two levels deep at most; `nested`: it holds one, which a shortcut reference's
 * label cannot.
 */
function labelEnd(src: string, from: number): { end: number; nested: boolean } {
  let depth = 0;
  let nested = false;
  for (let i = from; i < src.length; i++) {
    const c = src.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 91) {
      if (++depth > 2) return { end: NONE, nested };
      nested = true;
    } else if (c === 93) {
      if (depth === 0) return { end: i, nested };
      depth--;
    } else if (c === 96 && depth === 0) return { end: UNKNOWN, nested };
  }
  return { end: NONE, nested };
}

function urlMayStart(c: number, e: string): boolean {
  // h, H, f, F, w, m, x
  if (c !== 104 && c !== 72 && c !== 102 && c !== 70 && c !== 119 && c !== 109 && c !== 120) return false;
  return URL_START.test(e);
}

/** What marked makes of a text token's numeric character references (by its own rules). */
function decodeReferences(raw: string, other: Record<string, RegExp>): string {
  if (raw.indexOf("&#") === -1 || !other.numericCharacterReference.test(raw)) return raw;
  return raw.replace(other.numericCharacterReferenceOrAmpersand, (_, dec: string | undefined, hex: string | undefined) => {
    if (dec === undefined && hex === undefined) return "&amp;";
    const cp = dec === undefined ? Number.parseInt(hex!, 16) : Number.parseInt(dec, 10);
    return cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? "\uFFFD" : cp === 38 ? "&amp;" : String.fromCodePoint(cp);
  });
}
