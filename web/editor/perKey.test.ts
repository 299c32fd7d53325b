import { afterEach, describe, expect, it } from "vitest";
import { Editor, type AnyExtension } from "@tiptap/core";
import { Link } from "@tiptap/extension-link";
import { Placeholder } from "@tiptap/extensions";
import { Table } from "@tiptap/extension-table";
import { noteEditorExtensions } from "./extensions";
import { caretAfter, pressKey, typeText } from "./testing/typing";

// The editor's own extensions, and the same with TipTap's link, placeholder and table as they ship.
const ours = () => noteEditorExtensions();
const stock = () =>
  noteEditorExtensions().map((e) =>
    e.name === "link"
      ? Link.configure(e.options)
      : e.name === "placeholder"
        ? Placeholder.configure(e.options)
        : e.name === "table"
          ? Table.configure(e.options)
          : (e as AnyExtension),
  );

const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `<p>para ${i}</p>`).join("");
const LONG = `${paragraphs(400)}<p>END</p>`;
const SHORT = "<p>END</p>";
const RAGGED = `${paragraphs(3)}<table><tr><th>one</th><th>two</th></tr><tr><td>short</td></tr></table><p>END</p>`;
const TABLE = `${paragraphs(3)}<table><tr><th>one</th><th>two</th></tr><tr><td>three</td><td>four</td></tr></table><p>END</p>`;

type Step = string | { key: string; shift?: boolean } | "undo" | "code" | "selectAll";

const editors: Editor[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
});

function run(extensions: AnyExtension[], html: string, after: string, steps: Step[]): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions, content: html });
  editors.push(editor);
  caretAfter(editor, after);
  for (const step of steps) {
    if (step === "undo") editor.commands.undo();
    else if (step === "code") editor.commands.toggleCode();
    else if (step === "selectAll") editor.commands.selectAll();
    else if (typeof step === "string") typeText(editor, step);
    else pressKey(editor, step.key, { shiftKey: !!step.shift });
  }
  return editor;
}

const hrefs = (editor: Editor) => {
  const out: string[] = [];
  editor.state.doc.descendants((node) => {
    for (const mark of node.marks) if (mark.type.name === "link") out.push(mark.attrs.href as string);
  });
  return out;
};

const enter = { key: "Enter" };
const cases: { name: string; html?: string; after?: string; steps: Step[]; links: string[] }[] = [
  { name: "a URL then a space", steps: [" see example.com "], links: ["http://example.com"] },
  { name: "a URL then more words", steps: [" https://tidewright.app/docs?a=1 and more"], links: ["https://tidewright.app/docs?a=1"] },
  { name: "a URL then Enter", steps: [" www.example.org", enter, "next"], links: ["http://www.example.org"] },
  { name: "a URL then a line break", steps: [" example.com", { key: "Enter", shift: true }, "x"], links: ["http://example.com"] },
  { name: "a URL with no space after it", steps: [" example.com"], links: [] },
  { name: "a URL in brackets", steps: [" (example.com) "], links: ["http://example.com"] },
  { name: "a URL, a space, then undo", steps: [" example.com ", "undo"], links: [] },
  { name: "a URL in inline code", steps: [" ", "code", "example.com "], links: [] },
  { name: "a word typed and erased", steps: [" abc", { key: "Backspace" }, { key: "Backspace" }, " "], links: [] },
  {
    name: "a space at the end of a link",
    html: '<p>go <a href="http://a.com">a.com</a></p>',
    after: "a.com",
    steps: [" b"],
    links: ["http://a.com"],
  },
  { name: "an empty paragraph, then typing into it", steps: [enter, enter, "x"], links: [] },
  { name: "everything selected and deleted", steps: ["selectAll", { key: "Backspace" }], links: [] },
  { name: "typing in a table cell, then to the next", html: TABLE, after: "one", steps: ["x", { key: "Tab" }, "y example.com "], links: ["http://example.com"] },
  { name: "typing after a table", html: TABLE, after: "END", steps: [" z", enter, "w"], links: [] },
  { name: "typing in a ragged table", html: RAGGED, after: "short", steps: ["x"], links: [] },
  { name: "a new row from the last cell", html: TABLE, after: "four", steps: [{ key: "Tab" }, "new"], links: [] },
];

describe("the link, placeholder and table extensions do what TipTap's own do", () => {
  for (const [size, html] of [["long", LONG], ["short", SHORT]] as const) {
    it.each(cases.filter((c) => size === "long" || !c.html))(`${size} note: $name`, ({ html: own, after, steps, links }) => {
      const mine = run(ours(), own ?? html, after ?? "END", steps);
      const theirs = run(stock(), own ?? html, after ?? "END", steps);
      expect(mine.getJSON()).toEqual(theirs.getJSON());
      expect(mine.view.dom.innerHTML).toBe(theirs.view.dom.innerHTML);
      expect(hrefs(mine)).toEqual(links);
    });
  }

  it("shows the placeholder in the empty paragraph holding the caret", () => {
    const editor = run(ours(), SHORT, "END", [enter]);
    const empty = editor.view.dom.querySelectorAll("[data-placeholder]");
    expect(empty).toHaveLength(1);
    expect(empty[0].textContent).toBe("");
  });
});
