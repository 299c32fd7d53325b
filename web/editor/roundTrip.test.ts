// The vault's round-trip property, run through the real note editor: a note that opens in the
// rich editor keeps its document through a save (apart from the documented normalisation), and
// a second save writes the same bytes as the first.
import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { checkRoundTrip, htmlToMarkdown, markdownToHtml } from "../vault";
import { generateNotes } from "../vault/testing/noteCorpus";
import { noteEditorExtensions } from "./extensions";
import { RICH_NOTE } from "./testing/fixtures";

const editors: Editor[] = [];
afterEach(() => {
  while (editors.length) editors.pop()!.destroy();
});

function load(markdown: string): Editor {
  const editor = new Editor({
    element: document.createElement("div"),
    extensions: noteEditorExtensions(),
    content: markdownToHtml(markdown).html,
  });
  editors.push(editor);
  return editor;
}

/** What a save writes for a note opened in the editor. */
function save(markdown: string): string {
  return htmlToMarkdown(load(markdown).getHTML(), markdownToHtml(markdown).frontmatter);
}

// The editor's document with what a save is documented to normalise taken out: column
// alignment, white space at the edges of inline marks, before line breaks and in runs, line
// breaks at the edges of a paragraph or doubled, and empty list items.
const documentOf = (markdown: string) =>
  load(markdown)
    .getHTML()
    .replace(/ style="text-align: \w+;"/g, "")
    .replace(/(\s+)((?:<\/(?:em|strong|s|u|code|a)>)+)/g, "$2$1")
    .replace(/((?:<(?:em|strong|s|u|a)\b[^>]*>)+)(\s+)/g, "$2$1")
    .replace(/ +<br>/g, "<br>")
    .replace(/ {2,}/g, " ")
    .replace(/(?:<br>)+/g, "<br>")
    .replace(/<p><br>/g, "<p>")
    .replace(/<br><\/p>/g, "</p>")
    .replace(/<li><p><\/p><\/li>/g, "");

describe("notes survive the editor", () => {
  it("a rich note in saved form is written back byte for byte", () => {
    expect(checkRoundTrip(RICH_NOTE).supported).toBe(true);
    expect(save(RICH_NOTE)).toBe(RICH_NOTE);
  });

  // In pieces, so that no single test holds the test worker for long on a busy machine.
  const notes = generateNotes(20240601, 300);
  const PIECE = 50;
  let checked = 0;
  it.each(Array.from({ length: notes.length / PIECE }, (_, k) => k * PIECE))(
    "generated notes from %i keep their document through a save, and a second save changes nothing",
    { timeout: 120_000 },
    (from) => {
      for (const note of notes.slice(from, from + PIECE)) {
        if (!checkRoundTrip(note).supported) continue;
        checked++;
        const first = save(note);
        expect(documentOf(first), note).toBe(documentOf(note));
        expect(save(first), note).toBe(first);
        while (editors.length) editors.pop()!.destroy();
      }
    },
  );

  it("most generated notes open in the editor", () => {
    expect(checked).toBeGreaterThan(150);
  });
});
