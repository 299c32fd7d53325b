// The real editor on one note at a time, for tests of what its saves write.
import { NoteEditorController } from "../controller";
import { noteEditorExtensions } from "../extensions";

let open: { controller: NoteEditorController; saves: string[] } | null = null;

/** Opens `note` in the real editor (closing the one before); `saves` gets every save it hands over. */
export function openInEditor(note: string): { controller: NoteEditorController; saves: string[] } {
  closeEditor();
  const saves: string[] = [];
  const controller = new NoteEditorController({
    element: document.createElement("div"),
    extensions: () => noteEditorExtensions(),
    debounceMs: () => 500,
    save: (markdown) => saves.push(markdown),
    openWikilink: () => {},
    openLink: () => {},
  });
  controller.open("/v/note.md", note);
  return (open = { controller, saves });
}

/** Closes the editor `openInEditor` left open (after each test). */
export function closeEditor(): void {
  open?.controller.destroy();
  open = null;
}
