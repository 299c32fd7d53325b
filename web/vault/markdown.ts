/**
 * The note format: the front-matter block, the application's four syntaxes (callout, comment
 * block, task-list block, wikilink), the reading of a note body into editor HTML, and the check
 * that decides whether a note may open in the rich-text editor.
 *
 * Editor HTML markers:
 *   callout   <div class="callout" data-callout="TYPE" [data-callout-title="TITLE"]>…blocks…</div>
 *   comment   <div class="twr-comment" data-twr-comment="INNER">&lt;!--INNER--&gt;</div>
 *   tasks     <ul data-type="taskList"><li data-type="taskItem" data-checked="true|false"><p>…</p></li></ul>
 *   wikilink  <span class="wikilink" data-wikilink="TARGET" [data-alias="ALIAS"]>LABEL</span>
 *
 * A task line that the reader takes as an item of an ordinary list keeps its box as text
 * ("[ ] " / "[x] ") rather than a checkbox input, so the editor, which has no input node,
 * keeps it and a save writes it back.
 */
import { Lexer, Marked, Parser, type Links, type Token, type Tokens, type TokenizerAndRendererExtension } from "marked";
import { couldStartList, GuardedTokenizer, markAfterIndent } from "./blockGuards";
import { canPair, DELIMITER, delimiterRun, resolveEmphasis, type DelimiterToken } from "./emphasis";
import { readInline } from "./inlineLexer";
import { readMarkerLine, readPlainList, type ListReading } from "./lists";
import { readPlainInline } from "./plainInline";
import { readPlainQuote } from "./quotes";
import { anchored, linearRules, setextMatcher, type RuleSet, type SetextMatch } from "./linearRules";
import { lastPathSegment } from "./paths";

export const frontmatterPattern = /^---\r?\n[\s\S]*?\r?\n---(?:\r?\n)*/;
export const calloutPattern = /^>[ \t]*\[!([a-z]+)\](?:[ \t]+([^\n]*))?(?:\n|$)((?:>[ \t]?.*(?:\n|$))*)/i;
export const htmlCommentPattern = /^<!--([\s\S]*?)-->(?:\n|$)?/;
export const taskLinePattern = /^[-*+][ \t]+\[([ xX])\][ \t]+(.*)$/;
export const wikilinkPattern = /^\[\[([^\[\]|]+)(?:\|([^\[\]]+))?\]\]/;

export interface FrontmatterSplit {
  frontmatter: string;
  body: string;
}

/**
 * One top-level block of a body: its source text, exactly as the note holds it, and its editor
 * HTML. Blank lines and link definitions belong to a block of their own, or to the end of the
 * block before them, and render as "".
 */
export interface RenderedBlock {
  source: string;
  html: string;
}

export interface RenderedMarkdown {
  html: string;
  frontmatter: string;
  /** The body's top-level blocks: their sources join to the body, their HTML to `html`. */
  blocks: RenderedBlock[];
}

/** "timeout": the reading took longer than its budget (`readNoteForEditor`); never from `checkRoundTrip`. */
export type RoundTripIssue = "footnote" | "html" | "timeout";

export interface NoteReading extends RenderedMarkdown {
  /** What the round-trip check finds (see `checkRoundTrip`). */
  issues: RoundTripIssue[];
}

export interface RoundTripCheck {
  supported: boolean;
  issues: RoundTripIssue[];
}

export function escapeAttribute(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function escapeText(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function splitFrontmatter(text: string): FrontmatterSplit {
  const m = frontmatterPattern.exec(text);
  if (!m) return { frontmatter: "", body: text };
  return { frontmatter: m[0], body: text.slice(m[0].length) };
}

// ------------------------------------------------------------------ reader extensions

interface TaskToken extends Tokens.Generic {
  type: "taskList";
  items: { checked: boolean; upper: boolean; tokens: Token[] }[];
}

// A paragraph ends before a line where one of the block syntaxes begins. Only a line start
// counts, so the match must follow a line feed. The reader asks with the whole rest of the
// text it is reading; a paragraph never runs past a blank line, so the search stops at the
// first blank line or the first such line, whichever comes first. Where that lies ahead of
// the next paragraph too, the same answer serves it: without that, a run of paragraphs with no
// blank line between them would be searched once per paragraph to the end.
interface BlockRun {
  base: string;
  found: Map<RegExp, { from: number; at: number }>;
}
const blockRuns: BlockRun[] = [];

function lineStartIndex(pattern: RegExp) {
  const either = new RegExp(`\\n[ \\t]*(?:\\n|$)|${pattern.source}`, "g");
  const search = (text: string, from: number): number => {
    either.lastIndex = from;
    const m = either.exec(text);
    return m ? m.index : -1;
  };
  return (src: string): number | undefined => {
    // `src` is the rest of the current run's text, less its first character.
    const run = blockRuns.at(-1);
    const from = run ? run.base.length - src.length : -1;
    if (!run || from < 1) {
      const at = search(src, 0);
      return at === -1 || isBlankAt(src, at) ? undefined : at;
    }
    let known = run.found.get(either);
    if (!known || known.from > from || (known.at !== -1 && known.at < from)) {
      known = { from, at: search(run.base, from) };
      run.found.set(either, known);
    }
    if (known.at === -1 || isBlankAt(run.base, known.at)) return undefined;
    return known.at - from;
  };
}

/** Whether the line feed at `at` ends a line before a blank one (or the text). */
function isBlankAt(text: string, at: number): boolean {
  let i = at + 1;
  while (i < text.length && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i++;
  return i === text.length || text.charCodeAt(i) === 10;
}

// The extensions' rules are tried at every block or inline token: each first looks at the one
// character its rule can start with.
const CALLOUT = anchored(calloutPattern);
const HTML_COMMENT = anchored(htmlCommentPattern);
const WIKILINK = anchored(wikilinkPattern);

const taskListExtension: TokenizerAndRendererExtension = {
  name: "taskList",
  level: "block",
  start: lineStartIndex(/\n[-*+][ \t]+\[[ xX]\][ \t]+/),
  tokenizer(src) {
    const c = src.charCodeAt(0);
    if (c !== 45 && c !== 42 && c !== 43) return undefined;
    const items: TaskToken["items"] = [];
    let pos = 0;
    while (pos < src.length) {
      const nl = src.indexOf("\n", pos);
      const end = nl === -1 ? src.length : nl;
      const m = taskLinePattern.exec(src.slice(pos, end));
      if (!m) break;
      items.push({ checked: m[1] !== " ", upper: m[1] === "X", tokens: this.lexer.inline(m[2]) });
      pos = nl === -1 ? src.length : nl + 1;
    }
    if (items.length === 0) return undefined;
    const token: TaskToken = { type: "taskList", raw: src.slice(0, pos), items };
    return token;
  },
  renderer(token) {
    const items = (token as TaskToken).items
      .map(
        (item) =>
          `<li data-type="taskItem" data-checked="${item.checked ? "true" : "false"}"${item.upper ? ' data-box="X"' : ""}><p>${this.parser.parseInline(item.tokens)}</p></li>`,
      )
      .join("");
    return `<ul data-type="taskList">${items}</ul>\n`;
  },
};

const calloutExtension: TokenizerAndRendererExtension = {
  name: "callout",
  level: "block",
  start: lineStartIndex(/\n>[ \t]*\[!/),
  tokenizer(src) {
    if (src.charCodeAt(0) !== 62) return undefined;
    const m = CALLOUT.exec(src);
    if (!m) return undefined;
    const lines = m[3].split("\n");
    if (m[3].endsWith("\n")) lines.pop();
    const body = lines
      .map((line) => line.replace(/^>[ \t]?/, ""))
      .join("\n")
      .replace(/\n+$/, "");
    const state = this.lexer.state;
    const top = state.top;
    state.top = true;
    const tokens = nested("block", () => this.lexer.blockTokens(body, []));
    state.top = top;
    if (!tokens) return undefined;
    return { type: "callout", raw: m[0], calloutType: m[1].toLowerCase(), title: (m[2] ?? "").trim(), tokens };
  },
  renderer(token) {
    const title = token.title ? ` data-callout-title="${escapeAttribute(token.title)}"` : "";
    return `<div class="callout" data-callout="${escapeAttribute(token.calloutType)}"${title}>${this.parser.parse(token.tokens ?? [])}</div>\n`;
  },
};

const commentExtension: TokenizerAndRendererExtension = {
  name: "htmlComment",
  level: "block",
  start: lineStartIndex(/\n<!--/),
  tokenizer(src) {
    if (src.charCodeAt(0) !== 60) return undefined;
    const m = HTML_COMMENT.exec(src);
    if (!m) return undefined;
    return { type: "htmlComment", raw: m[0], text: m[1] };
  },
  renderer(token) {
    return `<div class="twr-comment" data-twr-comment="${escapeAttribute(token.text)}">${escapeText(`<!--${token.text}-->`)}</div>\n`;
  },
};

const wikilinkExtension: TokenizerAndRendererExtension = {
  name: "wikilink",
  level: "inline",
  // No start: marked's text rule already stops before every "[", and a start that searched
  // for the next "[[" would scan the rest of the paragraph after every text token.
  tokenizer(src) {
    if (src.charCodeAt(0) !== 91 || src.charCodeAt(1) !== 91) return undefined;
    const m = WIKILINK.exec(src);
    if (!m) return undefined;
    // Emphasis opened before the link and closed within it wins, as it did in marked's reading.
    const run = currentRun();
    if (run?.openers && closerWithin(run, run.base.length - src.length, m[0].length)) return undefined;
    return { type: "wikilink", raw: m[0], target: m[1], alias: m[2] ?? null };
  },
  renderer(token) {
    const target: string = token.target;
    const alias: string | null = token.alias;
    const aliasAttr = alias ? ` data-alias="${escapeAttribute(alias)}"` : "";
    const label = alias ?? lastPathSegment(target);
    return `<span class="wikilink" data-wikilink="${escapeAttribute(target)}"${aliasAttr}>${escapeText(label)}</span>`;
  },
};

// Runs of "*", "_" and "~" are left as delimiters; the lexer pairs them once the run is read.
const emphasisExtension: TokenizerAndRendererExtension = {
  name: DELIMITER,
  level: "inline",
  tokenizer(src, tokens) {
    const base = currentRun();
    const at = base ? base.base.length - src.length : -1;
    if (!base || at < 0) return undefined;
    const c = src.charCodeAt(0);
    if (c !== 42 && c !== 95 && c !== 126) return base.openers && !this.lexer.state.inLink ? addressBeforeCloser(this.lexer, base, src) : undefined;
    const before = tokens.length > 0 ? tokens[tokens.length - 1].type : undefined;
    const run = delimiterRun(base.base, at, before !== undefined && before !== "text" && before !== DELIMITER);
    // An e-mail address may start with underscores; marked took the address unless the run
    // found a closer.
    if (c === 95 && run && startsEmail(base.base, at) && !underscoreCloserAfter(base, at + run.raw.length, run.raw.length)) return undefined;
    if (run?.canOpen) (base.openers ??= new Map()).set(run.raw.length * 512 + c * 2 + (run.canClose ? 1 : 0), run);
    return run ?? undefined;
  },
  renderer(token) {
    return escapeText(token.raw);
  },
};

const URL_START = /(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|[wW][wW][wW]\.[a-zA-Z0-9-]/y;

/**
 * A bare web address at the start of `src` cut before a delimiter within it that can close
 * emphasis opened earlier in the run; undefined where there is none. Marked read what emphasis
 * encloses on its own, so such an address ended at the closer; the editor HTML keeps that.
 */
function addressBeforeCloser(lexer: Lexer, run: InlineRun, src: string): Tokens.Link | undefined {
  const c = src.charCodeAt(0) | 32;
  if (c !== 104 && c !== 102 && c !== 119) return undefined;
  URL_START.lastIndex = 0;
  if (!URL_START.test(src)) return undefined;
  const link = lexer.tokenizer.url(src);
  if (!link) return undefined;
  const cut = closerWithin(run, run.base.length - src.length, link.raw.length);
  return cut > 0 ? lexer.tokenizer.url(src.slice(0, cut)) : undefined;
}

/**
 * Where the first delimiter that can close an opener read earlier stands within the `length`
 * characters at `at` of the run (from `at`); 0 where there is none.
 */
function closerWithin(run: InlineRun, at: number, length: number): number {
  for (let i = 1; i < length; i++) {
    const c = run.base.charCodeAt(at + i);
    if (c !== 42 && c !== 95 && c !== 126) continue;
    const closer = delimiterRun(run.base, at + i, false);
    if (closer?.canClose) for (const opener of run.openers!.values()) if (canPair(opener, closer)) return i;
    while (run.base.charCodeAt(at + i + 1) === c) i++;
  }
  return 0;
}

const EMAIL_LOCAL = /[A-Za-z0-9._+-]/;
const EMAIL = /[A-Za-z0-9._+-]+@[a-zA-Z0-9_-]+(?:\.[a-zA-Z0-9_-]*[a-zA-Z0-9])+(?![-_])/y;

/** Whether an e-mail address starts at `at`. */
function startsEmail(text: string, at: number): boolean {
  if (at > 0 && EMAIL_LOCAL.test(text.charAt(at - 1))) return false;
  EMAIL.lastIndex = at;
  return EMAIL.test(text);
}

/** Whether an underscore run at least `length` long that can close stands at or after `from`. */
function underscoreCloserAfter(run: InlineRun, from: number, length: number): boolean {
  if (!run.underscoreClosers) {
    // The longest closing run from each closing run on, latest first.
    const found: { at: number; longest: number }[] = [];
    const text = run.base;
    for (let i = text.indexOf("_"); i !== -1; ) {
      const d = delimiterRun(text, i, false)!;
      if (d.canClose) found.push({ at: i, longest: d.raw.length });
      i = text.indexOf("_", i + d.raw.length);
    }
    for (let k = found.length - 2; k >= 0; k--) found[k].longest = Math.max(found[k].longest, found[k + 1].longest);
    run.underscoreClosers = found;
  }
  const closers = run.underscoreClosers;
  let lo = 0;
  let hi = closers.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (closers[mid].at < from) lo = mid + 1;
    else hi = mid;
  }
  return lo < closers.length && closers[lo].longest >= length;
}

const EMAIL_DOMAIN = /^[a-zA-Z0-9_-]+(?:\.[a-zA-Z0-9_-]*[a-zA-Z0-9])+$/;

/**
 * An e-mail address at the end of `token`, the text before an underscore that closes emphasis,
 * as a link after the rest of the text; null without one. An address is never followed by an
 * underscore, but marked read the span's text on its own, where the address ended the text.
 */
function emailBeforeCloser(token: Tokens.Text): Token[] | null {
  const raw = token.raw;
  const at = raw.lastIndexOf("@");
  if (at < 1 || token.text !== raw || !EMAIL_DOMAIN.test(raw.slice(at + 1))) return null;
  let start = at;
  while (start > 0 && EMAIL_LOCAL.test(raw.charAt(start - 1))) start--;
  if (start === at) return null;
  const address = raw.slice(start);
  const link: Tokens.Link = {
    type: "link",
    raw: address,
    text: address,
    href: `mailto:${address}`,
    autolink: true,
    tokens: [{ type: "text", raw: address, text: address }],
  };
  return start > 0 ? [{ ...token, raw: raw.slice(0, start), text: raw.slice(0, start) }, link] : [link];
}

type SetextRule = (src: string) => SetextMatch | null;
const setextRules = new WeakMap<RegExp, SetextRule | null>();

function setextRule(re: RegExp): SetextRule | null {
  if (!setextRules.has(re)) setextRules.set(re, setextMatcher(re));
  return setextRules.get(re)!;
}

// Containers and inline delimiters nested deeper than this read as text: each level costs a
// pass over what it holds, and the recursion must not exhaust the stack.
export const MAX_NESTING = 48;
let blockDepth = 0;
let inlineDepth = 0;

function nested<T>(kind: "block" | "inline", read: () => T | undefined): T | undefined {
  if ((kind === "block" ? blockDepth : inlineDepth) >= MAX_NESTING) return undefined;
  if (kind === "block") blockDepth++;
  else inlineDepth++;
  try {
    return read();
  } finally {
    if (kind === "block") blockDepth--;
    else inlineDepth--;
  }
}

/**
 * The search for reference links that the lexer runs over every paragraph holding a "[". It
 * only ever rewrites links to known definitions; without any, it is skipped (its counted
 * groups make it cost the interpreter up to a thousand steps per character).
 */
class ReferenceSearch extends RegExp {
  static get [Symbol.species](): RegExpConstructor {
    return RegExp;
  }

  hasDefinitions: () => boolean = () => true;

  override [Symbol.replace](input: string, replacement: unknown): string {
    if (!this.hasDefinitions()) return input;
    return super[Symbol.replace](input, replacement as string);
  }
}

// The inline run being read, with where each closer last occurs in it: a tag rule that
// looks for the closer of a comment, processing instruction, declaration or CDATA section
// would otherwise read the rest of the paragraph from every unclosed opener.
interface InlineRun {
  base: string;
  lastIndex?: Map<string, number>;
  /** Where the last run of backticks of each length starts. */
  backtickRuns?: Map<number, number>;
  /** The underscore runs that can close, with the longest from each on. */
  underscoreClosers?: { at: number; longest: number }[];
  /** The kinds of delimiter run read so far that may open emphasis, one of each. */
  openers?: Map<number, DelimiterToken>;
}
const inlineRuns: InlineRun[] = [];

// Asked at every inline token: an index is cheaper for the engine than at().
function currentRun(): InlineRun | undefined {
  return inlineRuns.length > 0 ? inlineRuns[inlineRuns.length - 1] : undefined;
}

const HTML_CLOSERS: [opener: string, closer: string, from: number][] = [
  ["<!--", "-->", 4],
  ["<![CDATA[", "]]>", 9],
  ["<?", "?>", 2],
  ["<!", ">", 3],
];

/** False when `src`, the rest of the inline run, opens raw HTML whose closer never follows. */
function rawHtmlCanClose(src: string): boolean {
  const run = currentRun();
  const at = run ? run.base.length - src.length : -1;
  if (!run || at < 0) return true;
  for (const [opener, closer, from] of HTML_CLOSERS) {
    if (!src.startsWith(opener)) continue;
    // "<!-->" and "<!--->" are whole comments.
    if (opener === "<!--" && (src.startsWith(">", 4) || src.startsWith("->", 4))) return true;
    const found = (run.lastIndex ??= new Map());
    let last = found.get(closer);
    if (last === undefined) found.set(closer, (last = run.base.lastIndexOf(closer)));
    return last >= at + from;
  }
  return true;
}

/**
 * False when `src`, the rest of the inline run, opens a code span that no later run of
 * backticks of the same length closes: the code rule would search to the end of the
 * paragraph from every such opener.
 */
function codeSpanCanClose(src: string): boolean {
  const run = currentRun();
  const at = run ? run.base.length - src.length : -1;
  if (!run || at < 0) return true;
  let open = 0;
  while (open < src.length && src.charCodeAt(open) === 96) open++;
  if (!run.backtickRuns) {
    const runs = new Map<number, number>();
    const text = run.base;
    for (let i = text.indexOf("`"); i !== -1; ) {
      let end = i;
      while (end < text.length && text.charCodeAt(end) === 96) end++;
      runs.set(end - i, i);
      i = text.indexOf("`", end);
    }
    run.backtickRuns = runs;
  }
  // The closer is a whole run of as many backticks after at least one other character.
  return (run.backtickRuns.get(open) ?? -1) > at + open;
}

/** Marked's tokenizer on rules that match in time proportional to the match. */
class LinearTokenizer extends GuardedTokenizer {
  private source: RuleSet | undefined;

  constructor() {
    super();
    // The lexer hands over its rule set on every read.
    let rules: RuleSet | undefined;
    let made: { from: RuleSet; rules: RuleSet } | undefined;
    Object.defineProperty(this, "rules", {
      get: () => rules,
      set: (value: RuleSet) => {
        this.source = value;
        const linear = linearRules(value);
        if (made?.from !== linear) {
          const search = linear.inline.reflinkSearch as RegExp;
          const skipping = new ReferenceSearch(search.source, search.flags);
          skipping.hasDefinitions = () => {
            for (const _ in this.lexer.tokens.links) return true;
            return false;
          };
          // Marked's own text and address rules as they are: by them it knows the rule set and
          // finds e-mail addresses in one scan of a paragraph, instead of looking ahead for an
          // "@" from every token.
          const { text, url } = value.inline;
          made = { from: linear, rules: { ...linear, inline: { ...linear.inline, reflinkSearch: skipping, text, url } } };
        }
        rules = made.rules;
      },
      configurable: true,
    });
  }

  override list(src: string): Tokens.List | undefined {
    if (!couldStartList(src)) return undefined;
    if (blockDepth < MAX_NESTING && this.lexer.state.lastToken?.type !== "text") {
      const depth = blockDepth;
      const reading: ListReading = {
        inline: (text) => this.lexer.inline(text),
        depth: MAX_NESTING - depth,
        block: (text, level) => {
          const state = this.lexer.state;
          const top = state.top;
          state.top = false;
          blockDepth = depth + level;
          try {
            return this.lexer.blockTokens(text, []);
          } finally {
            blockDepth = depth;
            state.top = top;
          }
        },
      };
      const plain = readPlainList(src, reading) ?? readMarkerLine(src, reading);
      if (plain) return plain;
    }
    return nested("block", () => super.list(src));
  }

  override blockquote(src: string): Tokens.Blockquote | undefined {
    if (markAfterIndent(src) !== 62) return undefined;
    return (
      readPlainQuote(src, MAX_NESTING - blockDepth, (text) => this.lexer.inline(text)) ??
      nested("block", () => super.blockquote(src))
    );
  }

  override codespan(src: string): Tokens.Codespan | undefined {
    return src.charCodeAt(0) !== 96 || codeSpanCanClose(src) ? super.codespan(src) : undefined;
  }

  override tag(src: string): Tokens.Tag | undefined {
    return rawHtmlCanClose(src) ? super.tag(src) : undefined;
  }

  // Emphasis and strikethrough come from the delimiter pass (see `emphasisExtension`) wherever
  // the lexer tracks its runs; marked's own rules serve any other lexer.
  override emStrong(src: string, maskedSrc: string, prevChar?: string): Tokens.Em | Tokens.Strong | undefined {
    return inlineRuns.length > 0 ? undefined : nested("inline", () => super.emStrong(src, maskedSrc, prevChar));
  }

  override del(src: string, maskedSrc: string, prevChar?: string): Tokens.Del | undefined {
    return inlineRuns.length > 0 ? undefined : nested("inline", () => super.del(src, maskedSrc, prevChar));
  }

  override link(src: string): Tokens.Link | Tokens.Image | undefined {
    return nested("inline", () => super.link(src));
  }

  override reflink(src: string, links: Links): Tokens.Link | Tokens.Image | Tokens.Text | undefined {
    return nested("inline", () => super.reflink(src, links));
  }

  // Marked's setext heading, with the rule's match found by a line scan.
  override lheading(src: string): Tokens.Heading | undefined {
    const block = this.source!.block as Record<string, RegExp>;
    const afterDef = this.lexer.state.lastToken?.type === "def";
    const match = setextRule(afterDef ? block.lheadingAfterDef : block.lheading);
    if (!match) return super.lheading(src);
    const m = match(src);
    if (!m) return undefined;
    let text = m[1].trim();
    if (text.includes("\n")) text = text.replace(this.rules.other.setextContinuationIndent, "\n");
    return {
      type: "heading",
      raw: m[0].replace(/\n+$/, ""),
      depth: m[2].charAt(0) === "=" ? 1 : 2,
      text,
      tokens: this.lexer.inline(text),
    };
  }
}

/** The one reader: GitHub Flavored Markdown with hard line breaks and the four syntaxes. */
export const markdownParser = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  // Each registration goes in front of the earlier ones: listed in reverse, the block
  // syntaxes are tried as task list, callout, comment.
  extensions: [commentExtension, calloutExtension, taskListExtension, wikilinkExtension, emphasisExtension],
  renderer: {
    checkbox({ raw }) {
      return escapeText(`[${raw.charAt(1)}] `);
    },
  },
});
markdownParser.defaults.tokenizer = new LinearTokenizer();

/** Marked's lexer, telling the searches above which text each block or inline run reads. */
class RunTrackingLexer extends Lexer {
  override inlineTokens(src: string, tokens: Token[] = []): Token[] {
    // Plain runs are cut at line ends as breaks: only in the reader's own dialect.
    const { gfm, breaks, pedantic } = this.options;
    if (tokens.length === 0 && gfm && breaks && !pedantic && readPlainInline(src, tokens, this.state.inRawBlock)) return tokens;
    inlineRuns.push({ base: src });
    try {
      const out = this.readRun(src, tokens);
      resolveEmphasis(out, src, MAX_NESTING - inlineDepth, emailBeforeCloser);
      return out;
    } finally {
      inlineRuns.pop();
    }
  }

  /** Marked's reading of an inline run, by the lean loop where it can. */
  private readRun(src: string, tokens: Token[]): Token[] {
    if (!(this.tokenizer instanceof LinearTokenizer)) return super.inlineTokens(src, tokens);
    const lexer = this as unknown as Lexer;
    this.tokenizer.lexer = lexer;
    const state = this.state;
    const parenPossible = state.linkParenPossible;
    state.linkParenPossible = src.includes(")");
    try {
      if (readInline(lexer, src, tokens)) return tokens;
    } finally {
      state.linkParenPossible = parenPossible;
    }
    inlineRuns[inlineRuns.length - 1] = { base: src };
    return super.inlineTokens(src, tokens);
  }

  // @ts-expect-error: one signature stands for marked's two overloads.
  override blockTokens(src: string, tokens?: Token[], lastParagraphClipped?: boolean): Token[] {
    blockRuns.push({ base: src, found: new Map() });
    try {
      return super.blockTokens(src, tokens as Token[], lastParagraphClipped);
    } finally {
      blockRuns.pop();
    }
  }
}

// Every reading through the parser goes through this lexer: the editor's own readings of a
// note's Markdown must see the same emphasis as the reader.
markdownParser.Lexer = RunTrackingLexer as unknown as typeof Lexer;
markdownParser.lexer = (src, options) => new RunTrackingLexer(options ?? markdownParser.defaults).lex(src);

// ------------------------------------------------------------------ reading

const blockRenderer = new Parser(markdownParser.defaults);

/** Splits `body` at the ends of the lexer's top-level tokens; null when they do not tile it. */
function blockSources(body: string, tokens: Token[]): string[] | null {
  // The lexer reads line ends as line feeds; a carriage return before a line feed (or alone)
  // belongs to the block whose line it ends.
  const sources: string[] = [];
  let at = 0; // in the body
  let normalized = 0; // in the text the lexer read
  for (const token of tokens) {
    normalized += token.raw.length;
    const start = at;
    while (at < body.length && normalized > 0) {
      const c = body.charCodeAt(at);
      at++;
      if (c === 13 && body.charCodeAt(at) === 10) at++;
      normalized--;
    }
    if (normalized !== 0) return null;
    sources.push(body.slice(start, at));
  }
  return at === body.length ? sources : null;
}

function renderBlocks(body: string, tokens: Token[]): RenderedBlock[] {
  const sources = blockSources(body, tokens);
  const html = tokens.map((t) => blockRenderer.parse([t]) as string);
  if (!sources) return [{ source: body, html: html.join("") }];
  return sources.map((source, i) => ({ source, html: html[i] }));
}

function readBody(body: string): { blocks: RenderedBlock[]; issues: RoundTripIssue[] } {
  const issues: RoundTripIssue[] = [];
  const rest = withoutCode(body);
  if (hasFootnote(rest)) issues.push("footnote");
  let html = startsLineWithTag(withoutComments(rest));
  let blocks: RenderedBlock[];
  try {
    const tokens = markdownParser.lexer(body);
    if (!html) html = editorWouldLose(tokens, body);
    blocks = renderBlocks(body, tokens);
  } catch {
    // The reader has no syntax errors; this only guards against an internal failure.
    html = true;
    blocks = [{ source: body, html: `<pre><code>${escapeText(body)}</code></pre>` }];
  }
  if (html) issues.push("html");
  return { blocks, issues };
}

// Opening a note asks for its check and then for its HTML; both come from one reading.
const recentReadings: { text: string; reading: NoteReading }[] = [];

/** Keeps a reading made elsewhere (in the reader's worker) for the next request of `text`. */
export function rememberReading(text: string, reading: NoteReading): void {
  if (recentReadings.some((r) => r.text === text)) return;
  recentReadings.unshift({ text, reading });
  recentReadings.length = Math.min(recentReadings.length, 2);
}

/**
 * Reads a note once: its front matter, its body's editor HTML block by block, and what the
 * round-trip check finds.
 */
export function readNoteText(text: string): NoteReading {
  const known = recentReadings.find((r) => r.text === text);
  if (known) return known.reading;
  const { frontmatter, body } = splitFrontmatter(text);
  const { blocks, issues } = readBody(body);
  const reading: NoteReading = { html: blocks.map((b) => b.html).join(""), frontmatter, blocks, issues };
  rememberReading(text, reading);
  return reading;
}

/** The note's body as editor HTML, with the raw front-matter block held aside. */
export function markdownToHtml(text: string): RenderedMarkdown {
  const { html, frontmatter, blocks } = readNoteText(text);
  return { html, frontmatter, blocks };
}

// ------------------------------------------------------------------ round-trip check

// Inline tags the editor maps to its own marks and a save writes back without loss.
const SAFE_INLINE_TAG = /^<\/?(?:b|strong|i|em|s|del|strike|u|code)\s*>$|^<br\s*\/?>$/i;
// Link schemes the editor's link mark accepts; a link with any other scheme loses its address.
const EDITOR_LINK_SCHEMES = new Set(["http", "https", "ftp", "ftps", "mailto", "tel", "callto", "sms", "cid", "xmpp"]);

/** Adds `token`'s lists of child tokens to `lists`. */
function childTokenLists(token: Tokens.Generic, lists: Token[][]): void {
  if (token.tokens) lists.push(token.tokens);
  switch (token.type) {
    case "list":
      for (const item of token.items as Tokens.ListItem[]) lists.push(item.tokens);
      break;
    case "table":
      for (const cell of token.header as Tokens.TableCell[]) lists.push(cell.tokens);
      for (const row of token.rows as Tokens.TableCell[][]) for (const cell of row) lists.push(cell.tokens);
      break;
    case "taskList":
      for (const item of (token as TaskToken).items) lists.push(item.tokens);
      break;
  }
}

function tableLosesCells(token: Tokens.Generic): boolean {
  // The reader drops cells beyond the heading row's count; a save would make that final.
  const width = (token.header as unknown[]).length;
  const lines = (token.raw as string).split("\n").filter((l) => l.trim() !== "");
  return lines.slice(2).some((line) => countCells(line) > width);
}

function countCells(row: string): number {
  let s = row.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  let cells = 1;
  let backslashes = 0;
  for (const c of s) {
    if (c === "\\") {
      backslashes++;
      continue;
    }
    if (c === "|" && backslashes % 2 === 0) cells++;
    backslashes = 0;
  }
  return cells;
}

function linkLosesText(token: Tokens.Generic): boolean {
  const href = String(token.href ?? "").replace(/\s/g, "");
  const scheme = /^([a-z][a-z0-9+.\-]*):/i.exec(href);
  if (scheme && !EDITOR_LINK_SCHEMES.has(scheme[1].toLowerCase())) return true;
  // A link without visible text leaves nothing for the editor's link mark to hold.
  return String(token.text ?? "").trim() === "";
}

/** True when the editor would drop something that the body holds. */
function editorWouldLose(tokens: Token[], body: string): boolean {
  let counts: Map<string, number> | undefined;
  const labels = () => (counts ??= labelCounts(body));
  const stack: Token[][] = [tokens];
  while (stack.length > 0) {
    const list = stack.pop()!;
    if (leavesTagOpen(list)) return true;
    for (const token of list) {
      const t = token as Tokens.Generic;
      switch (t.type) {
        case "html":
          if (t.block || !SAFE_INLINE_TAG.test(String(t.raw).trim())) return true;
          break;
        case "image":
          return true;
        case "link":
          if (linkLosesText(t)) return true;
          break;
        case "def":
          if (!definitionIsUsed(t, labels)) return true;
          break;
        case "table":
          if (tableLosesCells(t)) return true;
          break;
        case "list":
          // A task line as the first item of a bullet list (a sub-task under a task): the editor
          // shows its box as text, and a save would have to escape it, so it would stop being a task.
          if (!t.ordered && (t.items as Tokens.ListItem[])[0]?.task) return true;
          break;
        case "codespan":
          // The editor collapses blanks in inline code and moves them off its edges.
          if (codeLosesBlanks(String(t.text))) return true;
          break;
        case "code":
          // Only the info string's first word reaches the editor, as the language.
          if (/\s/.test(String(t.lang ?? "").trim())) return true;
          break;
      }
      childTokenLists(t, stack);
    }
  }
  return false;
}

/**
 * Whether an inline formatting tag among `tokens` (one block's, or one part's, inline content)
 * is left open at their end, or closed without being opened: the editor would carry the mark
 * on into the blocks after it, or drop the tag.
 */
function leavesTagOpen(tokens: Token[]): boolean {
  let open: Map<string, number> | undefined;
  for (const t of tokens) {
    if (t.type !== "html" || (t as Tokens.HTML).block) continue;
    const m = /^<(\/?)([a-z]+)/i.exec(String(t.raw).trim());
    if (!m || m[2].toLowerCase() === "br") continue;
    open ??= new Map();
    const name = m[2].toLowerCase();
    const depth = (open.get(name) ?? 0) + (m[1] ? -1 : 1);
    if (depth < 0) return true;
    open.set(name, depth);
  }
  if (open) for (const depth of open.values()) if (depth !== 0) return true;
  return false;
}

// The text of a code span as read: two blanks in a row, a tab, blank edges or nothing but
// blanks do not survive the editor.
function codeLosesBlanks(text: string): boolean {
  return /[ \t]{2}|\t|^[ \t]|[ \t]$/.test(text);
}

function normalizeLabel(label: string): string {
  return label.trim().replace(/\s+/g, " ").toLowerCase();
}

/** How often each bracketed label occurs in `text` ("[label]", no brackets inside). */
function labelCounts(text: string): Map<string, number> {
  const counts = new Map<string, number>();
  const re = /\[([^\[\]]+)\]/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    const label = normalizeLabel(m[1]);
    counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  return counts;
}

// A used definition turns into the links that name it; an unused one would vanish on save.
// A label counts as used when the body names it outside the definition itself.
function definitionIsUsed(def: Tokens.Generic, labels: () => Map<string, number>): boolean {
  const label = normalizeLabel(String(def.tag ?? ""));
  const own = labelCounts(String(def.raw)).get(label) ?? 0;
  return (labels().get(label) ?? 0) > own;
}

// The text checks run before reading, each in one scan: stretches between triple backticks
// and one-line code spans are left out, then footnotes, comments and HTML lines are looked for.

/** `text` without every stretch from `open` to the next `close`, taken left to right. */
function withoutStretches(text: string, open: string, close: string): string {
  let out = "";
  let from = 0;
  for (;;) {
    const start = text.indexOf(open, from);
    if (start === -1) break;
    const end = text.indexOf(close, start + open.length);
    if (end === -1) break;
    out += text.slice(from, start);
    from = end + close.length;
  }
  return out + text.slice(from);
}

function withoutCode(body: string): string {
  return withoutStretches(body, "```", "```").replace(/`[^`\n]+`/g, "");
}

function withoutComments(text: string): string {
  return withoutStretches(text, "<!--", "-->");
}

/** A footnote reference or definition: "[^", one or more characters other than "]", "]". */
function hasFootnote(text: string): boolean {
  for (let at = text.indexOf("[^"); at !== -1; at = text.indexOf("[^", at + 1)) {
    const close = text.indexOf("]", at + 2);
    if (close === -1) return false;
    if (close > at + 2) return true;
  }
  return false;
}

function startsLineWithTag(text: string): boolean {
  return /^<[a-zA-Z][\w-]*(?:\s|>|\/>)/m.test(text);
}

/**
 * Whether the note can open in the rich-text editor. Besides footnotes and lines that start
 * with an HTML tag, it reports as "html" every construct that the editor cannot hold and a
 * save would therefore lose: HTML blocks, inline HTML other than simple formatting tags and
 * line breaks, HTML comments inside a line or indented, images, links whose address the
 * editor refuses or that show no text, unused link definitions, table cells beyond the
 * heading row, code blocks whose info string has more than the language, and a task line that
 * starts an ordinary bullet list (a sub-task indented under a task).
 */
export function checkRoundTrip(text: string): RoundTripCheck {
  const { issues } = readNoteText(text);
  return { supported: issues.length === 0, issues: [...issues] };
}
