import { describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryVault } from "../tasks/testing/memoryVault";
import { collectVaultTasks, setTaskChecked } from "../tasks/vaultTasks";
import { BoardModel, type BoardModelDeps } from "./boardModel";
import { NEW_BOARD_TEMPLATE } from "./format";
import { applyBoardOp, BoardRefusal, type BoardOp, type CardRef } from "./operations";

const COLUMN = (body: string) => `---\nkanban-plugin: basic\n---\n\n## Col\n\n${body}\n`;
const ABCD = COLUMN("- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D");
const card = (col: number, title: string, idx: number, text: string): CardRef => ({ col, title, idx, text });
const a = card(0, "Col", 0, "A");
const b = card(0, "Col", 1, "B");
const d = card(0, "Col", 3, "D");
const col = { col: 0, title: "Col" };
const todo = { col: 0, title: "To Do" };
const done = { col: 2, title: "Done" };
const first = card(0, "To Do", 0, "Write first card");

describe("applyBoardOp", () => {
  it.each<[string, string, BoardOp, string]>([
    ["A into the gap between C and D", ABCD, { kind: "moveCard", card: a, to: col, before: d }, COLUMN("- [ ] B\n- [ ] C\n- [ ] A\n- [ ] D")],
    ["D to just above B", ABCD, { kind: "moveCard", card: d, to: col, before: b }, COLUMN("- [ ] A\n- [ ] D\n- [ ] B\n- [ ] C")],
    ["A to the end", ABCD, { kind: "moveCard", card: a, to: col, before: null }, COLUMN("- [ ] B\n- [ ] C\n- [ ] D\n- [ ] A")],
    [
      "a card to another column",
      NEW_BOARD_TEMPLATE,
      { kind: "moveCard", card: first, to: done, before: null },
      NEW_BOARD_TEMPLATE.replace("- [ ] Write first card\n", "").replace("board\n", "board\n- [ ] Write first card\n"),
    ],
    ["an edit on one line", ABCD, { kind: "editCard", card: b, text: "Bee\nline two" }, ABCD.replace("B\n", "Bee line two\n")],
    ["a tick", ABCD, { kind: "setChecked", card: b, checked: true }, ABCD.replace("[ ] B", "[x] B")],
    ["a card added at the end", ABCD, { kind: "addCard", column: col }, COLUMN("- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D\n- [ ] ")],
    [
      "a card added to an empty column",
      "---\nkanban-plugin: basic\n---\n\n## A\n\n## B\n",
      { kind: "addCard", column: { col: 0, title: "A" } },
      "---\nkanban-plugin: basic\n---\n\n## A\n\n- [ ] \n\n## B\n",
    ],
    ["a column added", NEW_BOARD_TEMPLATE, { kind: "addColumn" }, NEW_BOARD_TEMPLATE + "\n## New column\n"],
    ["a rename, trimmed", ABCD, { kind: "renameColumn", column: col, title: "  Backlog " }, ABCD.replace("## Col", "## Backlog")],
    ["an empty column deleted", NEW_BOARD_TEMPLATE.replace("- [ ] Something you're working on\n\n", ""), { kind: "deleteColumn", column: { col: 1, title: "In Progress" }, cardCount: 0 }, NEW_BOARD_TEMPLATE.replace("## In Progress\n\n- [ ] Something you're working on\n\n", "")],
  ])("%s", (_, text, op, expected) => {
    expect(applyBoardOp(text, op)).toBe(expected);
  });

  it("gives a colour to every column of the title, and clearing it gives back the template", () => {
    const twice = NEW_BOARD_TEMPLATE + "\n## Done\n";
    const coloured = applyBoardOp(twice, { kind: "setColumnColor", column: done, color: "#bbf7d0" });
    expect(coloured).toBe(twice.replace("basic\n", 'basic\ntidewright_colors:\n  "Done": "#bbf7d0"\n'));
    const recoloured = applyBoardOp(coloured, { kind: "setColumnColor", column: { col: 3, title: "Done" }, color: "#d9f99d" });
    expect(recoloured).toContain('"Done": "#d9f99d"');
    expect(applyBoardOp(recoloured, { kind: "setColumnColor", column: done, color: null })).toBe(twice);
  });

  it("finds a column and a card that moved since they were shown", () => {
    // Someone added a column in front and a card above, elsewhere.
    const disk = NEW_BOARD_TEMPLATE.replace("## To Do\n\n", "## Inbox\n\n## To Do\n\n- [ ] New on top\n");
    const out = applyBoardOp(disk, { kind: "setChecked", card: first, checked: true });
    expect(out).toBe(disk.replace("- [ ] Write first card", "- [x] Write first card"));
  });

  it.each<[string, string, BoardOp, RegExp]>([
    ["the card is gone", NEW_BOARD_TEMPLATE.replace("- [ ] Write first card\n", ""), { kind: "editCard", card: first, text: "x" }, /card "Write first card" is no longer in "To Do"/],
    ["the column is gone", NEW_BOARD_TEMPLATE.replace("## To Do", "## Later"), { kind: "addCard", column: todo }, /column "To Do" is no longer on the board/],
    ["the drop place is gone", ABCD.replace("- [ ] D\n", ""), { kind: "moveCard", card: a, to: col, before: d }, /card "D"/],
    ["a card came into the column", NEW_BOARD_TEMPLATE.replace("## Done\n\n", "## Done\n\n- [ ] late\n"), { kind: "deleteColumn", column: done, cardCount: 1 }, /"Done" was not deleted/],
    ["another column stands at its place", NEW_BOARD_TEMPLATE.replace("## Done", "## Shipped"), { kind: "deleteColumn", column: done, cardCount: 1 }, /"Done" was not deleted/],
  ])("refuses when %s", (_, disk, op, message) => {
    expect(() => applyBoardOp(disk, op)).toThrow(BoardRefusal);
    expect(() => applyBoardOp(disk, op)).toThrow(message);
  });
});

const BOARD = "/v/board.md";

function openBoard(text = NEW_BOARD_TEMPLATE, answers: boolean[] = []) {
  const v = memoryVault({ "board.md": text });
  const log = { alerts: [] as string[], asked: [] as string[] };
  const deps: BoardModelDeps = {
    update: (change) => v.notes.update(BOARD, change),
    read: async () => (await v.notes.read(BOARD)).text,
    confirm: async (_title, message) => {
      log.asked.push(message);
      return answers.shift() ?? false;
    },
    alert: (m) => log.alerts.push(m),
  };
  return { v, log, model: new BoardModel(deps, text) };
}

describe("BoardModel", () => {
  it("shows a change at once and writes it at once", async () => {
    const { v, model } = openBoard();
    const written = model.apply({ kind: "setChecked", card: first, checked: true });
    expect(model.state.board[0].cards[0].checked).toBe(true);
    await written;
    expect(v.text("board.md")).toBe(NEW_BOARD_TEMPLATE.replace("[ ] Write first", "[x] Write first"));
  });

  it("keeps a tick made in the Tasks view when the board changes next", async () => {
    const { v, model, log } = openBoard();
    const tasks = await collectVaultTasks(v.index);
    const task = tasks.find((t) => t.text === "Something you're working on")!;
    expect((await setTaskChecked(v.notes, task, true)).ok).toBe(true);
    // The board still shows the card open; its next change starts from the disk.
    await model.apply({ kind: "moveCard", card: first, to: done, before: null });
    expect(v.text("board.md")).toBe(
      NEW_BOARD_TEMPLATE.replace("- [ ] Write first card\n", "")
        .replace("- [ ] Something", "- [x] Something")
        .replace("board\n", "board\n- [ ] Write first card\n"),
    );
    expect(model.state.text).toBe(v.text("board.md"));
    expect(log.alerts).toEqual([]);
  });

  it("refuses a change whose card went elsewhere, then shows the note as it is", async () => {
    const { v, model, log } = openBoard();
    const outside = NEW_BOARD_TEMPLATE.replace("Write first card", "Rewritten in the editor");
    v.fs.addFile(BOARD, outside);
    await model.apply({ kind: "editCard", card: first, text: "Mine" });
    expect(v.text("board.md")).toBe(outside);
    expect(log.alerts).toEqual(['The card "Write first card" is no longer in "To Do"; it was changed elsewhere.']);
    expect(model.state.text).toBe(outside);
  });

  it("never overwrites a change that lands between its read and its write", async () => {
    const { v, model, log } = openBoard();
    const outside = NEW_BOARD_TEMPLATE + "A line from another program.\n";
    v.setBeforeWrite(() => v.fs.addFile(BOARD, outside));
    await model.apply({ kind: "addColumn" });
    expect(v.text("board.md")).toBe(outside);
    expect(log.alerts[0]).toMatch(/changed on disk while it was being edited/);
    expect(model.state.text).toBe(outside);
  });

  it("leaves a note that is not UTF-8 untouched", async () => {
    const bytes = new Uint8Array([...new TextEncoder().encode(NEW_BOARD_TEMPLATE), 0xff, 0x0a]);
    const v = memoryVault({ "board.md": bytes });
    const alerts: string[] = [];
    const model = new BoardModel(
      {
        update: (change) => v.notes.update(BOARD, change),
        read: async () => (await v.notes.read(BOARD)).text,
        confirm: async () => true,
        alert: (m) => alerts.push(m),
      },
      NEW_BOARD_TEMPLATE,
    );
    await model.apply({ kind: "addColumn" });
    expect(v.fs.bytes(BOARD)).toEqual(bytes);
    expect(alerts[0]).toMatch(/not valid UTF-8/);
  });

  it("asks before deleting a column with cards: Cancel keeps it, Delete removes it", async () => {
    const { v, model, log } = openBoard(NEW_BOARD_TEMPLATE, [false, true]);
    await model.deleteColumn(0);
    expect(v.text("board.md")).toBe(NEW_BOARD_TEMPLATE);
    await model.deleteColumn(0);
    expect(log.asked).toEqual(['Delete "To Do" and its 3 card(s)?', 'Delete "To Do" and its 3 card(s)?']);
    expect(v.text("board.md")).toBe(NEW_BOARD_TEMPLATE.replace(/## To Do[\s\S]*?## In/, "## In"));
  });

  it("deletes nothing when the column changed while the question was open", async () => {
    let answer!: (ok: boolean) => void;
    const v = memoryVault({ "board.md": NEW_BOARD_TEMPLATE });
    const alerts: string[] = [];
    const model = new BoardModel(
      {
        update: (change) => v.notes.update(BOARD, change),
        read: async () => (await v.notes.read(BOARD)).text,
        confirm: () => new Promise((r) => (answer = r)),
        alert: (m) => alerts.push(m),
      },
      NEW_BOARD_TEMPLATE,
    );
    const deleting = model.deleteColumn(1);
    const outside = NEW_BOARD_TEMPLATE.replace("working on\n", "working on\n- [ ] Added meanwhile\n");
    v.fs.addFile(BOARD, outside);
    answer(true);
    await deleting;
    expect(v.text("board.md")).toBe(outside);
    expect(alerts).toEqual(['The column "In Progress" was not deleted: it changed elsewhere while you were asked.']);
  });

  it("follows text written by others unless its own write is under way", async () => {
    const { model, v } = openBoard();
    const seen: string[] = [];
    model.subscribe(() => seen.push(model.state.board[0].title));
    model.received(NEW_BOARD_TEMPLATE.replace("To Do", "Backlog"));
    expect(seen).toEqual(["Backlog"]);
    const writing = model.apply({ kind: "addColumn" });
    model.received(NEW_BOARD_TEMPLATE);
    await writing;
    expect(model.state.board.map((c) => c.title)).toEqual(["To Do", "In Progress", "Done", "New column"]);
    v.fs.addFile(BOARD, NEW_BOARD_TEMPLATE.replace("## Done", "## Shipped"));
    await model.refresh();
    expect(model.state.board.map((c) => c.title)).toEqual(["To Do", "In Progress", "Shipped"]);
  });
});
