/**
 * Loads editor HTML into a headless instance of the note editor (its real schema and nodes) and
 * gives back the editor's own HTML, as a save would see it.
 */
import { Editor } from "@tiptap/core";
import { noteEditorExtensions } from "../../editor/extensions";

export function createTestEditor(html: string): Editor {
  return new Editor({
    element: document.createElement("div"),
    extensions: noteEditorExtensions(),
    content: html,
  });
}

/** The editor's HTML after loading `html`. */
export function throughEditor(html: string): string {
  const editor = createTestEditor(html);
  try {
    return editor.getHTML();
  } finally {
    editor.destroy();
  }
}
