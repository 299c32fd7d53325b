/**
 * Marked's block tokenizer, with each rule tried only where the first characters of the text
 * allow it to match.
 *
 * The lexer tries every block rule, in turn, at the start of every block: a note of many tiny
 * blocks (setext pairs, short paragraphs) pays for a dozen failing expressions per block. Most
 * rules need a given character after at most three spaces of indentation (a fence, a heading,
 * a quote, a list marker, a tag, a definition's bracket) or a delimiter row on the next line
 * (a table); where it is missing, the rule gives nothing without being tried.
 */
import { Tokenizer, type Tokens } from "marked";

/** The character after up to three spaces at the start of `src`; -1 after four or more. */
export function markAfterIndent(src: string): number {
  let i = 0;
  while (i < 3 && src.charCodeAt(i) === 32) i++;
  const c = src.charCodeAt(i);
  return c === 32 ? -1 : c;
}

// Characters that may begin a block other than a paragraph (or a setext underline, a table's
// delimiter row, a definition, a callout or a comment), and indentation.
const BLOCK_START = new Set(["#", ">", "-", "*", "+", "=", "_", "`", "~", "<", "|", "[", ":", " ", "\t", "\\", "\r"]);
const ORDERED_MARKER = /^\d{1,9}[.)]/;

/** Whether a line starting with `text` can only be paragraph text (as a quote's or an item's). */
export function startsParagraph(text: string): boolean {
  return !BLOCK_START.has(text.charAt(0)) && !ORDERED_MARKER.test(text);
}

/** Whether a list item could start `src`: a bullet or a digit after up to three spaces. */
export function couldStartList(src: string): boolean {
  const c = markAfterIndent(src);
  return c === 45 || c === 42 || c === 43 || (c >= 48 && c <= 57);
}

/** Whether the line after the first could be a table's delimiter row. */
function couldStartTable(src: string): boolean {
  const nl = src.indexOf("\n");
  if (nl === -1) return false;
  const c = markAfterIndent(src.slice(nl + 1, nl + 5));
  return c === 124 || c === 58 || c === 45;
}

export class GuardedTokenizer extends Tokenizer {
  override space(src: string): Tokens.Space | undefined {
    const c = src.charCodeAt(0);
    return c === 10 || c === 32 || c === 9 ? super.space(src) : undefined;
  }

  override code(src: string): Tokens.Code | undefined {
    const c = src.charCodeAt(0);
    return c === 32 || c === 9 ? super.code(src) : undefined;
  }

  override fences(src: string): Tokens.Code | undefined {
    const c = markAfterIndent(src);
    return c === 96 || c === 126 ? super.fences(src) : undefined;
  }

  override heading(src: string): Tokens.Heading | undefined {
    return markAfterIndent(src) === 35 ? super.heading(src) : undefined;
  }

  override html(src: string): Tokens.HTML | undefined {
    return markAfterIndent(src) === 60 ? super.html(src) : undefined;
  }

  override def(src: string): Tokens.Def | undefined {
    return markAfterIndent(src) === 91 ? super.def(src) : undefined;
  }

  override table(src: string): Tokens.Table | undefined {
    return couldStartTable(src) ? super.table(src) : undefined;
  }
}
