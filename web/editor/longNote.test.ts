import { describe, expect, it, vi } from "vitest";
import { TextSelection } from "@tiptap/pm/state";
import { checkRoundTrip } from "../vault";
import type { NoteEditorController } from "./controller";
import { lazyBlocksKey } from "./lazyBlocks";
import { controllerPerTest, type TestHost } from "./testing/controllerPerTest";
import { caretAfter, pressKey } from "./testing/typing";

const paras = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `Para ${from + i}.`).join("\n\n");

let controller: NoteEditorController;
let host: TestHost;
controllerPerTest((c, h) => ((controller = c), (host = h)));

const editor = () => controller.editor!;
const saved = () => {
  vi.advanceTimersByTime(500);
  return host.save.mock.calls.at(-1)?.[0] as string;
};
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

describe("undo after a save writes the note back as it was", () => {
  const MIDDLE = ["Chapter two\n-----------", "* starred one\n* starred two", "Some _leaning_ and __heavy__ words, see [the guide][g].", "1) first\n2) second"];
  const NOTE = `- dash list\n\n${paras(0, 200)}\n\n${MIDDLE.join("\n\n")}\n\n${paras(200, 400)}\n\n[g]: https://g.example\n`;

  it("blocks deleted with a selection across the window, saved, then undone", () => {
    controller.open("/v/long.md", NOTE);
    const from = startOf(indexOf("Para 198.")) + 1 + "Para 198".length;
    const to = startOf(indexOf("Para 201.")) + 1;
    editor().view.dispatch(editor().state.tr.setSelection(TextSelection.create(editor().state.doc, from, to)));
    pressKey(editor(), "Delete");
    expect(saved()).not.toContain("starred");
    editor().commands.undo();
    expect(editor().state.doc.textContent).toContain("starred one");
    const after = saved();
    expect(after).toBe(NOTE);
    expect(checkRoundTrip(after).supported).toBe(true);
  });
});

describe("blocks put back after a save are written as the user wrote them, in a short note too", () => {
  const HEADING = "Chapter two\n-----------";
  const WORDS = "Some _leaning_ and __heavy__ words, see [the guide][g].";
  const [LIST, STEPS] = ["* starred one\n* starred two", "1) first\n2) second"];
  const SHORT = `Intro line.\n\n${HEADING}\n\n${LIST}\n\n${WORDS}\n\n${STEPS}\n\nOutro line.\n\n[g]: https://g.example\n`;
  const MOVED = `Intro line.\n\nOutro line.\n\n${HEADING}\n\n${WORDS}\n\n[g]: https://g.example\n`;
  const nodeJSON = (text: string) => editor().state.doc.child(indexOf(text)).toJSON();
  /** From inside the first line to inside the last: deleted, saved, then undone. */
  const deleteAcrossSaveUndo = () => {
    const from = startOf(indexOf("Intro line.")) + 1 + "Intro".length;
    const to = startOf(indexOf("Outro line.")) + 1 + "Outro".length;
    editor().view.dispatch(editor().state.tr.setSelection(TextSelection.create(editor().state.doc, from, to)));
    pressKey(editor(), "Delete");
    expect(saved()).toContain("Intro line.");
    editor().commands.undo();
  };

  it.each([
    ["deleted across blocks, then undone", SHORT, () => {
      deleteAcrossSaveUndo();
    }],
    ["deleted one by one with saves between, then undone", SHORT, () => {
      for (const text of ["starred one", "leaning", "first"]) {
        const i = indexOf(text);
        editor().view.dispatch(editor().state.tr.delete(startOf(i), startOf(i + 1)));
        expect(saved()).not.toContain(text);
      }
      for (let n = 0; n < 3; n++) editor().commands.undo();
    }],
    ["deleted across blocks, saved, then undone and edited before the next save", SHORT.replace("words,", "words!,"), () => {
      deleteAcrossSaveUndo();
      caretAfter(editor(), " words");
      editor().commands.insertContent("!");
    }],
    ["cut, saved and pasted elsewhere as equal copies", MOVED, () => {
      const heading = nodeJSON("Chapter two");
      const words = nodeJSON("leaning");
      const i = indexOf("Chapter two");
      editor().view.dispatch(editor().state.tr.delete(startOf(i), startOf(i + 4)));
      expect(saved()).not.toContain("Chapter");
      const schema = editor().schema;
      const at = startOf(indexOf("Outro line.") + 1);
      editor().view.dispatch(editor().state.tr.insert(at, [schema.nodeFromJSON(heading), schema.nodeFromJSON(words)]));
    }],
  ])("%s", (_name, expected, edit) => {
    controller.open("/v/short.md", SHORT);
    edit();
    const after = saved();
    expect(after).toBe(expected);
    expect(checkRoundTrip(after).supported).toBe(true);
  });
});

describe("a list put back next to another list stays a list of its own", () => {
  it("when pasted as an equal copy right after a list of the same marker", () => {
    controller.open("/v/lists.md", "- a\n- b\n\nPara.\n\n- c\n- d\n");
    const list = editor().state.doc.child(2).toJSON();
    editor().view.dispatch(editor().state.tr.delete(startOf(2), startOf(3)));
    expect(saved()).toBe("- a\n- b\n\nPara.\n");
    editor().view.dispatch(editor().state.tr.insert(startOf(1), editor().schema.nodeFromJSON(list)));
    const after = saved();
    controller.open("/v/lists.md", after);
    expect(editor().state.doc.childCount).toBe(3);
    expect(editor().state.doc.child(1).textContent).toBe("cd");
  });
});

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
