// Pasted and dropped content, through the real editor: what the note shows is what its save
// writes and what opening the note again shows.
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAfter } from "./testing/typing";
import { closeEditor, openInEditor } from "./testing/saves";

// jsdom has no ClipboardEvent; the view only hands it to the paste handlers.
(globalThis as { ClipboardEvent?: unknown }).ClipboardEvent ??= class extends Event {
  clipboardData = null;
};

afterEach(closeEditor);

/** The lines the editor shows: a line feed in a text or a hard break starts a new one. */
function linesShown(editor: Editor): string[] {
  const lines: string[] = [];
  editor.state.doc.descendants((node) => {
    if (!node.isTextblock) return true;
    let line = "";
    node.forEach((child) => {
      if (child.isText) line += child.text;
      else if (child.type.name === "hardBreak") line += "\n";
    });
    lines.push(...line.split("\n"));
    return false;
  });
  return lines;
}

function pasteThenReopen(note: string, after: string, paste: (editor: Editor) => void) {
  const { controller, saves } = openInEditor(note);
  const editor = controller.editor!;
  caretAfter(editor, after);
  paste(editor);
  const shown = linesShown(editor);
  controller.flush();
  const saved = saves.at(-1)!;
  return { shown, saved, reopened: linesShown(openInEditor(saved).controller.editor!) };
}

describe("a pasted code block taken into the paragraph at the caret", () => {
  it.each([
    ["at the end of a line", "Run this:", "Run this:"],
    ["inside a line", "Run this: now", "Run this: "],
    ["in a heading", "# Steps", "Steps"],
    ["in a list item", "- step", "step"],
  ])("%s keeps its lines", (_case, note, after) => {
    const { shown, saved, reopened } = pasteThenReopen(note + "\n", after, (editor) =>
      editor.view.pasteHTML("<pre><code>make\n  install\n\ndone</code></pre>"),
    );
    expect(shown.join("\n")).toContain("make\n  install");
    // Blanks at a line's edges and empty lines in a paragraph are not kept by a save.
    const lines = (all: string[]) => all.map((l) => l.trim()).filter((l) => l !== "");
    expect(lines(reopened), saved).toEqual(lines(shown));
  });
});

describe("pasted text keeps the line feeds of code", () => {
  it.each([
    ["a code block pasted inside one", "```\nbefore\n```", "before", (e: Editor) => e.view.pasteHTML("<pre><code>a\n  b</code></pre>")],
    ["plain text pasted inside one", "```\nbefore\n```", "before", (e: Editor) => e.view.pasteText("a\r\n  b")],
  ])("%s", (_case, note, after, paste) => {
    const { saved } = pasteThenReopen(note + "\n", after, paste);
    expect(saved).toBe("```\nbeforea\n  b\n```\n");
  });

  it("a code block pasted on an empty line stays one", () => {
    const { saved } = pasteThenReopen("Intro\n\n- x\n", "x", (e) => {
      e.commands.insertContentAt(e.state.doc.content.size, { type: "paragraph" });
      e.commands.setTextSelection(e.state.doc.content.size - 1);
      e.view.pasteHTML("<pre><code>a\n  b</code></pre>");
    });
    expect(saved).toContain("```\na\n  b\n```");
  });
});

describe("a pasted table the pipe form cannot hold", () => {
  it("keeps a cell of several paragraphs as it is through every save", () => {
    const first = pasteThenReopen("Intro\n", "Intro", (e) =>
      e.view.pasteHTML("<table><tr><td><p>x</p><p>y</p></td><td>z</td></tr></table>"),
    );
    expect(first.reopened).toEqual(first.shown);
    // Saved again after an edit elsewhere in the table, it writes the same cell.
    const { controller, saves } = openInEditor(first.saved);
    caretAfter(controller.editor!, "z");
    controller.editor!.commands.insertContent("!");
    controller.flush();
    expect(saves.at(-1)).toBe(first.saved.replace("z<", "z!<"));
  });
});
