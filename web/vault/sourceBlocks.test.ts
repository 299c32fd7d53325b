import { describe, expect, it } from "vitest";
import { markdownToHtml, splitFrontmatter } from "./markdown";
import { renderBlocks } from "./sourceBlocks";
import { generateNotes } from "./testing/noteCorpus";

describe("a body as its blocks", () => {
  const notes = generateNotes(777, 120);
  // Long notes, read in pieces, and notes with carriage-return or mixed line ends.
  const long = [notes.slice(0, 40).join("\n\n"), notes.slice(40, 80).join("\n\n")];
  const crlf = notes.slice(0, 30).map((n, i) => (i % 2 ? n.replace(/\n/g, "\r\n") : n.replace(/\n\n/g, "\r\n\n")));

  it.each([
    ["generated notes", notes],
    ["long notes", long],
    ["other line ends", crlf],
    ["edge cases", ["", "\n\n", "   \n", "---\na: 1\n---\n", "text without a line end", "[x]: https://x.example\n", "a\rb\r\rc"]],
  ])("%s: sources give the body byte for byte, HTML gives the note's HTML", { timeout: 60_000 }, (_name, texts) => {
    for (const text of texts) {
      const read = renderBlocks(text);
      expect(read.blocks.map((b) => b.source).join(""), text).toBe(splitFrontmatter(text).body);
      expect(read.blocks.map((b) => b.html).join(""), text).toBe(markdownToHtml(text).html);
      expect(read.html).toBe(markdownToHtml(text).html);
      expect(read.frontmatter).toBe(markdownToHtml(text).frontmatter);
      for (const b of read.blocks) if (b.source.trim() === "") expect(b.html).toBe("");
    }
  });
});
