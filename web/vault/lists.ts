/**
 * Lists of one-line items read in one pass over their lines.
 *
 * Marked reads each list item by trying a dozen expressions on its next line and then reading
 * the item's text again as blocks of its own, about 10–20 µs per item in the web view's engine.
 * Where every item of a list is a single line, a marker and then paragraph text, with no line
 * between items, the tokens follow from the lines alone. Anything else (nested or continued
 * items, blank lines between items, tabs, trailing spaces) is left to marked.
 */
import type { Token, Tokens } from "marked";

// Characters that may begin a block other than a paragraph, and indentation (as for quotes).
const BLOCK_START = new Set(["#", ">", "-", "*", "+", "=", "_", "`", "~", "<", "|", "[", ":", " ", "\t", "\\", "\r"]);
const ORDERED_MARKER = /^\d{1,9}[.)]/;

interface Marker {
  /** The marker's characters: the bullet, or the digits and the delimiter. */
  marker: string;
  /** Where the item's text starts. */
  content: number;
}

/** The marker of the item line at `at`, or null where the line is not a plain item line. */
function itemMarker(src: string, at: number, end: number): Marker | null {
  const c = src.charCodeAt(at);
  let i = at;
  if (c === 45 || c === 42 || c === 43) {
    i++;
  } else {
    while (i < end && i - at < 9 && src.charCodeAt(i) >= 48 && src.charCodeAt(i) <= 57) i++;
    const d = src.charCodeAt(i);
    if (i === at || (d !== 46 && d !== 41)) return null;
    i++;
  }
  const marker = src.slice(at, i);
  let spaces = 0;
  while (i < end && src.charCodeAt(i) === 32) {
    spaces++;
    i++;
  }
  // No space is no item; five or more start indented code.
  if (spaces < 1 || spaces > 4 || i === end) return null;
  return { marker, content: i };
}

function isParagraphText(text: string): boolean {
  if (BLOCK_START.has(text.charAt(0)) || ORDERED_MARKER.test(text)) return false;
  const last = text.charCodeAt(text.length - 1);
  return last !== 32 && !text.includes("\t");
}

function sameList(a: string, b: string): boolean {
  return a.length === 1 || b.length === 1 ? a === b : a.charAt(a.length - 1) === b.charAt(b.length - 1);
}

/**
 * The list token for the list at the start of `src` when all of its items are plain one-line
 * items; undefined otherwise. `inline` queues an item's text for inline reading.
 */
export function readPlainList(src: string, inline: (text: string) => Token[]): Tokens.List | undefined {
  const items: Tokens.ListItem[] = [];
  let first: string | null = null;
  let pos = 0;
  let end = 0;
  for (;;) {
    let nl = src.indexOf("\n", pos);
    if (nl === -1) nl = src.length;
    const m = itemMarker(src, pos, nl);
    if (!m || (first !== null && !sameList(first, m.marker))) {
      if (first === null) return undefined;
      // The line after the list: it must end the list the same way in marked's reading.
      if (!listEndsBefore(src, pos)) return undefined;
      break;
    }
    const text = src.slice(m.content, nl);
    if (!isParagraphText(text)) return undefined;
    first ??= m.marker;
    items.push({ type: "list_item", raw: src.slice(pos, Math.min(nl + 1, src.length)), task: false, loose: false, text, tokens: [] });
    end = nl;
    pos = nl + 1;
    if (pos >= src.length) break;
  }
  if (first === null) return undefined;
  const last = items[items.length - 1];
  last.raw = last.raw.replace(/\n$/, "");
  for (const item of items) item.tokens = [{ type: "text", raw: item.text, text: item.text, tokens: inline(item.text) } as Tokens.Text];
  const ordered = first.length > 1;
  return { type: "list", raw: src.slice(0, end), ordered, start: ordered ? +first.slice(0, -1) : "", loose: false, items };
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
