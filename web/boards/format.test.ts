import yaml from "js-yaml";
import { describe, expect, it } from "vitest";
import {
  isKanbanBoard,
  NEW_BOARD_TEMPLATE,
  parseKanbanBoard,
  readColumnColors,
  serializeKanbanBoard,
  writeColumnColors,
  type KanbanBoard,
} from "./format";

/** Columns as [title, cards, colour?], cards as "[ ] text" / "[x] text". */
function shape(board: KanbanBoard) {
  return board.map((c) => [c.title, c.cards.map((k) => `[${k.checked ? "x" : " "}] ${k.text}`), ...(c.color ? [c.color] : [])]);
}

const lines = (...ls: string[]) => ls.join("\n");
const fm = (...inner: string[]) => ["---", ...inner, "---", ""].join("\n");

describe("the new board template", () => {
  it("reads as three columns and writes back the same 214 characters", () => {
    expect(NEW_BOARD_TEMPLATE).toHaveLength(214);
    const board = parseKanbanBoard(NEW_BOARD_TEMPLATE);
    expect(shape(board)).toEqual([
      ["To Do", ["[ ] Write first card", "[ ] Add another one", "[ ] Drag to next column when ready"]],
      ["In Progress", ["[ ] Something you're working on"]],
      ["Done", ["[x] Created your first board"]],
    ]);
    expect(serializeKanbanBoard(NEW_BOARD_TEMPLATE, board)).toBe(NEW_BOARD_TEMPLATE);
  });

  it("gives the same bytes when written from columns that were never read from it", () => {
    const fresh = parseKanbanBoard(NEW_BOARD_TEMPLATE).map((c) => ({
      title: c.title,
      cards: c.cards.map((k) => ({ text: k.text, checked: k.checked })),
    }));
    expect(serializeKanbanBoard(fm("kanban-plugin: basic"), fresh)).toBe(NEW_BOARD_TEMPLATE);
  });
});

describe("isKanbanBoard", () => {
  it.each([
    ["---\nkanban-plugin: basic\n---\n", true],
    ["---\r\nkanban-plugin: basic\r\n---\r\n", true],
    ["---\nkanban-plugin:\n---\n", false],
    ["---\nkanban-plugin:\ntags: x\n---\n", true],
    ["---\ntags: x\n---\nkanban-plugin: basic\n", false],
    ["# Title\n\nkanban-plugin: basic\n", false],
  ])("%j → %s", (text, expected) => {
    expect(isKanbanBoard(text)).toBe(expected);
  });
});

describe("parseKanbanBoard", () => {
  it.each<[string, string, unknown[]]>([
    ["markers and boxes", lines("## A", "* [X] Ship it", "+ [ ] Plan  ", "- [x] done"), [["A", ["[x] Ship it", "[ ] Plan  ", "[x] done"]]]],
    ["what opens a column", lines("##Title", "### Three", "##\tTitle", "- [ ] one"), [["Title", ["[ ] one"]]]],
    ["lines that are no cards", lines("- [ ] before", "## A", "  - [ ] sub", "- [ ]", "-[ ] x", "- [-] x", "1. [ ] x", "> - [ ] x"), [["A", []]]],
    ["a blank title", lines("##   ", "- [ ] a"), [["", ["[ ] a"]]]],
    ["CR LF line ends", "---\r\nkanban-plugin: basic\r\n---\r\n\r\n## To Do\r\n\r\n- [ ] a\r\n- [x] b\r\n", [["To Do", ["[ ] a", "[x] b"]]]],
  ])("%s", (_, text, expected) => {
    expect(shape(parseKanbanBoard(text))).toEqual(expected);
  });
});

describe("fenced code in a board note", () => {
  it.each<[string, string, unknown[]]>([
    ["a heading and a task line in a fence", lines("## A", "- [ ] real", "```md", "## Example", "- [ ] in a fence", "```", "- [ ] after"), [["A", ["[ ] real", "[ ] after"]]]],
    ["a tilde fence, indented up to three blanks", lines("## A", "   ~~~", "- [ ] in a fence", "   ~~~", "- [ ] after"), [["A", ["[ ] after"]]]],
    ["a fence closes only with as many marks", lines("## A", "````", "```", "## Inner", "````", "- [ ] after"), [["A", ["[ ] after"]]]],
    ["a fence that never closes hides nothing", lines("## A", "- [ ] a", "```", "## B", "- [ ] b", "~~~~"), [["A", ["[ ] a"]], ["B", ["[ ] b"]]]],
    ["a fence before the first column", lines("```", "## Not a column", "```", "## A", "- [ ] a"), [["A", ["[ ] a"]]]],
    ["backticks in the info string open no fence", lines("## A", "```x`", "- [ ] a"), [["A", ["[ ] a"]]]],
  ])("%s", (_, text, expected) => {
    expect(shape(parseKanbanBoard(text))).toEqual(expected);
  });

  it("writes a code block back whole, after the card it follows", () => {
    const text = lines("## A", "", "- [ ] real", "```md", "## Example", "- [ ] in a fence", "```", "- [ ] after", "", "## B", "");
    const b = parseKanbanBoard(text);
    b[1].cards.push(...b[0].cards.splice(0, 1));
    expect(serializeKanbanBoard(text, b)).toBe(
      lines("## A", "", "- [ ] after", "", "## B", "", "- [ ] real", "```md", "## Example", "- [ ] in a fence", "```", ""),
    );
  });
});

describe("column colours", () => {
  const template = parseKanbanBoard(NEW_BOARD_TEMPLATE);

  it("are added after the other keys of the front matter and removed again, giving back the template", () => {
    template[0].color = "#fed7aa";
    const coloured = serializeKanbanBoard(NEW_BOARD_TEMPLATE, template);
    expect(coloured).toBe(NEW_BOARD_TEMPLATE.replace("basic\n", 'basic\ntidewright_colors:\n  "To Do": "#fed7aa"\n'));
    const back = parseKanbanBoard(coloured);
    expect(back[0].color).toBe("#fed7aa");
    delete back[0].color;
    expect(serializeKanbanBoard(coloured, back)).toBe(NEW_BOARD_TEMPLATE);
  });

  it.each([
    ['a double quote', 'Say "hi"', '  "Say \\"hi\\"": "#fecaca"'],
    ["a backslash", "C:\\temp\\", '  "C:\\\\temp\\\\": "#fecaca"'],
  ])("escape %s in a title and read it back", (_, title, entry) => {
    const text = serializeKanbanBoard("---\nkanban-plugin: basic\n---\n", [{ title, cards: [], color: "#fecaca" }]);
    expect(text.split("\n")).toContain(entry);
    expect(parseKanbanBoard(text)).toEqual([{ title, cards: [], color: "#fecaca", source: 0 }]);
    // Any YAML reader of the front matter sees the same title.
    const frontMatter = yaml.load(text.split("---\n")[1]) as { tidewright_colors: Record<string, string> };
    expect(frontMatter.tidewright_colors).toEqual({ [title]: "#fecaca" });
  });

  it("read the block as written by hand, wherever it stands, and write it as the last lines", () => {
    const text = lines(
      "---",
      "kanban-plugin: basic",
      "tidewright_colors:",
      '\t"A":"#ABC" trailing words',
      '  "Gone": "#fef3c7"',
      "  not an entry",
      '  "A" : "#ddd6fe"',
      "tags: x",
      "---",
      "## A",
      "## B",
      "## A",
      "",
    );
    expect([...readColumnColors(text)]).toEqual([["A", "#ddd6fe"], ["Gone", "#fef3c7"]]);
    const board = parseKanbanBoard(text);
    expect(shape(board)).toEqual([["A", [], "#ddd6fe"], ["B", []], ["A", [], "#ddd6fe"]]);
    board[0].color = "#ABC";
    expect(serializeKanbanBoard(text, board)).toBe(
      fm("kanban-plugin: basic", "tags: x", "tidewright_colors:", '  "A": "#ddd6fe"') + "\n## A\n\n## B\n\n## A\n",
    );
  });

  it("keep CR LF line ends in the front matter", () => {
    const crlf = NEW_BOARD_TEMPLATE.replace(/\n/g, "\r\n");
    const board = parseKanbanBoard(crlf);
    board[2].color = "#bbf7d0";
    const out = serializeKanbanBoard(crlf, board);
    expect(out).toBe(crlf.replace("basic\r\n", 'basic\r\ntidewright_colors:\r\n  "Done": "#bbf7d0"\r\n'));
    expect(readColumnColors(out).get("Done")).toBe("#bbf7d0");
  });

  it("writeColumnColors leaves a block it cannot split alone", () => {
    expect(writeColumnColors("no front matter", [{ title: "A", cards: [], color: "#fff" }])).toBe("no front matter");
  });
});

describe("serializeKanbanBoard keeps what the board does not show", () => {
  const board = lines(
    "---",
    "kanban-plugin: basic",
    "---",
    "Intro paragraph before any column.",
    "# Big title",
    "",
    "## To Do",
    "Notes on the column.",
    "",
    "* [X] Ship it",
    "  - [ ] sub-task",
    "  more of it",
    "- [ ] Two   ",
    "",
    "A paragraph after two.",
    "",
    "### Minor heading",
    "",
    "## Done",
    "- [x] Old",
    "",
  );

  it("writes an unchanged board back line for line, with one blank line between its parts", () => {
    expect(serializeKanbanBoard(board, parseKanbanBoard(board))).toBe(
      board.replace("---\nIntro", "---\n\nIntro").replace("## To Do\nNotes", "## To Do\n\nNotes").replace("## Done\n-", "## Done\n\n-"),
    );
  });

  it("moves a card with its sub-items and leaves every other line where it was", () => {
    const b = parseKanbanBoard(board);
    const [ship] = b[0].cards.splice(0, 1);
    b[1].cards.push(ship);
    b[0].cards[0].text = "Two";
    b[0].cards[0].checked = true;
    expect(serializeKanbanBoard(board, b)).toBe(
      lines(
        "---",
        "kanban-plugin: basic",
        "---",
        "",
        "Intro paragraph before any column.",
        "# Big title",
        "",
        "## To Do",
        "",
        "Notes on the column.",
        "",
        "- [x] Two",
        "",
        "A paragraph after two.",
        "",
        "### Minor heading",
        "",
        "## Done",
        "",
        "- [x] Old",
        "* [X] Ship it",
        "  - [ ] sub-task",
        "  more of it",
        "",
      ),
    );
  });

  it("keeps the lines of a deleted column and of deleted cards after what stood before them", () => {
    const b = parseKanbanBoard(board);
    b.splice(0, 1);
    const out = serializeKanbanBoard(board, b);
    expect(out).toBe(
      lines(
        "---",
        "kanban-plugin: basic",
        "---",
        "",
        "Intro paragraph before any column.",
        "# Big title",
        "",
        "Notes on the column.",
        "  - [ ] sub-task",
        "  more of it",
        "",
        "A paragraph after two.",
        "",
        "### Minor heading",
        "",
        "## Done",
        "",
        "- [x] Old",
        "",
      ),
    );
    const none = serializeKanbanBoard(out, []);
    for (const kept of ["Intro paragraph", "Notes on the column.", "  - [ ] sub-task", "### Minor heading"]) expect(none).toContain(kept);
    expect(none).not.toMatch(/Done|Old/);
  });

  it("writes card text on one line and a blank title as a heading", () => {
    const out = serializeKanbanBoard("", [
      { title: "", cards: [{ text: "one\ntwo\r\nthree\u2028four", checked: false }] },
      { title: "Next", cards: [] },
    ]);
    expect(out).toBe("##  \n\n- [ ] one two three four\n\n## Next\n");
    expect(shape(parseKanbanBoard(out))).toEqual([["", ["[ ] one two three four"]], ["Next", []]]);
  });

  it.each<[string, string, (card: KanbanBoard[number]["cards"][number]) => void, string]>([
    ["a tick keeps the marker and the blanks", "*\t[ ]  Ship it", (c) => (c.checked = true), "*\t[x]  Ship it"],
    ["clearing a capital X", "+ [X] Ship it", (c) => (c.checked = false), "+ [ ] Ship it"],
    ["a new text keeps the marker and the box", "* [X] Ship it", (c) => (c.text = "Ship it now"), "* [X] Ship it now"],
    ["a new text and a tick", "+ [ ] a", (c) => ((c.text = "b"), (c.checked = true)), "+ [x] b"],
  ])("rewrites a changed card in its own list: %s", (_, line, change, expected) => {
    const text = lines("## A", "", "* [ ] before", line, "* [ ] after", "");
    const b = parseKanbanBoard(text);
    change(b[0].cards[1]);
    expect(serializeKanbanBoard(text, b)).toBe(lines("## A", "", "* [ ] before", expected, "* [ ] after", ""));
  });

  it.each([
    ["no front matter, no columns", "", "\n"],
    ["front matter, no columns", "---\nkanban-plugin: basic\n---\n\n\n", "---\nkanban-plugin: basic\n---\n"],
    ["line breaks at the end of the front matter", "---\nkanban-plugin: basic\n\n---\n## A\n", "---\nkanban-plugin: basic\n---\n\n## A\n"],
  ])("%s", (_, text, expected) => {
    expect(serializeKanbanBoard(text, parseKanbanBoard(text))).toBe(expected);
  });

  it("writes a CR LF board with CR LF and keeps every line", () => {
    const crlf = board.replace(/\n/g, "\r\n");
    const b = parseKanbanBoard(crlf);
    b[1].cards.push({ text: "New", checked: false });
    const out = serializeKanbanBoard(crlf, b);
    expect(out.replace(/\r\n/g, "")).not.toContain("\n");
    expect(out).toBe(serializeKanbanBoard(board, parseKanbanBoard(board)).replace("- [x] Old\n", "- [x] Old\n- [ ] New\n").replace(/\n/g, "\r\n"));
  });
});
