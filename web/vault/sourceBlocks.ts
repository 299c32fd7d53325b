/**
 * A note body as its top-level blocks, each with the exact text it was read from and the editor
 * HTML it renders: `blocks.map((b) => b.source).join("")` is the body, byte for byte (carriage
 * returns included), and `blocks.map((b) => b.html).join("")` its editor HTML. Blank lines and
 * link definitions are blocks that render nothing (html "").
 *
 * The save writes every block the user did not change back as its source text. The blocks come
 * from the reader's one pass over the note.
 */
import { markdownToHtml, type RenderedBlock } from "./markdown";

export type SourceBlock = RenderedBlock;

export interface RenderedBlocks {
  html: string;
  frontmatter: string;
  blocks: SourceBlock[];
}

/** The body of `text` read block by block. */
export function renderBlocks(text: string): RenderedBlocks {
  const { html, frontmatter, blocks } = markdownToHtml(text);
  return { html, frontmatter, blocks };
}
