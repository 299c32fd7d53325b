/**
 * Marked's rules in a form that the web view's regular-expression engine matches in time
 * proportional to the match rather than to the text.
 *
 * The tokenizer tries its `^`-anchored rules on the rest of the text at every block and every
 * inline token. JavaScriptCore runs many of them (those with counted groups, look-arounds or
 * Unicode classes) in its interpreter, which ignores the anchor and tries every start position,
 * so each try costs time in proportion to the text still to read and a long note reads in
 * quadratic time. The same pattern with the sticky flag is tried at one position only.
 */

/** A sticky copy of an anchored rule that always matches at the start of its input. */
class AnchoredRegExp extends RegExp {
  // split() and matchAll() make their own copies; those must be ordinary expressions.
  static get [Symbol.species](): RegExpConstructor {
    return RegExp;
  }

  override exec(input: string): RegExpExecArray | null {
    this.lastIndex = 0;
    return super.exec(input);
  }
}

/**
 * An anchored rule tried only where `could` says it may match. Used where JavaScriptCore
 * backtracks through a counted group for a time that grows with the square of a failing line.
 */
class GuardedRegExp extends AnchoredRegExp {
  constructor(
    source: string,
    flags: string,
    private readonly could: (input: string) => boolean,
  ) {
    super(source, flags);
  }

  override exec(input: string): RegExpExecArray | null {
    return this.could(input) ? super.exec(input) : null;
  }
}

// Marked's thematic break: up to N spaces, then three or more of one of "-", "_", "*", with
// only spaces and tabs between and after them, then the end of the line.
const THEMATIC_BREAK_BODY = String.raw`((?:-[ \t]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})(?:\n+|$)`;

/** N when `source` is the thematic break indented at most N spaces; else -1. */
function thematicBreakIndent(source: string): number {
  const m = /^\^ \{0,(\d)\}/.exec(source);
  if (!m) return -1;
  const body = source.slice(m[0].length).replace(/\t/g, "\\t").replace(/\[\\t \]/g, "[ \\t]");
  return body === THEMATIC_BREAK_BODY ? Number(m[1]) : -1;
}

/** Whether `input` starts with a line that a thematic break indented at most `indent` could be. */
function thematicBreakLine(input: string, indent: number, from = 0): boolean {
  let i = from;
  while (i < input.length && input.charCodeAt(i) === 32) i++;
  if (i - from > indent) return false;
  const mark = input.charCodeAt(i);
  if (mark !== 45 && mark !== 95 && mark !== 42) return false;
  let marks = 0;
  for (; i < input.length; i++) {
    const c = input.charCodeAt(i);
    if (c === mark) marks++;
    else if (c === 10) break;
    else if (c !== 32 && c !== 9) return false;
  }
  return marks >= 3;
}

/** True when every top-level alternative of `source` begins with `^`. */
function anchoredEverywhere(source: string): boolean {
  let depth = 0;
  let inClass = false;
  let branchStart = true;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (branchStart) {
      if (c !== "^") return false;
      branchStart = false;
      continue;
    }
    if (c === "\\") {
      i++;
    } else if (inClass) {
      if (c === "]") inClass = false;
    } else if (c === "[") {
      inClass = true;
    } else if (c === "(") {
      depth++;
    } else if (c === ")") {
      depth--;
    } else if (c === "|" && depth === 0) {
      branchStart = true;
    }
  }
  return !branchStart;
}

/** Whether the line at `at` of `input` interrupts a paragraph. */
type LineTest = (input: string, at: number) => boolean;

/** A rule read as a scan over lines, which ends a paragraph before a line that `interrupt` starts. */
abstract class InterruptedRegExp extends AnchoredRegExp {
  protected readonly interrupt: LineTest;

  constructor(source: string, flags: string, interrupt: string) {
    super(source, flags);
    this.interrupt = lineInterrupt(interrupt, flags);
  }
}

const PARAGRAPH_HEAD = "^([^\\n]+(?:\\n(?!";
const PARAGRAPH_TAIL = ")[^\\n]+)*)";

/**
 * The paragraph rule, `^([^\n]+(?:\n(?!INTERRUPT)[^\n]+)*)`, as a scan over lines that tries the
 * interrupting starts once per line. As an expression it repeats its group once per line, and
 * JavaScriptCore gives up on a paragraph of a few hundred thousand lines (no match), after
 * which the text is read line by line in quadratic time.
 */
class ParagraphRegExp extends InterruptedRegExp {
  override exec(input: string): RegExpExecArray | null {
    const end = paragraphEnd(input, 0, this.interrupt);
    if (end === -1) return null;
    const whole = input.slice(0, end);
    return Object.assign([whole, whole], { index: 0, input, groups: undefined }) as RegExpExecArray;
  }
}

/** INTERRUPT when `source` is the paragraph rule's; else null. */
function paragraphInterrupt(source: string): string | null {
  if (!source.startsWith(PARAGRAPH_HEAD) || !source.endsWith(PARAGRAPH_TAIL)) return null;
  const open = PARAGRAPH_HEAD.length - 3;
  if (groupEnd(source, open) !== source.length - PARAGRAPH_TAIL.length + 1) return null;
  return source.slice(PARAGRAPH_HEAD.length, source.length - PARAGRAPH_TAIL.length);
}

/** The top-level alternatives of `source`. */
function alternatives(source: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let inClass = false;
  let start = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") i++;
    else if (inClass) inClass = c !== "]";
    else if (c === "[") inClass = true;
    else if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "|" && depth === 0) {
      out.push(source.slice(start, i));
      start = i + 1;
    }
  }
  out.push(source.slice(start));
  return out;
}

/**
 * Whether the line at `at` interrupts a paragraph, by the alternatives of `interrupt`. Its
 * thematic-break alternative is tried only on a line that could be one: on a long line of
 * break marks that ends in text, JavaScriptCore backtracks through its counted groups.
 */
function lineInterrupt(interrupt: string, flags: string): LineTest {
  const sticky = `${flags.replace(/[gy]/g, "")}y`;
  const all = new RegExp(interrupt, sticky);
  const [first, ...rest] = alternatives(interrupt);
  const indent = thematicBreakIndent(`^${first}`);
  const others = indent >= 0 && rest.length > 0 ? new RegExp(rest.join("|"), sticky) : all;
  return (input, at) => {
    const re = others !== all && thematicBreakLine(input, indent, at) ? all : others;
    re.lastIndex = at;
    return re.test(input);
  };
}

/** The end of the paragraph that starts at `from` (its last line's end), or -1 for none. */
function paragraphEnd(input: string, from: number, interrupt: LineTest): number {
  let end = input.indexOf("\n", from);
  if (end === -1) end = input.length;
  if (end === from) return -1;
  while (end < input.length) {
    const next = end + 1;
    if (next >= input.length || input.charCodeAt(next) === 10) break;
    if (interrupt(input, next)) break;
    end = input.indexOf("\n", next);
    if (end === -1) end = input.length;
  }
  return end;
}

const QUOTE_PARAGRAPH = "([^\\n]+(?:\\n(?!";
const quoteLineSource = (blank: string, paragraph: string) => ` {0,3}> ?(?:(?!${blank})(${paragraph})|[^\\n]*)(?:\\n|$)`;
const LINE_BLANK = "[ \\t]*(?:\\n|$)";

/**
 * The block quote rule, `^(LINE)(?:LINE)*` where a line is a marker and then a paragraph (with
 * its lazy lines) or the rest of the line, as a scan over lines: the expression repeats its
 * groups once per line and fails on a quote of a few hundred thousand lines.
 */
class QuoteRegExp extends InterruptedRegExp {
  override exec(input: string): RegExpExecArray | null {
    let pos = 0;
    for (let first = true; pos < input.length; first = false) {
      // The marker: up to three spaces, ">", an optional space.
      let i = pos;
      while (i < pos + 3 && input.charCodeAt(i) === 32) i++;
      if (input.charCodeAt(i) !== 62) break;
      i++;
      if (input.charCodeAt(i) === 32) i++;
      let lineEnd = input.indexOf("\n", i);
      if (lineEnd === -1) lineEnd = input.length;
      const rest = input.slice(i, lineEnd);
      const blank = /^[ \t]*$/.test(rest) || (first && rest.startsWith("    "));
      let end = blank ? lineEnd : paragraphEnd(input, i, this.interrupt);
      if (end === -1) end = lineEnd;
      pos = end < input.length ? end + 1 : end;
    }
    if (pos === 0) return null;
    const whole = input.slice(0, pos);
    return Object.assign([whole], { index: 0, input, groups: undefined }) as RegExpExecArray;
  }
}

/** The paragraph's INTERRUPT when `source` is the block quote rule's; else null. */
function quoteInterrupt(source: string): string | null {
  const at = source.indexOf(QUOTE_PARAGRAPH);
  if (at === -1) return null;
  const open = at + QUOTE_PARAGRAPH.length - 3;
  const close = groupEnd(source, open);
  if (close === -1) return null;
  const interrupt = source.slice(at + QUOTE_PARAGRAPH.length, close - 1);
  const paragraph = `${QUOTE_PARAGRAPH}${interrupt})[^\\n]+)*)`;
  const expected = `^(${quoteLineSource(`${LINE_BLANK}| {4}`, paragraph)})(?:${quoteLineSource(LINE_BLANK, paragraph)})*`;
  return source === expected ? interrupt : null;
}

const converted = new WeakMap<RegExp, RegExp>();

/** The sticky form of `re` when it only ever matches at the start of its input; else `re`. */
export function anchored(re: RegExp): RegExp {
  if (re.global || re.sticky || re.multiline || !anchoredEverywhere(re.source)) return re;
  let out = converted.get(re);
  if (!out) {
    const indent = thematicBreakIndent(re.source);
    const interrupt = paragraphInterrupt(re.source);
    const quoted = interrupt === null ? quoteInterrupt(re.source) : null;
    out = indent >= 0
      ? new GuardedRegExp(re.source, `${re.flags}y`, (input) => thematicBreakLine(input, indent))
      : interrupt !== null
        ? new ParagraphRegExp(re.source, `${re.flags}y`, interrupt)
        : quoted !== null
          ? new QuoteRegExp(re.source, `${re.flags}y`, quoted)
          : new AnchoredRegExp(re.source, `${re.flags}y`);
    converted.set(re, out);
  }
  return out;
}

type RuleTable = Record<string, unknown>;

function convertTable(table: RuleTable): RuleTable {
  const out: RuleTable = {};
  for (const [key, value] of Object.entries(table)) {
    if (value instanceof RegExp) {
      out[key] = anchored(value);
    } else if (typeof value === "function") {
      // Rule makers (list item, next bullet, …): some build a new expression on every call.
      const make = value as (...args: unknown[]) => RegExp;
      const made = new Map<string, RegExp>();
      out[key] = (...args: unknown[]) => {
        const k = args.join("\u0000");
        let re = made.get(k);
        if (!re) {
          re = anchored(make(...args));
          made.set(k, re);
        }
        return re;
      };
    } else {
      out[key] = value;
    }
  }
  return out;
}

export interface RuleSet {
  other: RuleTable;
  block: RuleTable;
  inline: RuleTable;
}

const convertedSets = new WeakMap<object, { other: object; inline: object; out: RuleSet }[]>();

/** The rule set the lexer hands its tokenizer, with every anchored rule made sticky. */
export function linearRules(rules: RuleSet): RuleSet {
  let known = convertedSets.get(rules.block);
  if (!known) convertedSets.set(rules.block, (known = []));
  let entry = known.find((e) => e.other === rules.other && e.inline === rules.inline);
  if (!entry) {
    const out = { other: convertTable(rules.other), block: convertTable(rules.block), inline: convertTable(rules.inline) };
    entry = { other: rules.other, inline: rules.inline, out };
    known.push(entry);
  }
  return entry.out;
}

/** Index just past the group that opens at `open` in `source`, or -1. */
function groupEnd(source: string, open: number): number {
  let depth = 0;
  let inClass = false;
  for (let i = open; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") i++;
    else if (inClass) inClass = c !== "]";
    else if (c === "[") inClass = true;
    else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return i + 1;
  }
  return -1;
}

export type SetextMatch = [whole: string, content: string, underline: string];

const SETEXT_TAIL = ")\\n {0,3}(=+|-+)[ \\t]*(?:\\n+|$)";

/**
 * The setext-heading rule, `^(?!START)((?:.|\n(?!BREAK))+?)\n {0,3}(=+|-+)[ \t]*(?:\n+|$)`,
 * as a scan over lines. As an expression its lazy loop costs the interpreter microseconds per
 * character of every paragraph; here each line costs one sticky test of its first characters.
 * Gives null when the rule does not have that shape.
 */
export function setextMatcher(rule: RegExp): ((src: string) => SetextMatch | null) | null {
  const source = rule.source;
  if (!source.startsWith("^(?!")) return null;
  const startEnd = groupEnd(source, 1);
  const loopHead = "((?:.|\\n(?!";
  if (startEnd === -1 || !source.startsWith(loopHead, startEnd)) return null;
  const breakOpen = startEnd + loopHead.length - 3;
  const breakEnd = groupEnd(source, breakOpen);
  if (breakEnd === -1 || source.slice(breakEnd) !== `)+?${SETEXT_TAIL}`) return null;
  const flags = rule.flags.replace(/[gy]/g, "");
  const start = new RegExp(`(?:${source.slice(4, startEnd - 1)})`, `${flags}y`);
  const lineBreak = new RegExp(`(?:${source.slice(breakOpen + 3, breakEnd - 1)})`, `${flags}y`);
  const underline = /\n {0,3}(=+|-+)[ \t]*(?:\n+|$)/y;
  const test = (re: RegExp, src: string, at: number) => {
    re.lastIndex = at;
    return re.test(src);
  };
  return (src) => {
    if (src === "" || test(start, src, 0)) return null;
    for (let pos = 0; ; ) {
      const nl = src.indexOf("\n", pos);
      if (nl === -1) return null;
      // "." stops at the other line terminators, and the underline needs a line feed.
      for (let i = pos; i < nl; i++) {
        const c = src.charCodeAt(i);
        if (c === 13 || c === 0x2028 || c === 0x2029) return null;
      }
      if (nl > 0) {
        underline.lastIndex = nl;
        const m = underline.exec(src);
        if (m) return [src.slice(0, underline.lastIndex), src.slice(0, nl), m[1]];
      }
      if (test(lineBreak, src, nl + 1)) return null;
      pos = nl + 1;
    }
  };
}
