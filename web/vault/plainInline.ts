/**
 * Inline runs that hold nothing for the inline rules, read without them.
 *
 * Marked's inline lexer tries about a dozen rules at every token; for a run of plain words
 * and line ends its tokens are only text and line breaks, yet each costs a round of tries.
 * Many tiny blocks (setext pairs, table cells, short items) and paragraphs of many short lines
 * spend most of their reading there. Where no character of the run can begin or take part in
 * an inline construct, the tokens follow from the line ends alone: each line's text up to its
 * trailing spaces, then a break holding those spaces, the line feed and the next line's
 * indentation, as marked's text and break rules (with line feeds as breaks) cut them.
 */
import type { Token } from "marked";

// Escapes, HTML and autolinks, links, code, emphasis, entities, addresses, and white space
// other than spaces, tabs and line feeds (the break rule's look-ahead counts it as blank).
const SPECIAL = /[\\<!\[\]`*~_&@:\/\r\u000b\u000c\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;

/**
 * Appends the inline tokens of `src` to `tokens` and gives true when `src` is plain; gives
 * false, leaving `tokens` alone, where marked's rules must read it. `escaped` is the text
 * tokens' flag (true inside raw HTML).
 */
export function readPlainInline(src: string, tokens: Token[], escaped: boolean): boolean {
  // A dot only matters in a "www." address.
  if (SPECIAL.test(src) || src.includes("www.")) return false;
  const out: Token[] = [];
  const n = src.length;
  let pos = 0;
  while (pos < n) {
    const nl = src.indexOf("\n", pos);
    if (nl === -1) {
      out.push({ type: "text", raw: src.slice(pos), text: src.slice(pos), escaped });
      break;
    }
    let textEnd = nl;
    while (textEnd > pos && src.charCodeAt(textEnd - 1) === 32) textEnd--;
    let next = nl + 1;
    while (next < n && (src.charCodeAt(next) === 32 || src.charCodeAt(next) === 9)) next++;
    // A line of spaces, or a line end with only blank lines after it: other rules' shapes.
    if (textEnd === pos || next === n || src.charCodeAt(next) === 10) return false;
    const text = src.slice(pos, textEnd);
    out.push({ type: "text", raw: text, text, escaped }, { type: "br", raw: src.slice(textEnd, next) });
    pos = next;
  }
  for (const token of out) tokens.push(token);
  return true;
}
