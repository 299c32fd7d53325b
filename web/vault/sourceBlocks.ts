/**
 * A note body as its top-level blocks, each with the exact text it was read from and the editor
 * HTML it renders: `blocks.map((b) => b.source).join("")` is the body, byte for byte (carriage
 * returns included), and `blocks.map((b) => b.html).join("")` its editor HTML. Blank lines and
 * link definitions are blocks that render nothing (html "").
 *
 * The save writes every block the user did not change back as its source text.
 */
import type { Links, Token, TokensList } from "marked";
import { markdownParser, splitFrontmatter, splitIndependentBlocks } from "./markdown";

export interface SourceBlock {
  source: string;
  html: string;
}

export interface RenderedBlocks {
  html: string;
  frontmatter: string;
  blocks: SourceBlock[];
}

/** Maps lengths in the line-feed form of `text` back to lengths in `text` itself. */
function originalSlicer(text: string): (normalizedLength: number) => string {
  if (!text.includes("\r")) {
    let at = 0;
    return (n) => {
      const s = text.slice(at, at + n);
      at += n;
      return s;
    };
  }
  let at = 0;
  return (n) => {
    const start = at;
    for (let left = n; left > 0 && at < text.length; left--) {
      // "\r\n" and a lone "\r" each read as one line feed.
      if (text[at] === "\r" && text[at + 1] === "\n") at += 2;
      else at += 1;
    }
    return text.slice(start, at);
  };
}

function render(token: Token, links: Links): string {
  const list = [token] as TokensList;
  list.links = links;
  return markdownParser.parser(list);
}

/** The body of `text` read block by block. */
export function renderBlocks(text: string): RenderedBlocks {
  const { frontmatter, body } = splitFrontmatter(text);
  const blocks: SourceBlock[] = [];
  const take = originalSlicer(body);
  const normalized = body.replace(/\r\n|\r/g, "\n");
  try {
    for (const piece of splitIndependentBlocks(normalized)) {
      const tokens = markdownParser.lexer(piece);
      let read = 0;
      for (const token of tokens) {
        read += token.raw.length;
        blocks.push({ source: take(token.raw.length), html: token.type === "space" ? "" : render(token, tokens.links) });
      }
      // Whatever the tokens did not cover (never expected) stays with the last block.
      if (read < piece.length) {
        const rest = take(piece.length - read);
        if (blocks.length) blocks[blocks.length - 1].source += rest;
        else blocks.push({ source: rest, html: "" });
      }
    }
  } catch {
    // The reader has no syntax errors; this only guards against an internal failure.
    const html = `<pre><code>${escapeHtml(body)}</code></pre>`;
    return { html, frontmatter, blocks: [{ source: body, html }] };
  }
  return { html: blocks.map((b) => b.html).join(""), frontmatter, blocks };
}

function escapeHtml(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
