/**
 * Lists of item lines read in one pass over their lines.
 *
 * Marked reads each list item by trying a dozen expressions on its next line and then reading
 * the item's text again as blocks of its own: about 20 µs per item in the web view's engine,
 * and a list nested d deep reads its lines d times. Where every line of a list is an item line
 * (indentation, a marker, then paragraph text or nothing) with no line between them, the
 * tokens follow from the lines' indentation alone. An item whose text starts with a task box
 * ("[ ] ", "[x] ") is marked's task item; bulleted task lines at an item's own text column are
 * the reader's task list there, as the extension takes them first. Anything else (blank lines between items,
 * lines that continue an item's text, tabs, trailing spaces) is left to marked, as are items
 * at the nesting bound.
 */
import type { Token, Tokens } from "marked";
import { startsParagraph } from "./blockGuards";

const TASK_BOX = /^\[[ xX]\] /;

interface ItemLine {
  start: number;
  end: number;
  /** Spaces before the marker. */
  indent: number;
  marker: string;
  /** The column where the item's text starts, from the start of the line. */
  column: number;
  text: string;
  /** The task box's mark (" ", "x" or "X") where the text starts with a box; "" for none. */
  box: string;
  /** The text after the box and its spaces (the whole text where there is no box). */
  rest: string;
}

/** The item line from `at` to `end`, or null where the line is not a plain item line. */
function itemLine(src: string, at: number, end: number): ItemLine | null {
  let i = at;
  while (i < end && src.charCodeAt(i) === 32) i++;
  const indent = i - at;
  const from = i;
  i = markerEnd(src, from);
  if (i === -1) return null;
  const marker = src.slice(from, i);
  // A marker alone: an empty item, whose text would start a column past the marker.
  if (i === end) return { start: at, end, indent, marker, column: i - at + 1, text: "", box: "", rest: "" };
  let spaces = 0;
  while (i < end && src.charCodeAt(i) === 32) {
    spaces++;
    i++;
  }
  // No space is no item; five or more start indented code.
  if (spaces < 1 || spaces > 4 || i === end) return null;
  const text = src.slice(i, end);
  // A task box, then spaces and paragraph text: the box is marked's task item syntax.
  let box = "";
  let rest = text;
  if (TASK_BOX.test(text)) {
    box = text.charAt(1);
    let r = 3;
    while (text.charCodeAt(r) === 32) r++;
    rest = text.slice(r);
    // A box with nothing after it is no task, and its text is marked's.
    if (rest === "") return null;
  }
  if (!isParagraphText(rest)) return null;
  return { start: at, end, indent, marker, column: i - at, text, box, rest };
}

function isParagraphText(text: string): boolean {
  if (!startsParagraph(text)) return false;
  const last = text.charCodeAt(text.length - 1);
  return last !== 32 && !text.includes("\t");
}

function sameList(a: string, b: string): boolean {
  return a.length === 1 || b.length === 1 ? a === b : a.charAt(a.length - 1) === b.charAt(b.length - 1);
}

// Thrown where the lines take a shape this reading leaves to marked.
const NOT_PLAIN = new Error("not a plain list");

export interface ListReading {
  /** Queues an item's text for inline reading, as the lexer does. */
  inline: (text: string) => Token[];
  /** How many lists deep the list may nest lists; deeper items are read by `block`. */
  depth: number;
  /** Marked's reading of an item's text as blocks, `level` lists deep. */
  block: (text: string, level: number) => Token[];
}

/**
 * The list token for the list at the start of `src` when all of its lines are plain item
 * lines (a marker, then paragraph text) whose indentation opens nested lists; undefined
 * otherwise.
 */
export function readPlainList(src: string, reading: ListReading): Tokens.List | undefined {
  if (reading.depth < 1) return undefined;
  const lines: ItemLine[] = [];
  // Where the text of the list's last item starts.
  let topColumn = 0;
  let pos = 0;
  for (;;) {
    let nl = src.indexOf("\n", pos);
    if (nl === -1) nl = src.length;
    const line = itemLine(src, pos, nl);
    if (!line) {
      if (lines.length === 0 || !listEndsBefore(src, pos)) return undefined;
      break;
    }
    if (lines.length > 0 && line.indent < topColumn && line.indent <= 3) {
      // Where this list's next item could stand, a marker of another kind ends the list; the
      // lines after it are the next list's to read.
      if (!sameList(lines[0].marker, line.marker)) break;
      topColumn = line.column;
    } else if (lines.length === 0) {
      topColumn = line.column;
    }
    lines.push(line);
    pos = nl + 1;
    if (pos >= src.length) break;
  }
  if (lines[0].indent > 3) return undefined;
  // Where the reader's task list syntax could take the first line, it is not this list's.
  if (lines[0].indent === 0 && lines[0].box !== "" && lines[0].marker.length === 1) return undefined;
  try {
    // A line after the list that its items do not take starts another list.
    return readList(src, lines, 0, 0, 1, reading)[0];
  } catch (e) {
    if (e === NOT_PLAIN) return undefined;
    throw e;
  }
}

/** The source of `lines` from `from` to `to`, each less its first `column` characters. */
function linesFrom(src: string, lines: ItemLine[], from: number, to: number, column: number): string[] {
  const out: string[] = [];
  for (let i = from; i < to; i++) out.push(src.slice(lines[i].start + column, lines[i].end));
  return out;
}

/**
 * The list whose first item is `lines[first]`, inside a container whose text starts at
 * `column`, `level` lists deep; with the index of the first line after it.
 */
function readList(src: string, lines: ItemLine[], first: number, column: number, level: number, reading: ListReading): [Tokens.List, number] {
  const marker = lines[first].marker;
  const ordered = marker.length > 1;
  const items: Tokens.ListItem[] = [];
  let j = first;
  while (j < lines.length) {
    const line = lines[j];
    if (j > first) {
      if (line.indent < column) break;
      // Deeper than a marker may stand but short of the item's text: a lazy line.
      if (line.indent - column > 3) throw NOT_PLAIN;
      if (!sameList(marker, line.marker)) break;
    }
    const itemColumn = line.column;
    let k = j + 1;
    let tokens: Token[];
    if (line.text === "") {
      // Lines under an empty item are marked's.
      if (k < lines.length && lines[k].indent >= itemColumn) throw NOT_PLAIN;
      tokens = [];
    } else if (k < lines.length && lines[k].indent >= itemColumn) {
      // Marked reads a boxed item's text as blocks and then takes the box off; at the bound
      // that reading is its own.
      if (level >= reading.depth && line.box !== "") throw NOT_PLAIN;
      if (level < reading.depth) {
        tokens = [{ type: "text", raw: line.rest, text: line.rest, tokens: reading.inline(line.rest) } as Tokens.Text];
        while (k < lines.length && lines[k].indent >= itemColumn) {
          if (lines[k].indent - itemColumn > 3) throw NOT_PLAIN;
          const previous = tokens[tokens.length - 1];
          if (lines[k].indent === itemColumn && lines[k].box !== "" && lines[k].marker.length === 1) {
            // Unindented in the item's text, bulleted task lines are the reader's task list.
            k = readTaskLines(src, lines, k, itemColumn, tokens, reading);
            continue;
          }
          // Only a list starting at 1 with a non-empty item may interrupt the item's first line.
          const interrupts = lines[k].text !== "" && (lines[k].marker.length === 1 || /^0{0,8}1[.)]$/.test(lines[k].marker));
          if (tokens.length === 1 && !interrupts) throw NOT_PLAIN;
          const [list, next] = readList(src, lines, k, itemColumn, level + 1, reading);
          // A task list's lines already end in their line feeds.
          if (previous.type !== "taskList") previous.raw += "\n";
          tokens.push(list);
          k = next;
        }
      } else {
        while (k < lines.length && lines[k].indent >= itemColumn) k++;
        const text = [line.text, ...linesFrom(src, lines, j + 1, k, itemColumn)].join("\n");
        tokens = reading.block(text, level);
      }
    } else {
      tokens = [{ type: "text", raw: line.rest, text: line.rest, tokens: reading.inline(line.rest) } as Tokens.Text];
    }
    const text = k === j + 1 ? line.rest : [line.rest, ...linesFrom(src, lines, j + 1, k, itemColumn)].join("\n");
    const raw = linesFrom(src, lines, j, k, column).join("\n");
    const task = line.box !== "";
    // As marked gives a task item: its box a token of its own ahead of the text, and `checked`.
    if (task) tokens.unshift({ type: "checkbox", raw: `[${line.box}] `, checked: line.box !== " " } as Tokens.Checkbox);
    const item: Tokens.ListItem = { type: "list_item", raw: `${raw}\n`, task, loose: false, text, tokens };
    if (task) item.checked = line.box !== " ";
    items.push(item);
    j = k;
  }
  const last = items[items.length - 1];
  last.raw = last.raw.slice(0, -1);
  const raw = items.map((item) => item.raw).join("");
  return [{ type: "list", raw, ordered, start: ordered ? +marker.slice(0, -1) : "", loose: false, items }, j];
}
/**
 * The reader's task list token for the bulleted task lines from `lines[first]` on, unindented
 * in an item's text that starts at `column`, added to `tokens`; with the index of the first
 * line after them. Its raw text keeps a line feed before a line of the item that follows.
 */
function readTaskLines(src: string, lines: ItemLine[], first: number, column: number, tokens: Token[], reading: ListReading): number {
  const previous = tokens[tokens.length - 1];
  if (previous.type !== "taskList") previous.raw += "\n";
  let k = first;
  const items: { checked: boolean; upper: boolean; tokens: Token[] }[] = [];
  while (k < lines.length && lines[k].indent === column && lines[k].box !== "" && lines[k].marker.length === 1) {
    const { box, rest } = lines[k];
    items.push({ checked: box !== " ", upper: box === "X", tokens: reading.inline(rest) });
    k++;
  }
  const more = k < lines.length && lines[k].indent >= column;
  const raw = linesFrom(src, lines, first, k, column).join("\n") + (more ? "\n" : "");
  tokens.push({ type: "taskList", raw, items } as Tokens.Generic);
  return k;
}

/**
 * Whether the list that ended at the line starting at `at` ends there in marked's reading too:
 * at blank lines followed by the end of the text or by a line that neither continues the last
 * item nor starts another one.
 */
function listEndsBefore(src: string, at: number): boolean {
  let pos = at;
  let blank = false;
  while (pos < src.length) {
    let nl = src.indexOf("\n", pos);
    if (nl === -1) nl = src.length;
    let i = pos;
    while (i < nl && (src.charCodeAt(i) === 32 || src.charCodeAt(i) === 9)) i++;
    if (i < nl) {
      if (!blank) return false;
      const c = src.charAt(pos);
      return !(c === " " || c === "\t" || c === "-" || c === "*" || c === "+" || (c >= "0" && c <= "9"));
    }
    blank = true;
    pos = nl + 1;
  }
  return blank || at >= src.length;
}

/** Where a list marker at `at` ends (past its "-", "*", "+" or digits and "." or ")"); -1 for none. */
function markerEnd(line: string, at: number): number {
  const c = line.charCodeAt(at);
  if (c === 45 || c === 42 || c === 43) return at + 1;
  let i = at;
  while (i < line.length && i - at < 10 && line.charCodeAt(i) >= 48 && line.charCodeAt(i) <= 57) i++;
  const d = line.charCodeAt(i);
  return i > at && i - at <= 9 && (d === 46 || d === 41) ? i + 1 : -1;
}

/**
 * Whether the items of a marker line whose first item's text starts at `from` take lazy lines:
 * marked strips the nested markers (each with one space, after up to three spaces) and lets
 * paragraph text continue. Markers of quotes, a rest that could be a thematic break (from
 * `tail` on), an empty or indented rest are marked's to judge.
 */
function takesLazyLines(line: string, from: number, tail: number): boolean {
  let at = from;
  for (;;) {
    let i = at;
    while (i < at + 3 && line.charCodeAt(i) === 32) i++;
    if (line.charCodeAt(i) === 62 || i >= tail) return false;
    const end = markerEnd(line, i);
    if (end === -1 || line.charCodeAt(end) !== 32) {
      if (end === line.length) return false;
      return line.charCodeAt(i) !== 32 && isParagraphText(line.slice(i));
    }
    at = end + 1;
  }
}

/** Whether `line` holds at least `count` of `mark` from `at` on. */
function hasMarks(line: string, at: number, mark: number, count: number): boolean {
  for (let i = at; i < line.length && count > 0; i++) if (line.charCodeAt(i) === mark) count--;
  return count === 0;
}

/**
 * The list token for a list whose only line holds markers one after another (`- - - a`,
 * `1. * a`), with only blank lines after it; undefined for any other list.
 *
 * Marked reads each marker as a list whose one item holds the rest of the line, read again
 * as blocks: a line of n markers is read n times (up to the nesting bound). Each of those
 * lists is its marker's, its item's text the line from the next marker on; the line from the
 * last marker that starts such a list is left to `reading.block`, at its depth.
 */
export function readMarkerLine(src: string, reading: ListReading): Tokens.List | undefined {
  let end = src.indexOf("\n");
  if (end === -1) end = src.length;
  // Lines of paragraph text right after it continue the innermost item's text (lazily).
  const lazy: string[] = [];
  let pos = end + 1;
  while (pos < src.length) {
    let lineEnd = src.indexOf("\n", pos);
    if (lineEnd === -1) lineEnd = src.length;
    const text = src.slice(pos, lineEnd);
    if (/^[ \t]*$/.test(text)) break;
    if (!isParagraphText(text) || /[\r\u2028\u2029]/.test(text)) return undefined;
    lazy.push(text);
    pos = lineEnd + 1;
  }
  if (lazy.length > 0) {
    // Trailing spaces would stay in the item texts; what follows must end the list.
    const last = src.charCodeAt(end - 1);
    if (last === 32 || last === 9 || !listEndsBefore(src, pos)) return undefined;
  } else {
    for (let i = end; i < src.length; i++) {
      const c = src.charCodeAt(i);
      if (c !== 10 && c !== 32 && c !== 9) return undefined;
    }
  }
  while (end > 0 && (src.charCodeAt(end - 1) === 32 || src.charCodeAt(end - 1) === 9)) end--;
  const line = src.slice(0, end);
  const rest = lazy.length > 0 ? `\n${lazy.join("\n")}` : "";
  // Tabs widen indentation, and the other line ends change what the task and break rules see.
  if (/[\t\r\u2028\u2029]/.test(line)) return undefined;
  let indent = 0;
  while (indent < 4 && line.charCodeAt(indent) === 32) indent++;
  if (indent > 3) return undefined;

  // Where the line's tail of one break mark and spaces starts: a list there may be a break.
  let tail = line.length;
  const mark = line.charCodeAt(line.length - 1);
  if (mark === 45 || mark === 42 || mark === 95) {
    while (tail > 0 && (line.charCodeAt(tail - 1) === mark || line.charCodeAt(tail - 1) === 32)) tail--;
  }

  // The markers that open lists, each with where its item's text starts.
  const levels: { at: number; marker: string; text: number }[] = [];
  let at = indent;
  for (;;) {
    if (levels.length >= reading.depth) break;
    const markerAt = markerEnd(line, at);
    if (markerAt === -1) break;
    let text = markerAt;
    while (text < line.length && line.charCodeAt(text) === 32) text++;
    // No space, or an empty item, or five spaces (indented code) after the marker.
    if (text === markerAt || text === line.length || text - markerAt > 4) break;
    // A thematic break is not a list.
    if (at >= tail && hasMarks(line, at, mark, 3)) break;
    // The task list syntax takes a bullet followed by a box.
    const c = line.charCodeAt(at);
    if (levels.length > 0 && (c === 45 || c === 42 || c === 43) && /^\[[ xX]\] /.test(line.slice(text, text + 4))) break;
    levels.push({ at, marker: line.slice(at, markerAt), text });
    at = text;
  }
  // The innermost item's text is marked's to read; a box there makes it a task item.
  if (levels.length > 0 && line.charCodeAt(at) === 91) levels.pop();
  if (levels.length < 2) return undefined;
  if (lazy.length > 0 && !takesLazyLines(line, levels[0].text, tail)) return undefined;
  const m = levels.length;
  const tokens = reading.block(line.slice(levels[m - 1].text) + rest, m);
  if (tokens.some((t) => t.type === "space" && /\n.*\n/.test(t.raw))) return undefined;
  let list: Tokens.List | undefined;
  for (let i = m - 1; i >= 0; i--) {
    const { marker } = levels[i];
    const raw = line.slice(i === 0 ? 0 : levels[i].at) + rest;
    const ordered = marker.length > 1;
    const item: Tokens.ListItem = { type: "list_item", raw, task: false, loose: false, text: line.slice(levels[i].text) + rest, tokens: list ? [list] : tokens };
    list = { type: "list", raw, ordered, start: ordered ? +marker.slice(0, -1) : "", loose: false, items: [item] };
  }
  return list;
}
