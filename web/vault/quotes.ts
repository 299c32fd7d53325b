/**
 * Block quotes of paragraph lines read in one pass over their lines.
 *
 * Marked reads a block quote by stripping one marker from each of its lines and reading the
 * rest again as blocks, so a line nested d quotes deep is copied and read d times, and lines
 * that step back out of a deep quote make it read the deep quote again for each of them. Where
 * every line of a quote is made of markers and then either nothing or paragraph text (text
 * that cannot start any other block), the structure follows from each line's depth alone:
 * deeper lines open quotes, a blank line closes the paragraph and the quotes it does not
 * reach, and shallower text continues the open paragraph lazily. That is read here with each
 * line's markers stripped once; any other quote is left to marked.
 */
import type { Token, Tokens } from "marked";
import { startsParagraph } from "./blockGuards";

interface QuoteLine {
  depth: number;
  start: number;
  end: number;
  /** The text after the markers; "" for a blank line. */
  content: string;
}

/**
 * The lines of the quote at the start of `src`, up to the line that ends it, or null where a
 * line is not a plain quote line (marked reads those).
 */
function quoteLines(src: string, maxDepth: number): { lines: QuoteLine[]; length: number } | null {
  const lines: QuoteLine[] = [];
  let pos = 0;
  let lazyAllowed = false;
  while (pos < src.length) {
    let end = src.indexOf("\n", pos);
    if (end === -1) end = src.length;
    let i = pos;
    let depth = 0;
    let kept = -1;
    while (i < end && src.charCodeAt(i) === 62) {
      depth++;
      i++;
      if (src.charCodeAt(i) === 32) i++;
      if (depth === maxDepth) kept = i;
    }
    const content = src.slice(i, end);
    const blank = content === "";
    if (depth === 0) {
      // A line without markers: lazy text after paragraph text, else the end of the quote.
      if (/^ {1,3}>/.test(content)) return null;
      if (blank || !lazyAllowed) break;
      if (!startsParagraph(content)) return null;
      lines.push({ depth, content, start: pos, end });
    } else if (blank && depth <= maxDepth) {
      lines.push({ depth, content: "", start: pos, end });
      lazyAllowed = false;
    } else {
      if (!blank && !startsParagraph(content)) return null;
      // Markers past the deepest quote allowed are text.
      if (depth > maxDepth) lines.push({ depth: maxDepth, content: src.slice(kept, end), start: pos, end });
      else lines.push({ depth, content, start: pos, end });
      lazyAllowed = true;
    }
    pos = end + 1;
  }
  if (lines.length === 0 || lines[0].depth === 0) return null;
  return { lines, length: Math.min(pos, src.length) };
}

interface Frame {
  tokens: Token[];
  /** Where its first line starts in the source. */
  start: number;
}

/**
 * The block quote token for the quote at the start of `src` when all of its lines are plain
 * quote lines; undefined otherwise. `maxDepth` bounds the nesting: markers beyond it are text.
 * `inline` queues a paragraph's text for inline reading, as the lexer does.
 */
export function readPlainQuote(src: string, maxDepth: number, inline: (text: string) => Token[]): Tokens.Blockquote | undefined {
  if (maxDepth < 1) return undefined;
  const found = quoteLines(src, maxDepth);
  if (!found) return undefined;
  const { lines } = found;

  const frames: Frame[] = [];
  let paragraph: string[] | null = null;
  const closeParagraph = () => {
    if (!paragraph) return;
    const text = paragraph.join("\n");
    frames[frames.length - 1].tokens.push({ type: "paragraph", raw: text, text, tokens: inline(text) } as Tokens.Paragraph);
    paragraph = null;
  };
  const closeTo = (depth: number) => {
    while (frames.length > depth) {
      const frame = frames.pop()!;
      const raw = src.slice(frame.start, lastEnd);
      const token: Tokens.Blockquote = { type: "blockquote", raw, text: raw, tokens: frame.tokens };
      if (frames.length > 0) frames[frames.length - 1].tokens.push(token);
      else return token;
    }
    return undefined;
  };
  let line: QuoteLine = lines[0];
  // Where the last line read ends: the quotes closed before the current line end there.
  let lastEnd = line.start;
  const openTo = (depth: number) => {
    while (frames.length < depth) frames.push({ tokens: [], start: line.start });
  };

  for (line of lines) {
    const { depth, content } = line;
    if (content === "") {
      closeParagraph();
      closeTo(depth);
      openTo(depth);
    } else if (paragraph && depth <= frames.length) {
      paragraph.push(content);
    } else {
      closeParagraph();
      closeTo(depth);
      openTo(depth);
      paragraph = [content];
    }
    lastEnd = line.end;
  }
  closeParagraph();
  const token = closeTo(0)!;
  token.raw = src.slice(0, found.length).replace(/\n+$/, "");
  return token;
}
