// The board note: a note whose front matter has a `kanban-plugin` key. Each "## " heading of its body
// is a column, the unindented task lines under it are the cards, and column colours live in a
// `tidewright_colors` block of the front matter. Pure functions over text.
//
// Writing keeps what the board does not show: every other line of the note (text before the first
// column, paragraphs, sub-items, other headings) stays beside the column or card it followed, and
// a card or heading line the change did not touch is written back as it stood.
import { frontmatterPattern } from "../vault/markdown";

export interface KanbanCard {
  /** The card's text, untrimmed, without the marker and box. */
  text: string;
  checked: boolean;
  /** Index of the body line the card was read from; the writer keeps the lines that follow it. */
  source?: number;
}

export interface KanbanColumn {
  /** The heading's text, trimmed. */
  title: string;
  cards: KanbanCard[];
  /** "#" and 3 to 8 hex digits, as stored in the colour block. */
  color?: string;
  /** Index of the body line of its heading; the writer keeps the lines that follow it. */
  source?: number;
}

export type KanbanBoard = KanbanColumn[];

export const columnHeadingPattern = /^##\s+(.+)$/;
export const kanbanCardPattern = /^[-*+][ \t]+\[([ xX])\][ \t]+(.*)$/;
export const frontmatterPartsPattern = /^(---\r?\n)([\s\S]*?)(\r?\n---(?:\r?\n)*)/;
export const columnColorsBlockPattern = /^tidewright_colors:[ \t]*\n((?:[ \t]+.*(?:\n|$))+)/m;
/** A backslash escapes a double quote or a backslash in the title; any other character is itself. */
export const columnColorEntryPattern = /^[ \t]+"((?:\\.|[^"\\])*)"[ \t]*:[ \t]*"(#[0-9a-fA-F]{3,8})"/;

const frontmatterInnerPattern = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n)*/;
const trailingLineBreaks = /(?:\r?\n)+$/;
/** Every line break a text field can hold, including the Unicode line and paragraph separators. */
const lineBreaks = /(?:\r\n|[\r\n\u2028\u2029])+/g;

export const NEW_BOARD_TEMPLATE = [
  "---",
  "kanban-plugin: basic",
  "---",
  "",
  "## To Do",
  "",
  "- [ ] Write first card",
  "- [ ] Add another one",
  "- [ ] Drag to next column when ready",
  "",
  "## In Progress",
  "",
  "- [ ] Something you're working on",
  "",
  "## Done",
  "",
  "- [x] Created your first board",
  "",
].join("\n");

/** A note whose leading front matter holds a `kanban-plugin` key with a value opens as a board. */
export function isKanbanBoard(text: string): boolean {
  const m = frontmatterInnerPattern.exec(text);
  return !!m && /^kanban-plugin:\s*\S+/m.test(m[1]);
}

/** A card is one line of the note: line breaks in its text become one blank each. */
export function oneLine(text: string): string {
  return text.replace(lineBreaks, " ");
}

// ---------------------------------------------------------------- reading

interface Element {
  kind: "heading" | "card";
  /** Body line index. */
  at: number;
  /** The lines between this element and the next one (trailing blank lines dropped). */
  block: string[];
}

interface Layout {
  eol: "\n" | "\r\n";
  /** The front-matter block with the line breaks after it, or null. */
  head: string | null;
  /** Body lines without a final carriage return. */
  lines: string[];
  preamble: string[];
  elements: Element[];
  board: KanbanBoard;
}

/**
 * Line ends: a note written with CR LF is read with them (and written back with them); only a
 * note mixing both kinds comes back with the kind most of its lines use.
 */
function lineEnd(text: string): "\n" | "\r\n" {
  const crlf = text.split("\r\n").length - 1;
  const lf = text.split("\n").length - 1 - crlf;
  return crlf > lf ? "\r\n" : "\n";
}

function trimBlankEnd(lines: string[]): string[] {
  let end = lines.length;
  while (end > 0 && lines[end - 1].trim() === "") end--;
  return lines.slice(0, end);
}

function trimBlankStart(lines: string[]): string[] {
  let start = 0;
  while (start < lines.length && lines[start].trim() === "") start++;
  return lines.slice(start);
}

/** A line opening a fenced code block: up to three blanks, then three or more backticks or tildes. */
const fenceOpenPattern = /^ {0,3}(`{3,}(?!.*`)|~{3,})/;
const fenceClosePattern = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

/** Whether `line` closes the code block `open` (the opening's run of marks) began. */
function closesFence(line: string, open: string): boolean {
  const m = fenceClosePattern.exec(line);
  return !!m && m[1][0] === open[0] && m[1].length >= open.length;
}

/**
 * Per line: the longest run of backticks and of tildes that could close a fence on a later line.
 * A fence that never closes hides nothing: a card or column written after it would land in it
 * unseen.
 */
function closersAfter(lines: string[]): { "`": number; "~": number }[] {
  const out = new Array<{ "`": number; "~": number }>(lines.length);
  let later = { "`": 0, "~": 0 };
  for (let i = lines.length - 1; i >= 0; i--) {
    out[i] = later;
    const m = fenceClosePattern.exec(lines[i]);
    if (m) {
      const mark = m[1][0] as "`" | "~";
      if (m[1].length > later[mark]) later = { ...later, [mark]: m[1].length };
    }
  }
  return out;
}

function readLayout(text: string): Layout {
  const fm = frontmatterPattern.exec(text);
  const head = fm ? fm[0] : null;
  const body = fm ? text.slice(fm[0].length) : text;
  const lines = body.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
  const board: KanbanBoard = [];
  const elements: Element[] = [];
  let preambleEnd = lines.length;
  let current: KanbanColumn | null = null;
  // Inside a fenced code block a line is code, never a column or a card.
  let fence: string | null = null;
  const closers = closersAfter(lines);
  lines.forEach((line, at) => {
    if (fence !== null) {
      if (closesFence(line, fence)) fence = null;
      if (current) elements[elements.length - 1].block.push(line);
      return;
    }
    const heading = columnHeadingPattern.exec(line);
    if (heading) {
      if (!current) preambleEnd = at;
      current = { title: heading[1].trim(), cards: [], source: at };
      board.push(current);
      elements.push({ kind: "heading", at, block: [] });
      return;
    }
    const card = current && kanbanCardPattern.exec(line);
    if (current && card) {
      current.cards.push({ text: card[2], checked: card[1] !== " ", source: at });
      elements.push({ kind: "card", at, block: [] });
      return;
    }
    const open = fenceOpenPattern.exec(line)?.[1];
    if (open && closers[at][open[0] as "`" | "~"] >= open.length) fence = open;
    if (current) elements[elements.length - 1].block.push(line);
  });
  for (const el of elements) {
    el.block = trimBlankEnd(el.block);
    if (el.kind === "heading") el.block = trimBlankStart(el.block);
  }
  const colors = readColumnColors(text);
  for (const col of board) if (colors.has(col.title)) col.color = colors.get(col.title);
  const preamble = trimBlankStart(trimBlankEnd(lines.slice(0, preambleEnd)));
  return { eol: lineEnd(text), head, lines, preamble, elements, board };
}

export function parseKanbanBoard(text: string): KanbanBoard {
  return readLayout(text).board;
}

/** The inner text of a front matter as LF text, and the way back to the block's own line ends. */
function lfInner(inner: string, crlf: boolean): { text: string; back: (s: string) => string } {
  if (!crlf) return { text: inner, back: (s) => s };
  return { text: inner.replace(/\r\n/g, "\n"), back: (s) => s.replace(/\n/g, "\r\n") };
}

function unescapeTitle(raw: string): string {
  return raw.replace(/\\(["\\])/g, "$1");
}

function escapeTitle(title: string): string {
  return title.replace(/[\\"]/g, (c) => `\\${c}`);
}

export function readColumnColors(text: string): Map<string, string> {
  const colors = new Map<string, string>();
  const fm = frontmatterInnerPattern.exec(text);
  if (!fm) return colors;
  const block = columnColorsBlockPattern.exec(lfInner(fm[1], true).text);
  if (!block) return colors;
  for (const line of block[1].split("\n")) {
    const entry = columnColorEntryPattern.exec(line);
    if (entry) colors.set(unescapeTitle(entry[1]), entry[2]);
  }
  return colors;
}

// ---------------------------------------------------------------- writing

/** The front-matter block with its colour block rewritten from the columns (as its last lines). */
export function writeColumnColors(block: string, columns: KanbanBoard): string {
  const colors = new Map<string, string>();
  for (const col of columns) if (col.color) colors.set(col.title, col.color);
  const parts = frontmatterPartsPattern.exec(block);
  if (!parts) return block;
  const [, opening, rawInner] = parts;
  const closing = block.slice(opening.length + rawInner.length);
  const inner = lfInner(rawInner, opening.endsWith("\r\n"));
  let text = inner.text;
  const old = columnColorsBlockPattern.exec(text);
  if (old) text = text.slice(0, old.index) + text.slice(old.index + old[0].length);
  text = text.replace(/\r?\n+$/, "");
  if (colors.size === 0) return opening + inner.back(text) + closing;
  const entries = [...colors].map(([title, hex]) => `  "${escapeTitle(oneLine(title))}": "${hex}"`);
  const colorBlock = ["tidewright_colors:", ...entries].join("\n");
  text = text === "" ? colorBlock : `${text}\n${colorBlock}`;
  return opening + inner.back(text) + closing;
}

function cardLine(card: KanbanCard): string {
  return `- [${card.checked ? "x" : " "}] ${oneLine(card.text)}`;
}

/**
 * A card line read from the note and then changed: its marker and box stay as written where the
 * change leaves them (another marker would start a new list), the way the Tasks view edits a line.
 */
function changedCardLine(raw: string, was: RegExpExecArray, card: KanbanCard): string {
  const line = was[2] === card.text ? raw : `${raw[0]} [${was[1]}] ${oneLine(card.text)}`;
  if ((was[1] !== " ") === card.checked) return line;
  // The marker and the blanks before the box hold no "[", so the first box is the card's own.
  return line.replace(/\[[ xX]\]/, card.checked ? "[x]" : "[ ]");
}

function headingLine(title: string): string {
  const t = oneLine(title).trim();
  // "## " alone is no heading; two blanks keep an empty title a column when read again.
  return t === "" ? "##  " : `## ${t}`;
}

/**
 * The note's new text for the columns. `currentText` is the text the columns were read from (with
 * `parseKanbanBoard`) and then changed: columns and cards that keep their `source` keep the lines
 * that followed them there; lines of columns and cards no longer on the board stay where they
 * were, after the nearest column or card before them that is still there.
 */
export function serializeKanbanBoard(currentText: string, columns: KanbanBoard): string {
  const layout = readLayout(currentText);
  const { eol, lines } = layout;
  const byLine = new Map(layout.elements.map((el) => [el.at, el]));
  const used = new Set<number>();
  const claim = (source: number | undefined, kind: Element["kind"]): Element | undefined => {
    if (source === undefined || used.has(source)) return undefined;
    const el = byLine.get(source);
    if (!el || el.kind !== kind) return undefined;
    used.add(source);
    return el;
  };
  const headings = columns.map((col) => claim(col.source, "heading"));
  const cards = columns.map((col) => col.cards.map((card) => claim(card.source, "card")));

  // Lines of what is gone follow the nearest earlier element that stays (or the preamble).
  const extra = new Map<number, string[]>();
  const preamble = [...layout.preamble];
  let anchor: number | null = null;
  for (const el of layout.elements) {
    if (used.has(el.at)) {
      anchor = el.at;
      continue;
    }
    if (el.block.length === 0) continue;
    const target = anchor === null ? preamble : (extra.get(anchor) ?? extra.set(anchor, []).get(anchor)!);
    // A column's own text stays a paragraph of its own, not a continuation of a card.
    if (el.kind === "heading" && (anchor !== null || target.length > 0)) target.push("");
    target.push(...el.block);
  }
  const blockOf = (el: Element | undefined) => (el ? [...el.block, ...(extra.get(el.at) ?? [])] : []);

  const out: string[] = [...preamble];
  columns.forEach((col, c) => {
    const h = headings[c];
    if (out.length > 0) out.push("");
    const raw = h ? lines[h.at] : null;
    out.push(raw !== null && columnHeadingPattern.exec(raw)![1].trim() === col.title ? raw : headingLine(col.title));
    const lead = blockOf(h);
    if (lead.length > 0 || col.cards.length > 0) out.push("");
    if (lead.length > 0) {
      out.push(...lead);
      if (col.cards.length > 0) out.push("");
    }
    col.cards.forEach((card, k) => {
      const el = cards[c][k];
      const was = el ? kanbanCardPattern.exec(lines[el.at]) : null;
      out.push(was !== null ? changedCardLine(lines[el!.at], was, card) : cardLine(card));
      out.push(...blockOf(el));
    });
  });

  const body = out.join(eol);
  const head = layout.head === null ? null : writeColumnColors(layout.head, columns).replace(trailingLineBreaks, "");
  const text = head === null ? body : head + eol + eol + body;
  return text.replace(trailingLineBreaks, "") + eol;
}
