// Block saves through the real editor: a note is opened, one block is edited, and the written
// note must still say what the user wrote everywhere else.
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { checkRoundTrip, markdownToHtml } from "../vault";
import { closeEditor, openInEditor } from "./testing/saves";
import { caretAfter, typeText } from "./testing/typing";
import { throughEditor } from "../vault/testing/editorHarness";

afterEach(closeEditor);

type Edit = (editor: Editor) => void;
const typeAfterEdit: Edit = (editor) => {
  caretAfter(editor, "EDIT");
  typeText(editor, "!");
};

/** Opens `note`, applies `edit` and gives back what the save writes. */
function saveAfter(note: string, edit: Edit = typeAfterEdit): string {
  const { controller, saves } = openInEditor(note);
  edit(controller.editor!);
  controller.flush();
  expect(saves, note).toHaveLength(1);
  return saves[0];
}

const readingOf = (note: string) => markdownToHtml(note).html;
/** The document the editor shows for a note. */
const shownBy = (note: string) => throughEditor(readingOf(note));
const edited = (note: string) => note.replace("EDIT", "EDIT!");

describe("formatting around a web address survives an edit of its paragraph", () => {
  it.each([
    ["bold bare address", "**https://example.com** EDIT\n"],
    ["italic bare address", "_www.example.com_ EDIT\n"],
    ["struck address", "~~https://example.com~~ EDIT\n"],
    ["bold autolink", "**<https://example.com>** EDIT\n"],
  ])("%s", (_name, note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(shownBy(saveAfter(note))).toBe(shownBy(edited(note)));
  });
});

describe("text typed right after a web address stays out of it", () => {
  it.each([
    ["a star after a bare address", "see https://example.com/a* EDIT\n"],
    ["an underscore after a bare address", "see https://example.com/a_ EDIT\n"],
    ["an underscore after an e-mail address", "mail me@example.com_ EDIT\n"],
    ["a star after an e-mail address", "mail me@example.com* EDIT\n"],
    ["a star after a www address", "see www.example.com* EDIT\n"],
    ["a bold word right after a bare address", "see https://example.com/a**b** EDIT\n"],
  ])("%s", (_name, note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(shownBy(saveAfter(note))).toBe(shownBy(edited(note)));
  });

  it.each([
    ["before a blank", "see https://example.com/a EDIT\n"],
    ["before a full stop", "see https://example.com/a. EDIT\n"],
    ["at the end of its line", "see https://example.com/a\nEDIT\n"],
  ])("a bare address %s stays bare", (_name, note) => {
    expect(saveAfter(note)).toBe(edited(note));
  });
});

describe("a non-breaking space is content, not white space", () => {
  const NBSP = "\u00a0";
  const toParagraph: Edit = (editor) => {
    caretAfter(editor, "EDIT");
    editor.commands.setParagraph();
  };
  it.each<[string, string, Edit, string]>([
    ["a list item holding only &nbsp;", "- &nbsp;\n- EDIT\n", typeAfterEdit, "- &nbsp;\n- EDIT!\n"],
    ["a quoted paragraph holding only &nbsp;", "> &nbsp;\n>\n> EDIT\n", typeAfterEdit, "> &nbsp;\n>\n> EDIT!\n"],
    ["a task holding only &nbsp;", "- [ ] &nbsp;\n- [ ] EDIT\n", typeAfterEdit, "- [ ] &nbsp;\n- [ ] EDIT!\n"],
    ["a table cell indented with &nbsp;", "| a | b |\n|---|---|\n| &nbsp;&nbsp;x | EDIT |\n", typeAfterEdit, "| a | b |\n|---|---|\n| &nbsp;&nbsp;x | EDIT! |\n"],
    ["a code span holding a non-breaking space", `a \`${NBSP}\` EDIT\n`, typeAfterEdit, `a \`${NBSP}\` EDIT!\n`],
    ["a paragraph of one U+00A0 before a heading made a paragraph", `${NBSP}\n# EDIT\n`, toParagraph, `${NBSP}\n\nEDIT\n`],
  ])("%s", (_name, note, edit, expected) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(shownBy(saveAfter(note, edit))).toBe(shownBy(expected));
  });
});

describe("a link definition inside an edited block keeps all its lines", () => {
  /** Address and title of the first link of a note's reading. */
  const linkOf = (note: string) => {
    const a = new DOMParser().parseFromString(readingOf(note), "text/html").querySelector("a");
    return a && { href: a.getAttribute("href"), title: a.getAttribute("title") };
  };
  it.each([
    ["a title on the next line, in a list item", "- EDIT [x]\n\n  [x]: https://x.example\n    \"Title\"\n"],
    ["the address on the next line, in a quote", "> EDIT [x]\n>\n> [x]:\n> https://x.example\n"],
  ])("%s", (_name, note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(linkOf(saveAfter(note))).toEqual(linkOf(note));
  });
});

describe("a tight list with a nested list stays tight", () => {
  it.each([
    ["bullets", "- a\n  - b\n- EDIT\n- d\n"],
    ["numbers", "1. a\n   1. b\n2. EDIT\n"],
    ["tasks nested in a bullet", "- a\n  - [ ] b\n- EDIT\n"],
  ])("%s: only the edited line changes, also on a second edit", (_name, note) => {
    const first = saveAfter(note);
    expect(first).toBe(edited(note));
    const second = saveAfter(first);
    expect(second).toBe(edited(first));
  });
});

describe("formatting of one block does not leak into the next", () => {
  it("an unclosed bold tag does not make the next paragraph bold on save", () => {
    const note = "x <b>y\n\nEDIT here\n";
    // Either the note goes to source mode, or an edit of the second paragraph keeps it plain.
    if (!checkRoundTrip(note).supported) return;
    expect(saveAfter(note)).toBe(edited(note));
  });
});

describe("inline code keeps its spaces", () => {
  it.each([
    ["two spaces inside", "`a  b` EDIT\n"],
    ["a tab inside", "`x\ty` EDIT\n"],
    ["only spaces", "`  ` EDIT\n"],
    ["in an untouched list item", "- `a  b`\n- EDIT\n"],
  ])("%s", (_name, note) => {
    // Either the note goes to source mode, or the code comes back as written.
    if (!checkRoundTrip(note).supported) return;
    expect(saveAfter(note)).toBe(edited(note));
  });
});
describe("lines the user did not edit keep their form", () => {
  it.each([
    ["task lines next to another task block", "- [ ] a\n\n- [ ] EDIT\n- [ ] b\n"],
    ["task lines before an ordinary list", "- [ ] EDIT\n- [ ] b\n\n- c\n"],
    ["a two-line heading underlined with =", "one\nEDIT\n===\n\ntext\n"],
    ["a paragraph underlined into a heading", "para\nEDIT\n---\n"],
    ["the line ends of a body under CRLF front matter", "---\r\na: 1\r\n---\r\nx\n\nline one\nEDIT\n"],
    ["the line ends of a note with lone carriage returns", "x\r\rline one\rEDIT\r"],
  ])("%s", (_name, note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expect(saveAfter(note)).toBe(edited(note));
  });
});

describe("a paragraph made a list next to a kept list", () => {
  const toList =
    (kind: "bullet" | "task"): Edit =>
    (editor) => {
      caretAfter(editor, "EDIT");
      if (kind === "bullet") editor.commands.toggleBulletList();
      else editor.commands.toggleTaskList();
    };
  it.each<[string, string, "bullet" | "task", string]>([
    // Task lines after a bullet item would join that list, so they take another marker.
    ["tasks after a bullet list", "- a\n\nEDIT\n", "task", "- a\n\n* [ ] EDIT\n"],
    ["bullets before a task list", "EDIT\n\n- [ ] b\n", "bullet", "* EDIT\n\n- [ ] b\n"],
    // A task list ends at its last task line, so the usual marker is safe next to it.
    ["bullets after a task list", "- [ ] a\n\nEDIT\n", "bullet", "- [ ] a\n\n- EDIT\n"],
  ])("%s", (_name, note, kind, expected) => {
    const saved = saveAfter(note, toList(kind));
    expect(saved).toBe(expected);
    expect(shownBy(saved)).toBe(shownBy(expected));
  });
});
