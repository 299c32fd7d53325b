import { describe, expect, it, vi } from "vitest";
import type { NoteEditorController } from "./controller";
import { lazyBlocksKey } from "./lazyBlocks";
import { controllerPerTest, type TestHost } from "./testing/controllerPerTest";
import { caretAfter, pressKey, typeText } from "./testing/typing";

// Blocks of every kind the editor holds, numbered so each is found by its text.
function longNote(blocks: number): string {
  const kinds = [
    (i: number) => `## Heading ${i}`,
    (i: number) => `Para ${i} with *em*, **strong**, \`code\`, [a link](https://example.com/${i}) and [[notes/n${i}|alias ${i}]].`,
    (i: number) => `- item ${i} a\n- item ${i} b`,
    (i: number) => `1. step ${i}\n2. next ${i}`,
    (i: number) => `- [ ] task ${i}\n- [x] done ${i}`,
    (i: number) => `> [!tip] Callout ${i}\n> inside ${i}`,
    (i: number) => `<!-- comment ${i} -->`,
    (i: number) => `| h${i} | k |\n| --- | --- |\n| cell ${i} | x |`,
    (i: number) => `\`\`\`js\nconst v${i} = 1;\n\`\`\``,
    (i: number) => `> quote ${i}`,
  ];
  const out: string[] = [];
  for (let i = 0; i < blocks; i++) out.push(kinds[i % kinds.length](i));
  return `${out.join("\n\n")}\n\nLast paragraph END\n`;
}

const NOTE = longNote(600);

let controller: NoteEditorController;
let host: TestHost;
controllerPerTest((c, h) => ((controller = c), (host = h)));

const editor = () => controller.editor!;
const pm = () => host.element.querySelector(".ProseMirror") as HTMLElement;
/** The page element of top-level block `index`. */
const blockEl = (index: number) => pm().children[index] as HTMLElement;
const isPlaceholder = (index: number) => blockEl(index).classList.contains("lazy-block");
const indexOf = (text: string) => {
  let found = -1;
  editor().state.doc.forEach((child, _offset, i) => {
    if (found < 0 && child.textContent.includes(text)) found = i;
  });
  return found;
};
const moveWindow = (from: number, to: number) => editor().view.dispatch(editor().state.tr.setMeta(lazyBlocksKey, { from, to }));
const saved = () => {
  vi.advanceTimersByTime(500);
  return host.save.mock.calls.at(-1)?.[0] as string | undefined;
};

describe("a long note on the page", () => {
  it("shows the blocks of the first window as themselves and the rest as empty placeholders", () => {
    controller.open("/v/long.md", NOTE);
    const count = editor().state.doc.childCount;
    expect(pm().children.length).toBe(count);
    expect(isPlaceholder(0)).toBe(false);
    expect(blockEl(1).querySelector("em")?.textContent).toBe("em");
    expect(isPlaceholder(count - 2)).toBe(true);
    expect(blockEl(count - 2).textContent).toBe("");
    // The page holds a small part of the note's elements.
    expect(pm().getElementsByTagName("*").length).toBeLessThan(count * 2);
  });

  it("moving the window shows the blocks there, of every kind, and lets the old ones go", () => {
    controller.open("/v/long.md", NOTE);
    const at = indexOf("Heading 400");
    moveWindow(at, at + 9);
    expect(isPlaceholder(0)).toBe(true);
    expect(blockEl(at).tagName).toBe("H2");
    expect(blockEl(at + 1).querySelector("a[href='https://example.com/401']")).not.toBeNull();
    expect(blockEl(at + 1).querySelector("[data-wikilink='notes/n401']")?.textContent).toBe("alias 401");
    expect(blockEl(at + 4).querySelectorAll("li[data-type='taskItem']").length).toBe(2);
    expect(blockEl(at + 5).getAttribute("data-callout")).toBe("tip");
    expect(blockEl(at + 6).textContent).toBe("<!-- comment 406 -->");
    expect(blockEl(at + 7).querySelector("table td")?.textContent).toBe("cell 407");
    expect(blockEl(at + 8).querySelector("pre, code")?.textContent).toContain("const v408 = 1;");
    expect(isPlaceholder(at + 10)).toBe(true);
    // Back at the top: the same blocks as at first.
    moveWindow(0, 20);
    expect(isPlaceholder(at)).toBe(true);
    expect(blockEl(1).querySelector("em")?.textContent).toBe("em");
  });

  it("shows the blocks holding the selection's ends wherever they are", () => {
    controller.open("/v/long.md", NOTE);
    const far = indexOf("Para 351");
    expect(isPlaceholder(far)).toBe(true);
    caretAfter(editor(), "Para 351");
    expect(isPlaceholder(far)).toBe(false);
    expect(blockEl(far).textContent).toContain("Para 351 with em");
    pressKey(editor(), "a", { ctrlKey: true });
    const last = editor().state.doc.childCount - 1;
    expect([isPlaceholder(0), isPlaceholder(last), isPlaceholder(far)]).toEqual([false, false, true]);
  });

  it("Ctrl+End and Ctrl+Home take the caret to the note's ends, past the stand-ins; with Shift they select", () => {
    controller.open("/v/long.md", NOTE);
    caretAfter(editor(), "Para 1");
    const from = editor().state.selection.head;
    expect(pressKey(editor(), "End", { ctrlKey: true })).toBe(true);
    typeText(editor(), "!");
    expect(saved()).toBe(NOTE.replace("Last paragraph END\n", "Last paragraph END!\n"));
    expect(pressKey(editor(), "Home", { ctrlKey: true })).toBe(true);
    expect(editor().state.selection.head).toBe(1);
    caretAfter(editor(), "Para 1");
    pressKey(editor(), "End", { ctrlKey: true, shiftKey: true });
    expect([editor().state.selection.anchor, editor().state.selection.head]).toEqual([from, editor().state.doc.content.size - 1]);
  });

  // Every block outside the window and the caret's block must be a placeholder, every other one itself.
  const expectWindow = (from: number, to: number) => {
    const caret = editor().state.selection.$head.index(0);
    const wrong: number[] = [];
    for (let i = 0; i < editor().state.doc.childCount; i++) if (isPlaceholder(i) === ((i >= from && i <= to) || i === caret)) wrong.push(i);
    expect(wrong).toEqual([]);
  };
  const moveBlock = (from: number, to: number) => {
    const { state } = editor();
    const node = state.doc.child(from);
    let pos = 0;
    for (let i = 0; i < from; i++) pos += state.doc.child(i).nodeSize;
    const tr = state.tr.delete(pos, pos + node.nodeSize);
    let at = 0;
    for (let i = 0; i < to; i++) at += tr.doc.child(i).nodeSize;
    editor().view.dispatch(tr.insert(at, node));
  };

  it.each([
    ["the window moved away and straight back", () => (moveWindow(300, 320), moveWindow(100, 120), moveWindow(300, 320))],
    ["the same window set twice", () => (moveWindow(300, 320), moveWindow(300, 320))],
    ["a far block moved into the window", () => (moveWindow(300, 320), moveBlock(322, 318))],
    ["a block of the window moved out of it", () => (moveWindow(300, 320), moveBlock(318, 323))],
    ["a block moved far up, across the window", () => (moveWindow(300, 320), moveBlock(500, 310))],
    ["the window moved while typing in it", () => (moveWindow(300, 320), caretAfter(editor(), "Para 311 with"), typeText(editor(), "x"), moveWindow(305, 325), typeText(editor(), "y"))],
    ["a block split in the window", () => (moveWindow(300, 320), caretAfter(editor(), "Para 311 with"), pressKey(editor(), "Enter"), moveWindow(300, 320))],
  ])("after %s, the page shows what the window holds", (_, act) => {
    controller.open("/v/long.md", NOTE);
    caretAfter(editor(), "Heading 0");
    act();
    const { window } = lazyBlocksKey.getState(editor().state)!;
    expect(window.from).toBeGreaterThan(100);
    expectWindow(window.from, window.to);
  });

  it("small notes are shown whole", () => {
    controller.open("/v/short.md", longNote(40));
    expect(pm().querySelectorAll(".lazy-block").length).toBe(0);
  });
});

describe("the whole note still works through the document", () => {
  it("typing in a far block saves exactly one changed line", () => {
    controller.open("/v/long.md", NOTE);
    caretAfter(editor(), "Para 451 with");
    typeText(editor(), " typed");
    expect(saved()).toBe(NOTE.replace("Para 451 with", "Para 451 with typed"));
  });

  it("typing at the end and at the start saves the note byte for byte around them", () => {
    controller.open("/v/long.md", NOTE);
    caretAfter(editor(), "Last paragraph END");
    typeText(editor(), "!");
    caretAfter(editor(), "Heading 0");
    typeText(editor(), "?");
    expect(saved()).toBe(NOTE.replace("Last paragraph END", "Last paragraph END!").replace("## Heading 0", "## Heading 0?"));
  });

  it("select all copies the whole note, far blocks included", () => {
    controller.open("/v/long.md", NOTE);
    pressKey(editor(), "a", { ctrlKey: true });
    const { text } = editor().view.serializeForClipboard(editor().state.selection.content());
    for (const part of ["Heading 0", "Para 301 with em", "cell 507", "const v598 = 1;", "Last paragraph END"]) expect(text).toContain(part);
  });

  it("undo brings back a far block's text after the window moved on", () => {
    controller.open("/v/long.md", NOTE);
    caretAfter(editor(), "quote 559");
    typeText(editor(), " and more");
    expect(saved()).toBe(NOTE.replace("quote 559", "quote 559 and more"));
    caretAfter(editor(), "Heading 0");
    moveWindow(0, 20);
    editor().commands.undo();
    expect(editor().state.doc.textContent).toContain("quote 559");
    expect(editor().state.doc.textContent).not.toContain("quote 559 and more");
    expect(saved()).toBe(NOTE);
  });

  it("a text from outside replaces the note and shows its first window", () => {
    controller.open("/v/long.md", NOTE);
    moveWindow(300, 330);
    const next = NOTE.replace("Heading 0", "Heading zero").replace("Para 311 with", "Para 311 changed with");
    controller.receive(next);
    expect(editor().state.doc.textContent).toContain("Para 311 changed with");
    expect(blockEl(311).textContent).toContain("Para 311 changed with em");
    caretAfter(editor(), "Heading zero");
    typeText(editor(), "!");
    expect(saved()).toBe(next.replace("Heading zero", "Heading zero!"));
  });
});
