// Drives a real editor in jsdom the way the keyboard would: text goes through the input rules,
// keys through the key handlers.
import type { Editor } from "@tiptap/core";

/** Types `text` at the caret one character at a time. */
export function typeText(editor: Editor, text: string): void {
  for (const ch of text) {
    const view = editor.view;
    const { from, to } = view.state.selection;
    const handled = view.someProp("handleTextInput", (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

/** Presses one key; returns whether a handler took it. */
export function pressKey(editor: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  const view = editor.view;
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  return !!view.someProp("handleKeyDown", (f) => f(view, event));
}

/** Puts the caret at the end of the document's first textblock that contains `text`. */
export function caretAfter(editor: Editor, text: string): void {
  let pos = -1;
  editor.state.doc.descendants((node, at) => {
    if (pos >= 0) return false;
    if (node.isText && node.text!.includes(text)) pos = at + node.text!.indexOf(text) + text.length;
    return true;
  });
  if (pos < 0) throw new Error(`text not found: ${text}`);
  editor.commands.setTextSelection(pos);
}
