/**
 * Editor HTML back to a note's Markdown (the save path of the rich-text editor).
 *
 * `htmlToMarkdown(html, frontmatter)` is synchronous, never fails, and puts the raw
 * front-matter block back unchanged. Beyond the plain conversion it keeps what a save would
 * otherwise lose or alter:
 * - strikethrough is written "~~…~~" and underline as <u>…</u>, which read back as the same marks;
 *   emphasis, strong emphasis and strikethrough whose delimiters could not open or close next
 *   to punctuation are written as their HTML tags instead;
 * - a line break inside a table cell, a task or a heading is written <br>, and a cell holding
 *   several paragraphs joins them with <br><br>, so the row or line stays whole;
 * - a table that a pipe table cannot hold (merged cells, uneven rows, blocks in a cell, a
 *   backslash before a pipe in a cell's code) is written as HTML, which sends the note to
 *   source mode when it is next opened;
 * - content under a numbered item is indented by the marker's width, so it stays in the item;
 * - the clean-up of escapes never touches code, comments, callout titles, wikilinks or link
 *   addresses, and never removes a backslash that the user typed (`a\-b` stays `a\-b`);
 * - a "1\." after a quote or list marker keeps its backslash, so it does not become a list;
 * - typed "~", "|", "<tag", "&name;", and "#", "1.", "1)", "+" or ":-" at a line start are
 *   escaped so they read back as the same text; typed brackets stay bare except where they
 *   would form a link, a wikilink, a footnote, a link definition or a callout; inside link
 *   text they stay escaped, and a "!" right before a link stays escaped;
 * - two lists that follow each other directly get different markers, so they stay two lists;
 * - an empty code block keeps its fence and language.
 */
import TurndownService from "turndown";

type Rule = TurndownService.Rule;
type ConvNode = HTMLElement & { isBlock?: boolean; flankingWhitespace?: { leading: string; trailing: string } };

// ------------------------------------------------------------------ normalisation

export function normalizeEditorHtml(html: string): string {
  return html
    .replace(/<colgroup[\s\S]*?<\/colgroup>/gi, "")
    .replace(/<table\b([^>]*)\s+style="[^"]*"([^>]*)>/gi, "<table$1$2>")
    // A cell of one paragraph only: unwrapping the first of several would leave a stray "</p>",
    // which reads back as one more, empty paragraph on every save.
    .replace(/<(td|th)([^>]*)>\s*<p[^>]*>((?:(?!<\/?p\b)[\s\S])*?)<\/p>\s*<\/\1>/gi, "<$1$2>$3</$1>")
    // Only inside the cells' own tags: text that spells such an attribute stays as it is.
    .replace(/<(td|th)\b[^>]*>/gi, (tag) => tag.replace(/\s+(colspan|rowspan)="1"/gi, ""))
    .replace(
      /<li\b([^>]*\bdata-type="taskItem"[^>]*)>\s*<label\b[\s\S]*?<\/label>\s*<div\b[^>]*>([\s\S]*?)<\/div>\s*<\/li>/gi,
      "<li$1>$2</li>",
    );
}

// ------------------------------------------------------------------ escaping of text

const TEXT_ESCAPES: [RegExp, string][] = [
  [/\\/g, "\\\\"],
  [/\*/g, "\\*"],
  [/^-/g, "\\-"],
  [/^\+(?= |$)/g, "\\+"],
  [/^(=+)/g, "\\$1"],
  [/^(#{1,6})(?= |$)/g, "\\$1"],
  [/`/g, "\\`"],
  // Every tilde: one or two of them already strike text through.
  [/~/g, "\\~"],
  [/\[/g, "\\["],
  [/\]/g, "\\]"],
  [/^>/g, "\\>"],
  // An underscore between two letters or digits can neither open nor close emphasis.
  [/_/g, "\\_"],
  [/(?<=[\p{L}\p{N}])\\_(?=[\p{L}\p{N}])/gu, "_"],
  [/^(\d+)\.(?= |$)/g, "$1\\."],
  [/^(\d+)\)(?= |$)/g, "$1\\)"],
  // A pipe, or a line such as ":--", would let typed lines read back as a table.
  [/\|/g, "\\|"],
  [/^:(?=-)/g, "\\:"],
  // Typed markup and entity names must read back as the same text.
  [/<(?=[A-Za-z\/!?])/g, "\\<"],
  [/&(?=#?[A-Za-z0-9]+;)/g, "\\&"],
];

// Most text needs no escape at all; skip the passes for it.
const NEEDS_ESCAPE = /[\\*`~\[\]_|<&]|^[-+=#>:\d]/;

function escapeText(text: string): string {
  if (!NEEDS_ESCAPE.test(text)) return text;
  let out = text;
  for (const [pattern, replacement] of TEXT_ESCAPES) out = out.replace(pattern, replacement);
  return out;
}

// ------------------------------------------------------------------ clean-up of the result

// Quote markers, list markers and a task box at the start of a line: text after them is not
// "text before" a number, since removing the escape there would start a numbered list.
const CONTAINER_PREFIX = /^(?:[ \t]*(?:>|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t]))[ \t]?(?:\[[ xX]\][ \t])?)*[ \t]*/;

function unescapeNumberInLine(line: string): string {
  const prefix = CONTAINER_PREFIX.exec(line)![0];
  const rest = line.slice(prefix.length).replace(/^(.*?\S.*?)(\d+)\\\. /, "$1$2. ");
  return prefix + rest;
}

// An odd run of backslashes ends in an escape; an even one is typed backslashes.
function isEscape(run: string): boolean {
  return run.length % 2 === 1;
}

export function unescapeMarkdown(markdown: string): string {
  let s = markdown.includes("\\. ") ? markdown.replace(/^[^\n]*\\\. [^\n]*$/gm, unescapeNumberInLine) : markdown;
  s = s.replace(/(\\+)\[/g, (m, run: string, offset: number, str: string) => {
    let next = str.charAt(offset + m.length);
    if (next === "\\") next = str.charAt(offset + m.length + 1);
    return isEscape(run) && next !== "^" && next !== "!" && next !== "[" ? run.slice(1) + "[" : m;
  });
  s = s.replace(/(\\+)\]/g, (m, run: string, offset: number, str: string) => {
    const next = str.charAt(offset + m.length);
    return isEscape(run) && next !== "(" && next !== "[" && next !== ":" ? run.slice(1) + "]" : m;
  });
  s = s.replace(/(\\+)-/g, (m, run: string, offset: number, str: string) => {
    if (!isEscape(run)) return m;
    if (run.length === 1 && (offset === 0 || /\s/.test(str.charAt(offset - 1)))) return m;
    return run.slice(1) + "-";
  });
  return s;
}

// ------------------------------------------------------------------ converter

function trimLeadingNewlines(s: string): string {
  return s.replace(/^\n+/, "");
}

function trimTrailingNewlines(s: string): string {
  let end = s.length;
  while (end > 0 && s[end - 1] === "\n") end--;
  return s.slice(0, end);
}

function trimNewlines(s: string): string {
  return trimTrailingNewlines(trimLeadingNewlines(s));
}

function el(node: Node): HTMLElement {
  return node as HTMLElement;
}

// Plain walks rather than selectors: they run for many nodes of a long note.
function hasAncestor(node: Node, test: (ancestor: Element) => boolean): boolean {
  for (let a = node.parentNode; a && a.nodeType === 1; a = a.parentNode) if (test(a as Element)) return true;
  return false;
}

function hasDescendant(node: Node, test: (descendant: Element) => boolean): boolean {
  for (let c = node.firstChild; c; c = c.nextSibling) {
    if (c.nodeType === 1 && (test(c as Element) || hasDescendant(c, test))) return true;
  }
  return false;
}

const isCell = (e: Element) => e.nodeName === "TD" || e.nodeName === "TH";

function inTableCell(node: Node): boolean {
  return hasAncestor(node, isCell);
}

// A line break that a Markdown line could not hold is written as <br>.
const KEEPS_LINE_BREAKS = (e: Element) =>
  isCell(e) || /^H[1-6]$/.test(e.nodeName) || (e.nodeName === "LI" && e.getAttribute("data-type") === "taskItem");

// A heading the note underlines keeps its line breaks as lines when every line holds text.
function setextLines(heading: Element, style: MarkdownStyle): boolean {
  const level = heading.nodeName === "H1" ? 1 : heading.nodeName === "H2" ? 2 : 0;
  if (!level || !style.setext?.[level as 1 | 2] || hasAncestor(heading, KEEPS_LINE_BREAKS)) return false;
  const copy = heading.cloneNode(true) as Element;
  for (const br of Array.from(copy.querySelectorAll("br"))) br.replaceWith("\n");
  return (copy.textContent ?? "").split("\n").every((line) => /[^ \t\r\n]/.test(line));
}

function inSetextLines(br: Node, style: MarkdownStyle): boolean {
  let heading = br.parentNode;
  while (heading && !/^H[1-6]$/.test(heading.nodeName)) heading = heading.parentNode;
  return !!heading && setextLines(heading as Element, style);
}

function isHeadingRow(tr: Element | null | undefined): boolean {
  if (!tr) return false;
  const parent = tr.parentNode as Element;
  if (parent.nodeName === "THEAD") return true;
  return (
    parent.firstChild === tr &&
    (parent.nodeName === "TABLE" || isFirstTbody(parent)) &&
    Array.prototype.every.call(tr.childNodes, (n: Node) => n.nodeName === "TH")
  );
}

function isFirstTbody(element: Element): boolean {
  const previous = element.previousSibling;
  return (
    element.nodeName === "TBODY" &&
    (!previous || (previous.nodeName === "THEAD" && /^\s*$/i.test(previous.textContent ?? "")))
  );
}

const CELL_BLOCKS = new Set(
  "ADDRESS ARTICLE ASIDE BLOCKQUOTE DD DETAILS DIV DL DT FIELDSET FIGURE FOOTER FORM H1 H2 H3 H4 H5 H6 HEADER HR LI MAIN NAV OL PRE SECTION TABLE UL".split(" "),
);

// A pipe table holds one line of inline content per cell, one cell per column.
function fitsPipeTable(table: HTMLTableElement): boolean {
  if (!isHeadingRow(table.rows[0])) return false;
  const width = table.rows[0].cells.length;
  for (const row of Array.from(table.rows)) {
    if (row.cells.length !== width) return false;
    for (const cell of Array.from(row.cells)) {
      if (cell.hasAttribute("colspan") || cell.hasAttribute("rowspan")) return false;
      if (hasDescendant(cell, (e) => CELL_BLOCKS.has(e.nodeName))) return false;
      // A backslash before a pipe in code cannot be written so that the pipe stays in the cell.
      if (hasDescendant(cell, (e) => e.nodeName === "CODE" && /\\\|/.test(e.textContent ?? ""))) return false;
    }
  }
  return true;
}

// Two lists of the same kind that follow each other directly would read back as one list (a
// bullet list would even swallow a task list after it), so neighbours alternate their marker:
// "-" and "*" for bullets, "." and ")" for numbers. Task lists always use "-", and the last
// list of a run keeps the usual marker.
function bulletFor(list: Element, base: string, task: string): string {
  const other = base === "-" ? "*" : "-";
  const next = list.nextSibling;
  if (!next || next.nodeName !== "UL") return base;
  if ((next as Element).getAttribute("data-type") === "taskList") return task === base ? other : base;
  return bulletFor(next as Element, base, task) === base ? other : base;
}

function delimiterFor(list: Element, base: string): string {
  const other = base === "." ? ")" : ".";
  const next = list.nextSibling;
  if (!next || next.nodeName !== "OL") return base;
  return delimiterFor(next as Element, base) === base ? other : base;
}

// Delimiters such as "*" only open when the next character is not punctuation or the one
// before them is blank or punctuation (and mirrored for closing). Where they would not, the
// mark is written as its HTML tag, which reads back as the same mark.
const PUNCTUATION = /[\p{P}\p{S}]/u;
const MARKED_INLINE = new Set(["EM", "I", "STRONG", "B", "DEL", "S", "STRIKE", "U", "A", "CODE", "IMG"]);
const BLOCK_NAMES = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "BODY", "DD", "DIV", "DL", "DT", "FIGURE", "FOOTER", "H1", "H2",
  "H3", "H4", "H5", "H6", "HEADER", "HR", "LI", "OL", "P", "PRE", "SECTION", "TABLE", "TBODY", "TD", "TFOOT",
  "TH", "THEAD", "TR", "UL",
]);

type CharKind = "blank" | "punct" | "other";

// While a body is written, non-breaking spaces stand as this character, so that the converter
// does not take them for white space; the reader still does, next to delimiters.
let nbspStandIn = "\u00a0";

function isBlankChar(c: string): boolean {
  return /\s/.test(c) || c === nbspStandIn;
}

function kindOf(c: string): CharKind {
  if (c === "" || isBlankChar(c)) return "blank";
  return PUNCTUATION.test(c) ? "punct" : "other";
}

function edgeChar(node: Node, last: boolean): string {
  if (node.nodeType === 3) {
    const text = node.nodeValue ?? "";
    return last ? text.slice(-1) : text.charAt(0);
  }
  if (node.nodeName === "BR") return "\n";
  // Written forms of marks, links, code and wikilinks begin and end with punctuation.
  if (MARKED_INLINE.has(node.nodeName) || el(node).hasAttribute?.("data-wikilink")) return "*";
  const text = node.textContent ?? "";
  return last ? text.slice(-1) : text.charAt(0);
}

function outsideChar(node: Node, after: boolean): string {
  let current: Node | null = node;
  while (current) {
    const sibling = after ? current.nextSibling : current.previousSibling;
    if (sibling) return edgeChar(sibling, !after);
    const parent: Node | null = current.parentNode;
    if (!parent || BLOCK_NAMES.has(parent.nodeName)) return "";
    current = parent;
  }
  return "";
}

/** Up to a few characters of what is written after `node` in its block ("*" for a marked element). */
function textAfter(node: Node): string {
  let out = "";
  let current: Node | null = node;
  while (current && out.length < 16) {
    const sibling: Node | null = current.nextSibling;
    if (!sibling) {
      const parent: Node | null = current.parentNode;
      if (!parent || BLOCK_NAMES.has(parent.nodeName)) break;
      current = parent;
      continue;
    }
    if (sibling.nodeType === 3) out += sibling.nodeValue ?? "";
    else if (sibling.nodeName === "BR") return out + "\n";
    else if (MARKED_INLINE.has(sibling.nodeName) || el(sibling).hasAttribute?.("data-wikilink")) return out + "*";
    else if (BLOCK_NAMES.has(sibling.nodeName)) return out + "\n";
    else out += sibling.textContent ?? "";
    current = sibling;
  }
  return out;
}

// A bare address ends before white space, and drops punctuation that stands before white space.
function endsBareAddress(after: string): boolean {
  const m = /^[?!.,:;'"]*/.exec(after)![0];
  return m.length === after.length || isBlankChar(after.charAt(m.length));
}

// What reads back as an autolink: a scheme and no blanks or angle brackets, or an e-mail address.
const AUTOLINK =
  /^<(?:[a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^ \x00-\x1f<>]*|[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)+)>$/;

function delimitersFlank(content: string, node: ConvNode): boolean {
  const before = node.flankingWhitespace?.leading ? " " : outsideChar(node, false);
  const after = node.flankingWhitespace?.trailing ? " " : outsideChar(node, true);
  const first = kindOf(content.charAt(0));
  const last = kindOf(content.slice(-1));
  const opens = first !== "blank" && (first !== "punct" || kindOf(before) !== "other");
  const closes = last !== "blank" && (last !== "punct" || kindOf(after) !== "other");
  return opens && closes;
}

function delimited(content: string, node: Node, delimiter: string, tag: string): string {
  if (!content.trim()) return "";
  if (!delimitersFlank(content, node as ConvNode)) return `<${tag}>${content}</${tag}>`;
  // "_" does not open or close inside a word; there the same mark is written with "*".
  if (delimiter[0] === "_") {
    const n = node as ConvNode;
    const before = n.flankingWhitespace?.leading ? " " : outsideChar(node, false);
    const after = n.flankingWhitespace?.trailing ? " " : outsideChar(node, true);
    if (kindOf(before) === "other" || kindOf(after) === "other") delimiter = delimiter.replace(/_/g, "*");
  }
  return delimiter + content + delimiter;
}

function lastInItem(list: Node): boolean {
  const parent = list.parentNode as Element | null;
  return parent?.nodeName === "LI" && parent.lastElementChild === list;
}

function writtenWhenEmpty(e: Element): boolean {
  if (e.nodeName === "SPAN") return e.hasAttribute("data-wikilink");
  if (e.nodeName === "DIV") return e.classList.contains("callout") && e.hasAttribute("data-callout");
  return e.nodeName === "PRE" && e.firstChild?.nodeName === "CODE";
}

// Rows and cells of a table on their way to the table rule.
const ROW_MARK = "\u001e";
const CELL_MARK = "\u001f";

type Align = "left" | "center" | "right" | null;

function cellAlign(cell: Element): Align {
  const value = (cell.getAttribute("align") || /text-align:\s*(\w+)/i.exec(cell.getAttribute("style") ?? "")?.[1] || "").toLowerCase();
  return value === "left" || value === "center" || value === "right" ? value : null;
}

function delimiterCell(align: Align, width: number): string {
  const dashes = "-".repeat(Math.max(width - (align === "center" ? 2 : align ? 1 : 0), 1));
  if (align === "center") return `:${dashes}:`;
  if (align === "left") return `:${dashes}`;
  if (align === "right") return `${dashes}:`;
  return dashes;
}

function delimiterAligns(line: string): Align[] {
  return splitRow(line).map((c) => {
    const t = c.trim();
    if (t.startsWith(":") && t.endsWith(":")) return "center";
    if (t.startsWith(":")) return "left";
    if (t.endsWith(":")) return "right";
    return null;
  });
}

/** The cells of a written row, split at pipes that are not escaped. */
function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !/(^|[^\\])(\\\\)*\\\|$/.test(s)) s = s.slice(0, -1);
  const cells: string[] = [];
  let current = "";
  for (let i = 0; i < s.length; i++) {
    if (s[i] === "\\" && i + 1 < s.length) {
      current += s[i] + s[i + 1];
      i++;
    } else if (s[i] === "|") {
      cells.push(current);
      current = "";
    } else current += s[i];
  }
  cells.push(current);
  return cells;
}

// Code points that take two columns in a monospaced font, for padded tables.
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u;

function displayWidth(text: string): number {
  let width = 0;
  for (const c of text) width += WIDE.test(c) ? 2 : 1;
  return width;
}

function pad(text: string, width: number, align: Align): string {
  const room = width - displayWidth(text);
  if (room <= 0) return text;
  if (align === "right") return " ".repeat(room) + text;
  if (align === "center") return " ".repeat(Math.floor(room / 2)) + text + " ".repeat(room - Math.floor(room / 2));
  return text + " ".repeat(room);
}

/** A pipe table from its rows of written cells, in the note's table form. */
function writeTable(rows: string[][], aligns: Align[], form: MarkdownStyle["table"]): string {
  const outer = form?.outerPipes ?? true;
  const columns = rows[0].length;
  const widths = Array.from({ length: columns }, (_, c) =>
    form?.padded ? Math.max(3, ...rows.map((r) => displayWidth(r[c]))) : 3,
  );
  const join = (cells: string[]) => {
    const inner = cells.join("|");
    return outer ? `|${inner}|` : inner.slice(1, -1);
  };
  const line = (cells: string[]) =>
    join(cells.map((text, c) => ` ${form?.padded ? pad(text, widths[c], aligns[c] ?? null) : text} `));
  let delimiter = form?.delimiter;
  const written = delimiter ? delimiterAligns(delimiter) : [];
  const keepDelimiter =
    !!delimiter && !form?.padded && written.length === columns && written.every((a, c) => a === (aligns[c] ?? null));
  if (!keepDelimiter) {
    // The delimiter row in the note's own spacing: "| --- |" or "|-----|".
    const spaced = !delimiter || /^\|? /.test(delimiter);
    delimiter = join(
      aligns.map((a, c) => {
        const width = form?.padded ? widths[c] : 3 + (a === "center" ? 2 : a ? 1 : 0);
        return spaced ? ` ${delimiterCell(a, width)} ` : delimiterCell(a, width + (form?.padded ? 2 : 0));
      }),
    );
  }
  return [line(rows[0]), delimiter!, ...rows.slice(1).map(line)].join("\n");
}

function codeFence(code: string, char: string): string {
  let size = 3;
  const runs = char === "~" ? /^ {0,3}~{3,}/gm : /^ {0,3}`{3,}/gm;
  let m: RegExpExecArray | null;
  while ((m = runs.exec(code)) !== null) {
    const length = m[0].trim().length;
    if (length >= size) size = length + 1;
  }
  return char.repeat(size);
}

function cleanAttribute(value: string | null): string {
  return value ? value.replace(/(\n+\s*)+/g, "\n") : "";
}

function normalizeLabel(label: string): string {
  return label.trim().replace(/\s+/g, " ").toLowerCase();
}

function linkDestination(href: string): string {
  const escaped = href.replace(/\\/g, "\\\\").replace(/([<>()])/g, "\\$1");
  return escaped.includes(" ") ? `<${escaped}>` : escaped;
}

function linkTitle(title: string | null): string {
  const t = cleanAttribute(title);
  return t ? ` "${t.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"` : "";
}

/** How a note writes what has more than one form; what is not given takes the default form. */
export interface MarkdownStyle {
  /** Bullet of ordinary lists, and of task lines. */
  bullet?: "-" | "*" | "+";
  taskBullet?: "-" | "*" | "+";
  /** Items on consecutive lines (true), separated by an empty line (false). */
  tight?: boolean;
  /** Delimiter of numbered items, and whether every item repeats the first number. */
  ordered?: { delimiter: "." | ")"; sameNumber: boolean };
  emphasis?: "*" | "_";
  strong?: "**" | "__";
  /** Underlines of setext headings by level (1 and 2). */
  setext?: Partial<Record<1 | 2, string>>;
  /** What ends a line inside a paragraph: a line feed, a backslash, or two spaces. */
  hardBreak?: "\n" | "\\\n" | "  \n";
  thematicBreak?: string;
  fence?: "`" | "~";
  table?: { outerPipes: boolean; padded: boolean; delimiter?: string };
  /**
   * Links written as references or autolinks, in the order they stand, by address, title and
   * text (`linkKey`) and by address and title alone: a link found there is written in that form
   * again.
   */
  links?: Map<string, LinkForm[]>;
}

export type LinkForm =
  | { kind: "full" | "collapsed" | "shortcut"; label: string }
  | { kind: "autolink" | "bare" | "inline" };

export function linkKey(href: string, title: string | null | undefined, text?: string): string {
  return text === undefined ? `${href}\u0000${title ?? ""}` : `${href}\u0000${title ?? ""}\u0001${text}`;
}

function takeForm(links: Map<string, LinkForm[]> | undefined, key: string): LinkForm | undefined {
  const list = links?.get(key);
  if (!list || list.length === 0) return undefined;
  return list.length > 1 ? list.shift() : list[0];
}

export interface MarkdownSerializerOptions {
  /** The note's own forms, where known. */
  style?: MarkdownStyle;
  /**
   * Applied to text that is written verbatim (code, comments, callout titles, wikilinks,
   * addresses, kept HTML). `htmlToMarkdown` uses it to hide those backslashes from
   * `unescapeMarkdown`; the default leaves the text as it is.
   */
  protectVerbatim?: (text: string) => string;
}

/** A new converter from editor HTML to Markdown (before `unescapeMarkdown`). */
export function createMarkdownSerializer(options: MarkdownSerializerOptions = {}): TurndownService {
  const verbatim = options.protectVerbatim ?? ((s: string) => s);
  const style = options.style ?? {};
  const bullet = style.bullet ?? "-";
  const taskBullet = style.taskBullet ?? "-";

  const rules: Record<string, Rule> = {
    taskList: {
      filter: (node) => node.nodeName === "UL" && node.getAttribute("data-type") === "taskList",
      replacement: (content, node) => (lastInItem(node) ? `\n${content}` : `\n\n${content}\n\n`),
    },
    taskItem: {
      filter: (node) => node.nodeName === "LI" && node.getAttribute("data-type") === "taskItem",
      replacement: (content, node) => {
        const checked = el(node).getAttribute("data-checked") === "true";
        // A box the note ticked with "X" keeps it when the line changes.
        const box = `${taskBullet} ${checked ? (el(node).getAttribute("data-box") === "X" ? "[X]" : "[x]") : "[ ]"} `;
        // One task is one line: paragraphs and breaks inside it become <br>.
        const text = trimNewlines(content).replace(/\n/g, "<br>");
        return box + text + (node.nextSibling ? "\n" : "");
      },
    },
    wikilink: {
      filter: (node) => node.nodeName === "SPAN" && node.hasAttribute("data-wikilink"),
      replacement: (_content, node) => {
        const target = el(node).getAttribute("data-wikilink") ?? "";
        const alias = el(node).getAttribute("data-alias");
        let link = alias ? `${target}|${alias}` : target;
        if (inTableCell(node)) link = link.replace(/\|/g, "\\|");
        return `[[${verbatim(link)}]]`;
      },
    },
    callout: {
      filter: (node) => node.nodeName === "DIV" && node.classList.contains("callout") && node.hasAttribute("data-callout"),
      replacement: (content, node) => {
        const type = el(node).getAttribute("data-callout") || "info";
        const title = el(node).getAttribute("data-callout-title") || "";
        const body = trimNewlines(content)
          .split("\n")
          .map((line) => (line === "" ? ">" : `> ${line}`))
          .join("\n");
        return `\n\n> [!${verbatim(type)}]${title ? ` ${verbatim(title)}` : ""}\n${body}\n\n`;
      },
    },
    htmlComment: {
      filter: (node) =>
        node.nodeName === "DIV" && node.classList.contains("twr-comment") && node.hasAttribute("data-twr-comment"),
      replacement: (_content, node) => `\n\n<!--${verbatim(el(node).getAttribute("data-twr-comment") ?? "")}-->\n\n`,
    },
    tableSection: {
      filter: ["thead", "tbody", "tfoot"],
      replacement: (content) => content,
    },
    table: {
      filter: (node) => node.nodeName === "TABLE" && fitsPipeTable(node as HTMLTableElement),
      replacement: (content, node) => {
        const rows = content
          .split(ROW_MARK)
          .slice(1)
          .map((row) => row.split(CELL_MARK).slice(1));
        const aligns = Array.from((node as HTMLTableElement).rows[0].cells, cellAlign);
        return `\n\n${writeTable(rows, aligns, style.table)}\n\n`;
      },
    },
    tableRow: {
      filter: "tr",
      replacement: (content) => ROW_MARK + content,
    },
    tableCell: {
      filter: ["th", "td"],
      replacement: (content) =>
        CELL_MARK + trimNewlines(content).replace(/\n/g, "<br>").replace(/[\u001e\u001f]/g, "").replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, ""),
    },
    softBr: {
      filter: "br",
      replacement: (_content, node) => {
        if (inSetextLines(node, style)) return "\n";
        if (hasAncestor(node, KEEPS_LINE_BREAKS)) return "<br>";
        // A break at the very end of a paragraph needs no marker.
        return node.nextSibling ? (style.hardBreak ?? "\n") : "\n";
      },
    },
    singleSpaceListItem: {
      filter: "li",
      replacement: (content, node) => {
        const parent = node.parentNode as HTMLElement;
        let marker = `${bulletFor(parent, bullet, taskBullet)} `;
        if (parent.nodeName === "OL") {
          const start = Number.parseInt(parent.getAttribute("start") ?? "", 10);
          const index = style.ordered?.sameNumber ? 0 : Array.prototype.indexOf.call(parent.children, node);
          marker = `${(Number.isNaN(start) ? 1 : start) + index}${delimiterFor(parent, style.ordered?.delimiter ?? ".")} `;
        }
        // Nested lines go to the content column, the width of the marker.
        const indent = " ".repeat(marker.length);
        if (style.tight !== undefined) {
          const text = trimNewlines(content).replace(/\n(?=[^\n])/g, `\n${indent}`);
          if (!node.nextSibling) return marker + text;
          return marker + text + (style.tight ? "\n" : "\n\n");
        }
        let text = trimLeadingNewlines(content).replace(/\n+$/, "\n");
        text = text.replace(/\n/g, `\n${indent}`);
        return marker + text + (node.nextSibling && !text.endsWith("\n") ? "\n" : "");
      },
    },
    paragraph: {
      filter: "p",
      replacement: (content, node) => {
        // In a tight item, the text and the list nested under it stand on consecutive lines.
        const next = el(node).nextElementSibling;
        const nested = next?.nodeName === "UL" || next?.nodeName === "OL";
        if (style.tight && nested && node.parentNode?.nodeName === "LI") return `\n\n${content}\n`;
        return `\n\n${content}\n\n`;
      },
    },
    heading: {
      filter: ["h1", "h2", "h3", "h4", "h5", "h6"],
      replacement: (content, node) => {
        const level = Number(node.nodeName.charAt(1));
        const underline = style.setext?.[level as 1 | 2];
        if (underline && content.trim() !== "" && (!content.includes("\n") || setextLines(el(node), style))) {
          return `\n\n${content}\n${underline}\n\n`;
        }
        // A closing run of "#" would be read as the heading's closing sequence.
        const text = content.replace(/(^| )(#+)$/, "$1\\$2");
        return `\n\n${"#".repeat(level)} ${text}\n\n`;
      },
    },
    blockquote: {
      filter: "blockquote",
      replacement: (content) => `\n\n${trimNewlines(content).replace(/^/gm, "> ")}\n\n`,
    },
    list: {
      filter: ["ul", "ol"],
      replacement: (content, node) => {
        return lastInItem(node) ? `\n${content}` : `\n\n${content}\n\n`;
      },
    },
    fencedCodeBlock: {
      filter: (node) => node.nodeName === "PRE" && node.firstChild?.nodeName === "CODE",
      replacement: (_content, node) => {
        const code = node.firstChild as HTMLElement;
        const language = ((code.getAttribute("class") ?? "").match(/language-(\S+)/) ?? [null, ""])[1]!;
        const text = code.textContent ?? "";
        const fence = codeFence(text, style.fence ?? "`");
        return `\n\n${fence}${verbatim(language)}\n${verbatim(text.replace(/\n$/, ""))}\n${fence}\n\n`;
      },
    },
    horizontalRule: {
      filter: "hr",
      replacement: () => `\n\n${style.thematicBreak ?? "---"}\n\n`,
    },
    inlineLink: {
      filter: (node) => node.nodeName === "A" && !!node.getAttribute("href"),
      replacement: (content, node) => {
        const rawHref = el(node).getAttribute("href")!;
        const title = el(node).getAttribute("title");
        const href = linkDestination(rawHref);
        // Bare brackets inside the text would end the link early.
        const text = content.replace(/(\\+)([\[\]])/g, (m, run: string, bracket: string) =>
          isEscape(run) ? run.slice(0, -1) + verbatim("\\") + bracket : m,
        );
        const shown = node.textContent ?? "";
        const form = takeForm(style.links, linkKey(rawHref, title, shown)) ?? takeForm(style.links, linkKey(rawHref, title));
        if (form) {
          const bareHref = form.kind === "bare" ? rawHref.replace(/^http:\/\/(?=www\.)/, "") : rawHref;
          // Only plain text: marks inside the link are written in the inline form, which keeps them.
          const plain = node.childNodes.length === 1 && node.firstChild!.nodeType === 3;
          if ((form.kind === "autolink" || form.kind === "bare") && shown === bareHref.replace(/^mailto:/, "") && plain) {
            if (form.kind === "bare" && endsBareAddress(textAfter(node))) return verbatim(shown);
            // A bare address would run on into the text after it (an escape's backslash, say).
            const angled = (rawHref === shown || rawHref === `mailto:${shown}`) && AUTOLINK.test(`<${shown}>`);
            if (form.kind === "autolink" || angled) return `<${verbatim(shown)}>`;
          }
          if (form.kind === "full" || form.kind === "collapsed" || form.kind === "shortcut") {
            const sameLabel = normalizeLabel(shown) === normalizeLabel(form.label);
            if (form.kind === "shortcut" && sameLabel) return `[${text}]`;
            if (form.kind === "collapsed" && sameLabel) return `[${text}][]`;
            return `[${text}][${verbatim(form.label)}]`;
          }
        }
        return `[${text}](${verbatim(href + linkTitle(title))})`;
      },
    },
    emphasis: {
      filter: ["em", "i"],
      replacement: (content, node) => delimited(content, node, style.emphasis ?? "*", "em"),
    },
    strong: {
      filter: ["strong", "b"],
      replacement: (content, node) => delimited(content, node, style.strong ?? "**", "strong"),
    },
    code: {
      filter: (node) => {
        const hasSiblings = node.previousSibling || node.nextSibling;
        const isCodeBlock = node.parentNode?.nodeName === "PRE" && !hasSiblings;
        return node.nodeName === "CODE" && !isCodeBlock;
      },
      replacement: (content, node) => {
        if (!content) return "";
        let code = content.replace(/\r?\n|\r/g, " ");
        const pad = /^`|^ .*?[^ ].* $|`$/.test(code) ? " " : "";
        let fence = "`";
        const runs: string[] = code.match(/`+/gm) ?? [];
        while (runs.includes(fence)) fence += "`";
        if (inTableCell(node)) code = code.replace(/\|/g, "\\|");
        return fence + pad + verbatim(code) + pad + fence;
      },
    },
    image: {
      filter: "img",
      replacement: (_content, node) => {
        const alt = escapeText(cleanAttribute(el(node).getAttribute("alt")));
        const src = el(node).getAttribute("src") ?? "";
        if (!src) return "";
        return `![${alt}](${verbatim(linkDestination(src) + linkTitle(el(node).getAttribute("title")))})`;
      },
    },
    strikethrough: {
      filter: (node) => node.nodeName === "DEL" || node.nodeName === "S" || node.nodeName === "STRIKE",
      replacement: (content, node) => delimited(content, node, "~~", "s"),
    },
    underline: {
      filter: ["u"],
      replacement: (content) => (content.trim() ? `<u>${content}</u>` : ""),
    },
  };

  const service = new TurndownService({
    rules,
    headingStyle: "atx",
    hr: "---",
    bulletListMarker: "-",
    codeBlockStyle: "fenced",
    fence: "```",
    emDelimiter: "*",
    strongDelimiter: "**",
    linkStyle: "inlined",
    br: "",
    keepReplacement: (_content, node) => {
      // Blank lines would end the HTML block early: keep them as character references.
      const html = (node as HTMLElement).outerHTML.replace(/\n(?=\n)/g, "&#10;");
      return (node as ConvNode).isBlock ? `\n\n${verbatim(html)}\n\n` : verbatim(html);
    },
  } as TurndownService.Options & { rules: Record<string, Rule> });

  service.keep((node) => node.nodeName === "TABLE");
  service.escape = escapeText;

  // Callouts, wikilinks and code blocks are written even when they show no text, and so is
  // anything that holds one. A wikilink's label is not written, so white space at its edges
  // must not be moved out of it.
  const internals = service as unknown as { rules: { forNode(node: ConvNode): Rule } };
  const forNode = internals.rules.forNode.bind(internals.rules);
  const matches = (rule: Rule, node: ConvNode) => rule.filter instanceof Function && rule.filter(node, service.options);
  internals.rules.forNode = (node: ConvNode & { isBlank?: boolean }) => {
    if (matches(rules.wikilink, node)) {
      node.flankingWhitespace = { leading: "", trailing: "" };
      return rules.wikilink;
    }
    if (matches(rules.callout, node)) return rules.callout;
    if (node.isBlank && (matches(rules.fencedCodeBlock, node) || hasDescendant(node, writtenWhenEmpty))) {
      node.isBlank = false;
    }
    return forNode(node);
  };
  return service;
}

// ------------------------------------------------------------------ whole note

// Private-use characters absent from the input stand in for backslashes while the escapes are
// cleaned up: one for "\\" in verbatim text, one for a "\\[" that must stay.
function pickStandIns(html: string, count: number): string[] {
  const found: string[] = [];
  for (let code = 0xe000; code <= 0xf8ff && found.length < count; code++) {
    const c = String.fromCharCode(code);
    if (!html.includes(c)) found.push(c);
  }
  return found;
}

// At the start of a block "- [ ] x" is a task line, so an ordinary list whose first item shows
// a box as text keeps that bracket escaped; later items are read as list items either way.
function markLeadingBoxes(root: HTMLElement, mark: string): void {
  for (const ul of Array.from(root.querySelectorAll("ul"))) {
    if (ul.getAttribute("data-type") === "taskList") continue;
    let node: Node | null = ul.firstElementChild;
    if (node?.nodeName !== "LI") continue;
    node = node.firstChild;
    if (node?.nodeName === "P") node = node.firstChild;
    // Leading line breaks and blanks are dropped when the item is written.
    while (node && (node.nodeName === "BR" || (node.nodeType === 3 && !/\S/.test(node.nodeValue ?? "")))) {
      node = node.nextSibling;
    }
    if (node?.nodeType === 3 && /^\s*\[[ xX]\](\s|$)/.test(node.nodeValue ?? "")) {
      node.nodeValue = node.nodeValue!.replace("[", mark);
    }
  }
}

// Text ending in "!" right before a link would turn the link into an image.
function markBangsBeforeLinks(root: HTMLElement, mark: string): void {
  for (const link of Array.from(root.querySelectorAll("a[href]"))) {
    const before = link.previousSibling;
    if (before?.nodeType === 3 && before.nodeValue?.endsWith("!")) {
      before.nodeValue = before.nodeValue.slice(0, -1) + mark;
    }
  }
}

// A line break that is written "<br>" keeps the spaces around it: as a text stand-in it is not
// taken for a line end when white space is collapsed.
function markKeptBreaks(root: HTMLElement, mark: string, style: MarkdownStyle): void {
  for (const br of Array.from(root.querySelectorAll("br"))) {
    if (hasAncestor(br, KEEPS_LINE_BREAKS) && !inSetextLines(br, style)) br.replaceWith(root.ownerDocument.createTextNode(mark));
  }
}

const TEXT_BLOCK = (e: Element) => BLOCK_NAMES.has(e.nodeName);

// A lone "~" in a block cannot strike anything through, so it needs no escape.
function markLoneTildes(root: HTMLElement, mark: string): void {
  if (!(root.textContent ?? "").includes("~")) return;
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const counts = new Map<Node, number>();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue ?? "";
    if (!text.includes("~") || hasAncestor(n, (e) => e.nodeName === "CODE" || e.nodeName === "PRE")) continue;
    let block: Node | null = n.parentNode;
    while (block && block !== root && !TEXT_BLOCK(block as Element)) block = block.parentNode;
    if (!block) continue;
    let count = counts.get(block);
    if (count === undefined) {
      // Next to the delimiters of a strikethrough it would lengthen them.
      const struck = hasDescendant(block, (e) => e.nodeName === "S" || e.nodeName === "DEL" || e.nodeName === "STRIKE");
      count = struck ? 0 : ((block.textContent ?? "").match(/~/g) ?? []).length;
      counts.set(block, count);
    }
    if (count === 1) n.nodeValue = text.replace("~", mark);
  }
}

// A non-breaking space is content: the converter would take it for white space, drop a block
// that holds only such spaces and move them out of marks and code.
function markNonBreakingSpaces(root: HTMLElement, mark: string): void {
  if (!(root.textContent ?? "").includes("\u00a0")) return;
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeValue?.includes("\u00a0")) n.nodeValue = n.nodeValue.replace(/\u00a0/g, mark);
  }
}

// An escaped "_" right after an e-mail address would end the address there and make it a link.
// Such an "_" follows a letter or digit, so it can never open emphasis; it can only close one
// that was opened with "_", which the written text has only when the note's forms use "_".
const UNDERSCORES_AFTER_ADDRESS = /([A-Za-z0-9._+-]@[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]*[A-Za-z0-9])+)(_+)(?![\p{L}\p{N}_])/gu;
const MARKED_WITH_UNDERSCORE = (e: Element) => ["EM", "I", "STRONG", "B"].includes(e.nodeName);

function markUnderscoresAfterAddresses(root: HTMLElement, mark: string, style: MarkdownStyle | undefined): void {
  if (!(root.textContent ?? "").includes("@")) return;
  const underscoreMarks = style?.emphasis === "_" || style?.strong === "__";
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue ?? "";
    if (!text.includes("@") || !text.includes("_")) continue;
    if (hasAncestor(n, (e) => e.nodeName === "CODE" || e.nodeName === "PRE" || e.nodeName === "A")) continue;
    if (underscoreMarks && hasAncestor(n, MARKED_WITH_UNDERSCORE)) continue;
    n.nodeValue = text.replace(UNDERSCORES_AFTER_ADDRESS, (_m, address: string, run: string) => address + mark.repeat(run.length));
  }
}

/**
 * The body written for the editor's HTML (no front matter; no line feed at the end), in the
 * note's own forms where `style` gives them.
 */
export function htmlToMarkdownBody(html: string, style?: MarkdownStyle): string {
  const normalized = normalizeEditorHtml(html);
  const [backslash, box, bang, brk, tilde, underscore, nbsp] = pickStandIns(normalized, 7);
  let body = "";
  if (normalized.trim() !== "" || normalized.includes("\u00a0")) {
    const doc = new DOMParser().parseFromString(normalized, "text/html");
    markNonBreakingSpaces(doc.body, nbsp);
    markLeadingBoxes(doc.body, box);
    markBangsBeforeLinks(doc.body, bang);
    markKeptBreaks(doc.body, brk, style ?? {});
    markLoneTildes(doc.body, tilde);
    markUnderscoresAfterAddresses(doc.body, underscore, style);
    const service = createMarkdownSerializer({ protectVerbatim: (s) => s.replace(/\\/g, backslash), style });
    // The converter works on a copy of what it is given; this document is ours alone, so
    // spare it the copy of a whole note.
    const root = doc.body;
    try {
      Object.defineProperty(root, "cloneNode", { value: () => root });
    } catch {
      // Then it is copied after all.
    }
    nbspStandIn = nbsp;
    try {
      body = service.turndown(root);
    } finally {
      nbspStandIn = "\u00a0";
    }
  }
  body = unescapeMarkdown(body)
    .split(backslash).join("\\")
    .split(box).join("\\[")
    .split(bang).join("\\!")
    .split(brk).join("<br>")
    .split(tilde).join("~")
    .split(underscore).join("_")
    .split(nbsp).join("\u00a0");
  return body.replace(/\r?\n+$/, "");
}

/**
 * A thematic break written "---" on the first line of a note without front matter would open a
 * front-matter block; "***" is the same break.
 */
export function guardNoteStart(body: string): string {
  return /^---[ \t]*(?:\r?\n|$)/.test(body) ? `***${body.slice(3)}` : body;
}

/** The complete note text to write for the editor's HTML and the note's raw front-matter block. */
export function htmlToMarkdown(html: string, frontmatter: string, style?: MarkdownStyle): string {
  const body = htmlToMarkdownBody(html, style);
  const note = (frontmatter ? frontmatter + body : guardNoteStart(body)).replace(/\r?\n+$/, "");
  return note + "\n";
}
