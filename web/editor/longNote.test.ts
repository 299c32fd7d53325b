import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NoteEditorController, type NoteEditorHost } from "./controller";
import { noteEditorExtensions } from "./extensions";
import { lazyBlocksKey } from "./lazyBlocks";
import { caretAfter } from "./testing/typing";

const paras = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `Para ${from + i}.`).join("\n\n");

let controller: NoteEditorController;
let host: NoteEditorHost & { save: ReturnType<typeof vi.fn> };
beforeEach(() => {
  vi.useFakeTimers();
  const element = document.createElement("div");
  document.body.append(element);
  host = { element, extensions: () => noteEditorExtensions(), debounceMs: () => 500, save: vi.fn(), openWikilink: vi.fn(), openLink: vi.fn() };
  controller = new NoteEditorController(host);
});
afterEach(() => {
  controller.destroy();
  host.element.remove();
  vi.useRealTimers();
});

const editor = () => controller.editor!;
const startOf = (index: number) => {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += editor().state.doc.child(i).nodeSize;
  return pos;
};
const indexOf = (text: string) => {
  let found = -1;
  editor().state.doc.forEach((n, _o, i) => {
    if (found < 0 && n.textContent.includes(text)) found = i;
  });
  return found;
};
const blockEl = (index: number) => (editor().view.dom as HTMLElement).children[index] as HTMLElement;

describe("a block dropped as a copy (the dragged node itself) shows as itself", () => {
  const NOTE = `> A quote near the top\n\n${paras(0, 400)}\n`;

  it("inside a quote in view, with the caret in it", () => {
    controller.open("/v/long.md", NOTE);
    const copy = editor().state.doc.child(indexOf("Para 250."));
    const at = editor().state.doc.child(0).nodeSize - 1;
    editor().view.dispatch(editor().state.tr.insert(at, copy));
    editor().commands.setTextSelection(at + 3);
    expect(editor().state.selection.$head.parent.textContent).toBe("Para 250.");
    expect(blockEl(0).textContent).toBe("A quote near the topPara 250.");
  });

  it("at the top level, once the copy is gone and the window reaches the original", () => {
    controller.open("/v/long.md", NOTE);
    const original = indexOf("Para 200.");
    editor().view.dispatch(editor().state.tr.insert(startOf(original + 10), editor().state.doc.child(original)));
    editor().view.dispatch(editor().state.tr.delete(startOf(original + 10), startOf(original + 11)));
    editor().view.dispatch(editor().state.tr.setMeta(lazyBlocksKey, { from: original - 10, to: original + 20 }));
    caretAfter(editor(), "Para 200");
    expect(blockEl(original).classList.contains("lazy-block")).toBe(false);
    expect(blockEl(original).textContent).toBe("Para 200.");
  });
});
