// Saving only what changed. A note is loaded block by block: each top-level block of the body
// keeps the source text it was read from and the editor nodes it produced. A save writes every
// block whose nodes are still in the document, untouched, as its source text, byte for byte,
// and converts only the nodes that are new or changed, in the note's own forms where known.
//
// Untouched nodes are the very same objects in the new document (ProseMirror shares them), so
// finding them costs a pointer comparison per top-level node; a save of a one-word edit in a
// long note converts one block.
//
// Blocks a save changed or removed keep their source text afterwards: undo, or a paste of an
// equal block, brings them back written as they were rather than converted anew.
import { elementFromString, getHTMLFromFragment } from "@tiptap/core";
import { DOMParser as PMDOMParser, Fragment, type Node as PMNode, type Schema } from "@tiptap/pm/model";
import type { Links, Token, Tokens } from "marked";
import { frontmatterPattern, markdownParser } from "../vault/markdown";
import { guardNoteStart, htmlToMarkdownBody, linkKey, type LinkForm, type MarkdownStyle } from "../vault/serializer";
import { renderBlocks } from "../vault/sourceBlocks";

interface Entry {
  /** The block's text without the line ends and blank lines after it. */
  text: string;
  /** Line ends and blank lines after the text (all of a blank block). */
  trail: string;
  /** Top-level nodes the block produced; none for blank lines and link definitions. */
  nodes: PMNode[];
  /** Written by this save rather than kept. */
  converted?: boolean;
  /** For a written block: the source blocks it took the place of, whose forms it goes on using. */
  from?: Entry[];
}

/**
 * Blocks earlier saves changed or removed, kept with their source text: undo puts back the very
 * nodes (or equal ones), and those are written as they were, not converted anew.
 */
interface Retired {
  /** By the kind and text of a block's first node. */
  byKey: Map<string, Entry[]>;
  /** The block that followed each one, with the text between them. */
  next: WeakMap<Entry, { entry: Entry; gap: string }>;
}

// Enough for any undo history a session builds up on one note, without growing for ever.
const RETIRED_KEYS = 20_000;

export interface SavedBody {
  entries: Entry[];
  /** Link definitions of the body, read when a save first needs them. */
  links?: Links;
  /** The body as last loaded or saved: the entries' texts and trails, joined. */
  text: string;
  /** The document the entries describe. */
  doc: PMNode;
  eol: LineEnd;
  noteStyle?: MarkdownStyle;
  retired?: Retired;
}

export interface LoadedNote {
  content: Fragment;
  frontmatter: string;
  /** Entries whose nodes are `content`'s children, before the editor holds them. */
  entries: Entry[];
  eol: LineEnd;
}

// ------------------------------------------------------------------ loading

// Only spaces, tabs and line ends: a non-breaking space is the user's content.
function isBlank(s: string): boolean {
  return /^[ \t\r\n]*$/.test(s);
}

function splitTrail(source: string): [string, string] {
  let cut = source.length;
  let i = source.length;
  while (i > 0) {
    const c = source[i - 1];
    if (c !== "\n" && c !== "\r") break;
    let j = i - 1;
    if (c === "\n" && j > 0 && source[j - 1] === "\r") j--;
    cut = j;
    let k = j;
    while (k > 0 && (source[k - 1] === " " || source[k - 1] === "\t")) k--;
    if (k === 0) {
      cut = 0;
      break;
    }
    if (source[k - 1] !== "\n" && source[k - 1] !== "\r") break;
    i = k;
  }
  if (cut > 0 && isBlank(source.slice(0, cut))) cut = 0;
  return [source.slice(0, cut), source.slice(cut)];
}

export type LineEnd = "\n" | "\r\n" | "\r";

/** The first line end of `text`, if it has one. */
function lineEndOf(text: string): LineEnd | null {
  const m = /\r\n?|\n/.exec(text);
  return m ? (m[0] as LineEnd) : null;
}

// The editor drops a space at the start of a text that follows a line break; in a table cell
// ("ok <br> sure") that space is the user's. An empty text node in between keeps it.
function keepSpacesAfterBreaks(root: HTMLElement): void {
  for (const br of Array.from(root.querySelectorAll("br"))) {
    const next = br.nextSibling;
    if (next?.nodeType === 3 && /^[ \t]/.test(next.nodeValue ?? "") && /\S/.test(next.nodeValue ?? "")) {
      br.after(root.ownerDocument.createTextNode(""));
    }
  }
}

/** Reads a note into editor content, remembering each block's source text. */
export function loadNote(schema: Schema, markdown: string): LoadedNote {
  const { frontmatter, blocks } = renderBlocks(markdown);
  const parser = PMDOMParser.fromSchema(schema);
  const shown = blocks.filter((b) => b.html.trim() !== "");
  // One HTML parse for the whole body; each block sits in its own wrapper.
  const root = elementFromString(shown.map((b) => `<div>${b.html}</div>`).join(""));
  keepSpacesAfterBreaks(root);
  const wrappers: Element[] = [];
  for (let el = root.firstElementChild; el; el = el.nextElementSibling) wrappers.push(el);
  const entries: Entry[] = [];
  const all: PMNode[] = [];
  let w = 0;
  for (const block of blocks) {
    const [text, trail] = splitTrail(block.source);
    const nodes: PMNode[] = [];
    if (block.html.trim() !== "") {
      const wrapper = wrappers[w++];
      if (wrapper) parser.parse(wrapper).content.forEach((n) => nodes.push(n));
    }
    all.push(...nodes);
    entries.push({ text, trail, nodes });
  }
  if (all.length === 0) all.push(schema.topNodeType.createAndFill()!.firstChild!);
  // Written blocks take the body's line ends; the front matter may have others.
  const eol = lineEndOf(markdown.slice(frontmatter.length)) ?? lineEndOf(markdown) ?? "\n";
  return { content: Fragment.fromArray(all), frontmatter, entries, eol };
}

/**
 * The saved state for a document the editor made from `loaded.content`: the entries take the
 * document's own children (the editor may add a trailing paragraph after them). Null when the
 * document does not start with as many nodes as were loaded.
 */
export function bindLoaded(loaded: LoadedNote, doc: PMNode): SavedBody | null {
  let index = 0;
  const entries: Entry[] = [];
  for (const e of loaded.entries) {
    if (index + e.nodes.length > doc.childCount) return null;
    const nodes: PMNode[] = [];
    for (let k = 0; k < e.nodes.length; k++) nodes.push(doc.child(index++));
    entries.push({ text: e.text, trail: e.trail, nodes });
  }
  let text = "";
  for (const e of entries) text += e.text + e.trail;
  return { entries, text, doc, eol: loaded.eol };
}

// ------------------------------------------------------------------ the note's forms

function listMarker(raw: string): string {
  return raw.trimStart().charAt(0);
}

/** The written form of each link, by address and title as the editor holds them (with its text). */
function collectLinkForm(t: Tokens.Link, forms: Map<string, LinkForm[]>): void {
  let href = t.href;
  try {
    href = encodeURI(href).replace(/%25/g, "%");
  } catch {
    return;
  }
  const raw = t.raw;
  let form: LinkForm;
  if (raw.startsWith("<")) form = { kind: "autolink" };
  else if (!raw.startsWith("[")) form = { kind: "bare" };
  else if (/\]\s*\(/.test(raw) && raw.endsWith(")")) form = { kind: "inline" };
  else {
    const full = /\]\[([^\]]*)\]$/.exec(raw);
    if (full && full[1] !== "") form = { kind: "full", label: full[1] };
    else if (full) form = { kind: "collapsed", label: raw.slice(1, raw.length - 3) };
    else form = { kind: "shortcut", label: raw.slice(1, -1) };
  }
  for (const key of [linkKey(href, t.title, t.text), linkKey(href, t.title)]) {
    const list = forms.get(key);
    if (list) list.push(form);
    else forms.set(key, [form]);
  }
}

function childTokens(t: Tokens.Generic): Token[] {
  const out: Token[] = [...(t.tokens ?? [])];
  if (t.type === "list") for (const item of t.items as Tokens.ListItem[]) out.push(...item.tokens);
  if (t.type === "table") {
    for (const c of t.header as Tokens.TableCell[]) out.push(...c.tokens);
    for (const row of t.rows as Tokens.TableCell[][]) for (const c of row) out.push(...c.tokens);
  }
  if (t.type === "taskList") for (const item of t.items as { tokens: Token[] }[]) out.push(...item.tokens);
  return out;
}

/** Reads `markdown` with the note's link definitions known, so its reference links resolve. */
function lex(markdown: string, links?: Links): Token[] {
  const lexer = new markdownParser.Lexer(markdownParser.defaults);
  if (links) Object.assign(lexer.tokens.links, links);
  return lexer.lex(markdown.replace(/\r\n?/g, "\n"));
}

/** The forms the given Markdown uses, as far as it shows them. */
export function styleOf(markdown: string, definitions?: Links): MarkdownStyle {
  const style: MarkdownStyle = {};
  const links = new Map<string, LinkForm[]>();
  let tokens: Token[];
  try {
    tokens = lex(markdown, definitions);
  } catch {
    return style;
  }
  const stack: Token[] = [...tokens];
  while (stack.length) {
    const t = stack.shift() as Tokens.Generic;
    const raw = String(t.raw ?? "");
    switch (t.type) {
      case "list": {
        const items = t.items as Tokens.ListItem[];
        if (t.ordered) {
          const numbers = items.map((i) => /^\s*(\d+)([.)])/.exec(i.raw));
          if (numbers[0] && style.ordered === undefined) {
            style.ordered = {
              delimiter: numbers[0][2] as "." | ")",
              sameNumber: items.length > 1 && numbers.every((n) => n && n[1] === numbers[0]![1]),
            };
          }
        } else if (style.bullet === undefined) style.bullet = listMarker(raw) as MarkdownStyle["bullet"];
        style.tight ??= !t.loose;
        break;
      }
      case "taskList":
        style.taskBullet ??= listMarker(raw) as MarkdownStyle["taskBullet"];
        break;
      case "em":
        style.emphasis ??= raw.charAt(0) as "*" | "_";
        break;
      case "strong":
        style.strong ??= raw.slice(0, 2) as "**" | "__";
        break;
      case "heading":
        if (!raw.trimStart().startsWith("#") && (t.depth === 1 || t.depth === 2)) {
          const lines = raw.replace(/\n+$/, "").split("\n");
          style.setext ??= {};
          style.setext[t.depth as 1 | 2] ??= lines[lines.length - 1];
        }
        break;
      case "br":
        style.hardBreak ??= raw.startsWith("\\") ? "\\\n" : raw.startsWith(" ") ? "  \n" : "\n";
        break;
      case "hr":
        style.thematicBreak ??= raw.trim();
        break;
      case "code":
        if (/^ {0,3}[`~]{3}/.test(raw)) style.fence ??= raw.trimStart().charAt(0) as "`" | "~";
        break;
      case "table": {
        const lines = raw.split("\n").filter((l) => l.trim() !== "");
        if (style.table === undefined && lines.length >= 2) {
          const width = lines[0].trimEnd().length;
          style.table = {
            outerPipes: lines[0].trimStart().startsWith("|"),
            padded: lines.length > 2 && lines.every((l) => l.trimEnd().length === width),
            delimiter: lines[1].trim(),
          };
        }
        break;
      }
      case "link":
        collectLinkForm(t as Tokens.Link, links);
        break;
    }
    stack.push(...childTokens(t));
  }
  if (links.size) style.links = links;
  return style;
}

function mergeStyle(own: MarkdownStyle, note: MarkdownStyle): MarkdownStyle {
  const merged: MarkdownStyle = { ...note, ...Object.fromEntries(Object.entries(own).filter(([, v]) => v !== undefined)) };
  if (own.setext || note.setext) merged.setext = { ...note.setext, ...own.setext };
  if (own.links || note.links) merged.links = new Map([...(note.links ?? []), ...(own.links ?? [])]);
  return merged;
}

// The note-wide forms come from its first blocks: enough to show its habits, cheap to read.
const STYLE_SAMPLE = 8_192;

function noteStyle(body: SavedBody): MarkdownStyle {
  if (!body.noteStyle) {
    let sample = "";
    for (const e of body.entries) {
      if (sample.length > STYLE_SAMPLE) break;
      sample += e.text + e.trail;
    }
    const style = styleOf(sample);
    delete style.links;
    delete style.table;
    body.noteStyle = style;
  }
  return body.noteStyle;
}

// ------------------------------------------------------------------ saving

const LIST_TYPES = new Set(["bulletList", "orderedList", "taskList"]);

function newlines(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) if (s.charCodeAt(i) === 10 || (s.charCodeAt(i) === 13 && s[i + 1] !== "\n")) n++;
  return n;
}

function longer(a: string, b: string): string {
  return newlines(b) > newlines(a) ? b : a;
}

function equalAt(a: PMNode[], cur: readonly PMNode[], at: number): boolean {
  if (at + a.length > cur.length) return false;
  for (let k = 0; k < a.length; k++) if (cur[at + k] !== a[k] && !cur[at + k].eq(a[k])) return false;
  return true;
}

interface Matched {
  /** Where each entry's nodes stand in the document (-1: gone or changed; -2: no nodes). */
  at: Int32Array;
  /** The last untouched block with nodes before the first change (-1: none), and the text before it. */
  first: number;
  before: number;
  /** The first untouched block with nodes after the last change (past the end: none), and the text after it. */
  last: number;
  after: number;
}

/** True when `cur` holds the very nodes `nodes` from index `at` on. */
function identical(nodes: PMNode[], cur: readonly PMNode[], at: number): boolean {
  if (at < 0 || at + nodes.length > cur.length) return false;
  for (let k = 0; k < nodes.length; k++) if (cur[at + k] !== nodes[k]) return false;
  return true;
}

function matchEntries(entries: Entry[], doc: PMNode): Matched {
  const cur = doc.content.content;
  const at = new Int32Array(entries.length).fill(-2);
  // One pass from each end over untouched blocks: pointer comparisons and lengths only.
  let i = 0;
  let p = 0;
  let first = -1;
  let before = 0;
  let length = 0;
  for (; p < entries.length; p++) {
    const e = entries[p];
    const n = e.nodes.length;
    if (n !== 0) {
      if (n === 1 ? cur[i] !== e.nodes[0] : !identical(e.nodes, cur, i)) break;
      at[p] = i;
      i += n;
      first = p;
      before = length;
    }
    length += e.text.length + e.trail.length;
  }
  let j = cur.length;
  let q = entries.length - 1;
  let last = entries.length;
  let after = 0;
  length = 0;
  for (; q >= p; q--) {
    const e = entries[q];
    const n = e.nodes.length;
    if (n !== 0) {
      if (j - n < i || (n === 1 ? cur[j - 1] !== e.nodes[0] : !identical(e.nodes, cur, j - n))) break;
      j -= n;
      at[q] = j;
      last = q;
      after = length;
    }
    length += e.text.length + e.trail.length;
  }
  const result = { at, first, before, last, after };
  if (p > q) return result;
  // The middle: untouched blocks by identity, else an equal block right where one is due.
  const index = new Map<PMNode, number>();
  for (let k = i; k < j; k++) index.set(cur[k], k);
  let next = i;
  for (let k = p; k <= q; k++) {
    const e = entries[k];
    if (e.nodes.length === 0) continue;
    const found = index.get(e.nodes[0]);
    if (found !== undefined && found >= next && found + e.nodes.length <= j && identical(e.nodes, cur, found)) {
      at[k] = found;
      next = found + e.nodes.length;
    } else if (next + e.nodes.length <= j && equalAt(e.nodes, cur, next)) {
      at[k] = next;
      next += e.nodes.length;
    } else at[k] = -1;
  }
  return result;
}

/** Link definitions held in a block's source, each whole (a title or address may take a line of its own). */
function definitionsIn(source: string): string[] {
  if (!source.includes("]:")) return [];
  let tokens: Token[];
  try {
    tokens = markdownParser.lexer(source.replace(/\r\n?/g, "\n"));
  } catch {
    return [];
  }
  const out: string[] = [];
  const stack: Token[] = [...tokens];
  while (stack.length) {
    const t = stack.shift() as Tokens.Generic;
    // Written at the top level, where quote markers and list indents would not belong.
    if (t.type === "def") out.push(String(t.raw).replace(/\n+$/, "").replace(/^[ \t]+/, ""));
    stack.push(...childTokens(t));
  }
  return out;
}

function markerOf(entry: Entry | undefined, last: boolean): string | null {
  if (!entry || entry.nodes.length === 0) return null;
  const node = entry.nodes[last ? entry.nodes.length - 1 : 0];
  if (!LIST_TYPES.has(node.type.name)) return null;
  // A task list ends at its last task line: what follows it cannot join it.
  if (last && node.type.name === "taskList") return null;
  const m = /^[ \t]*(?:([-*+])|\d{1,9}([.)]))/.exec(entry.text);
  return m ? (m[1] ?? m[2]) : null;
}

// Two lists of a kind that meet with only blank lines between them read back as one list, so a
// written list takes a marker its kept neighbours do not use.
function avoidMarkers(style: MarkdownStyle, avoid: (string | null)[]): MarkdownStyle {
  const taken = new Set(avoid.filter((m): m is string => !!m));
  if (taken.size === 0) return style;
  const pick = (own: string | undefined, options: string[]) => {
    const first = own ?? options[0];
    return taken.has(first) ? options.find((o) => !taken.has(o)) ?? first : first;
  };
  return {
    ...style,
    bullet: pick(style.bullet, ["-", "*", "+"]) as MarkdownStyle["bullet"],
    taskBullet: pick(style.taskBullet, ["-", "*", "+"]) as MarkdownStyle["taskBullet"],
    ordered: { sameNumber: style.ordered?.sameNumber ?? false, delimiter: pick(style.ordered?.delimiter, [".", ")"]) as "." | ")" },
  };
}

const keyOf = (node: PMNode) => `${node.type.name}\u0000${node.textContent}`;

/** Adds the blocks this save changes or removes to those kept from earlier saves. */
function retire(saved: SavedBody, entries: Entry[], at: Int32Array): Retired {
  const retired = saved.retired ?? { byKey: new Map<string, Entry[]>(), next: new WeakMap() };
  for (let m = 0; m < entries.length; m++) {
    const e = entries[m];
    // A block holding definitions is left to the save, which keeps them wherever it writes.
    if (at[m] !== -1 || e.text.includes("]:")) continue;
    let gap = e.trail;
    let n = m + 1;
    while (n < entries.length && entries[n].text === "") gap += entries[n++].trail;
    if (n < entries.length && entries[n].nodes.length) retired.next.set(e, { entry: entries[n], gap });
    const key = keyOf(e.nodes[0]);
    const list = retired.byKey.get(key);
    // Taken out and put back, so the newest stay longest.
    retired.byKey.delete(key);
    retired.byKey.set(key, list ? [...list.filter((x) => x !== e), e] : [e]);
  }
  for (const key of retired.byKey.keys()) {
    if (retired.byKey.size <= RETIRED_KEYS) break;
    retired.byKey.delete(key);
  }
  return retired;
}

/** A retired block whose nodes stand in `group` from `i` on: the very nodes first, else equal ones. */
function restoredAt(group: PMNode[], i: number, retired: Retired): Entry | undefined {
  const list = retired.byKey.get(keyOf(group[i]));
  if (!list) return undefined;
  let equal: Entry | undefined;
  for (let c = list.length - 1; c >= 0; c--) {
    const e = list[c];
    if (identical(e.nodes, group, i)) return e;
    if (!equal && equalAt(e.nodes, group, i)) equal = e;
  }
  return equal;
}

interface Piece {
  nodes: PMNode[];
  /** The retired block written as it was; none for nodes to convert. */
  restored?: Entry;
}

interface Written extends Piece {
  text: string;
  /** For converted nodes: the source blocks whose forms they were written in. */
  from?: Entry[];
}

/**
 * The stretch of nodes between kept blocks cut into retired blocks, written back as they were,
 * and runs of others to convert. A list is written back only where no neighbouring list of the
 * same marker would join it.
 */
function piecesOf(group: PMNode[], retired: Retired, prevKept: Entry | undefined, nextKept: Entry | undefined): Piece[] {
  const pieces: Piece[] = [];
  for (let i = 0; i < group.length; ) {
    const e = restoredAt(group, i, retired);
    const n = e ? e.nodes.length : 1;
    pieces.push({ nodes: group.slice(i, i + n), restored: e });
    i += n;
  }
  const joins = (a: Entry | undefined, b: Entry | undefined) => {
    if (!a || !b || retired.next.get(a)?.entry === b) return false;
    const marker = markerOf(a, true);
    return marker !== null && marker === markerOf(b, false);
  };
  for (let i = 0; i < pieces.length; i++) {
    const e = pieces[i].restored;
    if (!e) continue;
    const prev = i === 0 ? prevKept : pieces[i - 1].restored;
    const next = i === pieces.length - 1 ? nextKept : pieces[i + 1].restored;
    if (joins(prev, e) || joins(e, next)) pieces[i].restored = undefined;
  }
  const merged: Piece[] = [];
  for (const piece of pieces) {
    const last = merged[merged.length - 1];
    if (!piece.restored && last && !last.restored) last.nodes.push(...piece.nodes);
    else merged.push(piece);
  }
  return merged;
}

export interface SaveResult {
  /** The whole note text. */
  markdown: string;
  body: SavedBody;
}

/**
 * The note text for `doc`: untouched blocks as their source, the rest converted. `frontmatter`
 * is written in front unchanged.
 */
export function saveBody(saved: SavedBody, doc: PMNode, schema: Schema, frontmatter: string): SaveResult {
  const { entries, eol } = saved;
  // Only the stretch from the last untouched block before the first change to the first one
  // after the last change is written anew; the text around it is the last saved text.
  const { at, first, before, last, after } = matchEntries(entries, doc);
  const retired = retire(saved, entries, at);

  const out: Entry[] = first > 0 ? entries.slice(0, first) : [];
  let gap = ""; // blank text since the last written block
  let gapBefore: string | null = null; // the blank text before something that was removed
  let needBlank = false;
  let lastWasKept = true;
  let prevKept: Entry | undefined;

  const push = (text: string, nodes: PMNode[], converted = false, from?: Entry[]) => {
    let sep = gapBefore === null ? gap : longer(gapBefore, gap);
    if (out.length === 0) sep = gapBefore === null ? sep : "";
    else if (needBlank && newlines(sep) < 2) sep = eol + eol;
    if (sep) out.push({ text: "", trail: sep, nodes: [] });
    out.push(converted ? { text, trail: "", nodes, converted, from } : { text, trail: "", nodes });
    gap = "";
    gapBefore = null;
    needBlank = false;
  };

  const convert = (nodes: PMNode[], known: Entry[], prevKept: Entry | undefined, nextKept: Entry | undefined): string => {
    const sources = known.map((e) => e.text).join("\n\n");
    // The note-wide forms are read only where the block's own source cannot show them: a new
    // block, or one whose kind changed.
    const kinds = new Set(known.map((e) => e.nodes[0].type));
    const definitions = linksOf(saved);
    const own = known.length ? styleOf(sources, definitions) : {};
    let style = nodes.every((n) => kinds.has(n.type)) ? own : mergeStyle(own, noteStyle(saved));
    if (style.links) {
      // Reference forms only for labels the note still defines.
      for (const forms of style.links.values()) {
        for (let f = 0; f < forms.length; f++) {
          const form = forms[f];
          if ((form.kind === "full" || form.kind === "collapsed" || form.kind === "shortcut") && !hasLabel(definitions, form.label)) {
            forms[f] = { kind: "inline" };
          }
        }
      }
    }
    const edgeLists = LIST_TYPES.has(nodes[0].type.name) || LIST_TYPES.has(nodes[nodes.length - 1].type.name);
    // Likewise a written task list takes nothing after it in.
    const endsInTasks = nodes[nodes.length - 1].type.name === "taskList";
    if (edgeLists) style = avoidMarkers(style, [markerOf(prevKept, true), endsInTasks ? null : markerOf(nextKept, false)]);
    const text = htmlToMarkdownBody(getHTMLFromFragment(Fragment.fromArray(nodes), schema), style);
    return eol === "\n" ? text : text.replace(/\n/g, eol);
  };

  /** The group's pieces with their text, definitions held by the replaced blocks last. */
  const write = (group: PMNode[], replaced: Entry[], nextKept: Entry | undefined) => {
    const pieces = piecesOf(group, retired, prevKept, nextKept).map((piece, i, all): Written => {
      if (piece.restored) return { ...piece, text: piece.restored.text };
      const prev = i > 0 ? all[i - 1].restored : prevKept;
      const next = i < all.length - 1 ? all[i + 1].restored : nextKept;
      // Between blocks written back, the retired blocks that stood between them are most
      // likely what these nodes were.
      const between: Entry[] = [];
      let e = prev && retired.next.get(prev)?.entry;
      while (e && e !== next && between.length <= piece.nodes.length + 2) {
        between.push(e);
        e = retired.next.get(e)?.entry;
      }
      // A block written before goes on in the forms of the sources it took the place of.
      const from = [...new Set(originsOf([...replaced, ...between]))];
      const known = [...new Set([...from, ...replaced, ...between])];
      return { ...piece, text: convert(piece.nodes, known, prev, next), from };
    });
    const held = replaced.flatMap((e) => definitionsIn(e.text));
    if (held.length) {
      const definitions = held.join("\n").replace(/\n/g, eol);
      const last = pieces[pieces.length - 1];
      if (last && !last.restored) last.text = (last.text ? last.text + eol + eol : "") + definitions;
      else pieces.push({ nodes: [], restored: undefined, text: definitions, from: [] });
    }
    return pieces.filter((piece) => piece.text !== "");
  };

  /** Writes the pieces; blocks that stood together keep the text that was between them. */
  const pushPieces = (pieces: Written[]) => {
    pieces.forEach((piece, i) => {
      if (i > 0) {
        const before = pieces[i - 1].restored;
        const link = before && retired.next.get(before);
        if (link && piece.restored && link.entry === piece.restored) gap = link.gap;
        else needBlank = true;
      }
      if (piece.restored || piece.nodes.length === 0) push(piece.text, piece.nodes);
      else push(piece.text, piece.nodes, true, piece.from?.length ? piece.from : undefined);
    });
  };

  // Walk the segments between kept blocks.
  let c = first >= 0 ? at[first] : 0; // next node of the document not yet written
  let k = Math.max(first, 0);
  let closed = false;
  let definitionsMoved = false;
  while (k <= entries.length) {
    // The segment: entries up to the next kept block with nodes.
    let end = k;
    while (end < entries.length && !(at[end] >= 0)) end++;
    const nodesEnd = end < entries.length ? at[end] : doc.childCount;
    const group: PMNode[] = [];
    for (let n = c; n < nodesEnd; n++) group.push(doc.child(n));
    const nextKept = end < entries.length ? entries[end] : undefined;
    const replaced: Entry[] = [];
    for (let m = k; m < end; m++) if (at[m] === -1) replaced.push(entries[m]);
    const pieces = group.length ? write(group, replaced, nextKept) : [];

    let groupDone = pieces.length === 0;
    if (!groupDone && replaced.length === 0) {
      // Nothing replaced: the new blocks go after the blank text, before any definitions.
      let m = k;
      while (m < end && entries[m].text === "") gap += entries[m++].trail;
      needBlank = needBlank || out.length > 0;
      pushPieces(pieces);
      needBlank = true;
      lastWasKept = false;
      groupDone = true;
      k = m;
    }
    for (let m = k; m < end; m++) {
      const e = entries[m];
      if (at[m] === -2) {
        if (e.text === "") {
          gap += e.trail;
          continue;
        }
        push(e.text, e.nodes);
        gap = e.trail;
        lastWasKept = true;
        continue;
      }
      // A changed or removed block.
      if (e.text.includes("]:")) definitionsMoved = true;
      if (!groupDone) {
        const sameStart = replaced[0].nodes[0].type === group[0].type;
        if (!sameStart) needBlank = true;
        pushPieces(pieces);
        const last = replaced[replaced.length - 1];
        const sameEnd = last.nodes[last.nodes.length - 1].type === group[group.length - 1].type;
        gap = e.trail;
        if (!sameEnd) needBlank = true;
        groupDone = true;
        lastWasKept = false;
        if (e === last) continue;
      } else if (group.length === 0 && definitionsIn(e.text).length) {
        // Definitions do not show in the editor, so removing the block around them is no
        // reason to lose them: links elsewhere may use them.
        needBlank = needBlank || out.length > 0;
        push(definitionsIn(e.text).join("\n").replace(/\n/g, eol), []);
        gap = e.trail;
        continue;
      } else if (gapBefore === null) {
        gapBefore = gap;
      }
      gap = e.trail;
      needBlank = true;
      lastWasKept = false;
    }
    if (end >= entries.length) break;
    const kept = entries[end];
    const nodes: PMNode[] = [];
    for (let n = 0; n < kept.nodes.length; n++) nodes.push(doc.child(at[end] + n));
    push(kept.text, nodes);
    gap = kept.trail;
    prevKept = kept;
    lastWasKept = true;
    c = nodesEnd + kept.nodes.length;
    k = end + 1;
    if (end === last) {
      // The untouched rest follows as it was.
      out[out.length - 1].trail = kept.trail;
      closed = true;
      break;
    }
  }

  if (!closed) {
    // The end of the body: as it was after a kept last block, else one line end.
    const ending = lastWasKept && !needBlank && gapBefore === null ? gap : out.length ? eol : "";
    if (ending) out.push({ text: "", trail: ending, nodes: [] });
  }
  let middle = "";
  for (let m = first > 0 ? first : 0; m < out.length; m++) middle += out[m].text + out[m].trail;
  if (closed) for (let m = last + 1; m < entries.length; m++) out.push(entries[m]);
  // Kept as pieces: a long note's text is not copied here.
  const head = saved.text.slice(0, before);
  let body = head + middle + (closed ? saved.text.slice(saved.text.length - after) : "");
  const startsWithDashes = before >= 3 ? head.startsWith("---") : (head + middle).startsWith("---");

  if (!frontmatter && startsWithDashes) {
    // A break written "---" first in the note opens front matter once another "---" line
    // follows; a kept one stays as the user wrote it while it cannot.
    const lead = out.find((e) => e.text !== "");
    if (lead && lead.text !== guardNoteStart(lead.text) && (!keptFirst(lead) || frontmatterPattern.test(body))) {
      lead.text = guardNoteStart(lead.text);
      body = "";
      for (const e of out) body += e.text + e.trail;
    }
  }
  let markdown: string;
  const empty = isBlank(middle) && (before === 0 || isBlank(head)) && (!closed || after === 0);
  if (empty) markdown = frontmatter.replace(/\r?\n+$/, "") + eol;
  else markdown = frontmatter + body;
  // Definitions are kept as written unless their block changed; then they are read again.
  const links = definitionsMoved ? undefined : saved.links;
  return { markdown, body: { entries: out, text: body, doc, eol, links, noteStyle: saved.noteStyle, retired } };
}

/** The source blocks behind `replaced`: written ones stand for those they took the place of. */
function originsOf(replaced: Entry[]): Entry[] {
  return replaced.flatMap((e) => (e.converted ? (e.from ?? []) : [e]));
}

function keptFirst(first: Entry): boolean {
  return first.nodes.length === 0 || !first.converted;
}

// Definitions live in blocks whose text holds "]:"; only those are read, once per note.
function linksOf(saved: SavedBody): Links {
  if (!saved.links) {
    const links: Links = {};
    for (const e of saved.entries) {
      if (!e.text.includes("]:")) continue;
      try {
        const found = markdownParser.lexer(e.text.replace(/\r\n?/g, "\n")).links;
        for (const label of Object.keys(found)) if (!(label in links)) links[label] = found[label];
      } catch {
        // Unreadable text defines nothing.
      }
    }
    saved.links = links;
  }
  return saved.links;
}

function hasLabel(links: Links, label: string): boolean {
  const key = label.trim().replace(/\s+/g, " ").toLowerCase();
  return key in links || Object.keys(links).some((l) => l.toLowerCase() === key);
}
