import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryVault } from "../tasks/testing/memoryVault";
import type { ViewContext } from "../shell/viewRegistry";
import { buttonByText, cleanup, fire, key, mouse, render } from "../ui/testing/render";
import { NEW_BOARD_TEMPLATE } from "./format";
import { BoardNoteView } from "./KanbanBoardView";

afterEach(cleanup);

function open(text: string, answers: boolean[] = []) {
  const v = memoryVault({ "b.md": text });
  const asked: string[] = [];
  const alerts: string[] = [];
  const ctx = {
    vaultPath: "/v",
    index: v.index,
    notes: v.notes,
    dialogs: {
      confirm: async (_t: string, message: string) => (asked.push(message), answers.shift() ?? false),
      alert: (m: string) => alerts.push(m),
      prompt: async () => null,
    },
  } as unknown as ViewContext;
  const r = render(<BoardNoteView ctx={ctx} path="/v/b.md" text={text} />);
  const disk = () => v.text("b.md");
  return { v, r, asked, alerts, disk, el: r.container, written: () => written(v) };
}

/** Waits for every write the board started, and for the board to show what was written. */
async function written(v: ReturnType<typeof memoryVault>) {
  await act(async () => {
    for (let i = 0; i < 3; i++) {
      await new Promise((r) => setTimeout(r, 0));
      await v.notes.idle();
    }
  });
}

const cards = (root: ParentNode, column: string) =>
  [...root.querySelectorAll(`[data-column="${column}"] [data-card]`)] as HTMLElement[];
const cardNamed = (root: ParentNode, text: string) =>
  [...root.querySelectorAll<HTMLElement>("[data-card]")].find((c) => c.dataset.cardText === text)!;

function typeText(field: HTMLTextAreaElement | HTMLInputElement, value: string) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** A drag event carrying a recording DataTransfer (jsdom has none). */
function dragEvent(type: string, data: { items: Map<string, string>; effectAllowed?: string }, clientY = 0) {
  const e = new Event(type, { bubbles: true, cancelable: true });
  const dataTransfer = {
    setData: (t: string, v: string) => data.items.set(t, v),
    getData: (t: string) => data.items.get(t) ?? "",
    set effectAllowed(v: string) {
      data.effectAllowed = v;
    },
    dropEffect: "none",
  };
  Object.defineProperties(e, { dataTransfer: { value: dataTransfer }, clientY: { value: clientY } });
  return e;
}

describe("the board view", () => {
  it("drags a card between cards of another column, carrying only its own data item", async () => {
    const { el, disk, written } = open(NEW_BOARD_TEMPLATE);
    const data = { items: new Map<string, string>(), effectAllowed: "" };
    const source = cardNamed(el, "Add another one");
    fire(source, dragEvent("dragstart", data));
    expect([...data.items]).toEqual([["application/x-tidewright-card", "1"]]);
    expect(data.effectAllowed).toBe("move");
    expect(cardNamed(el, "Add another one").className).toMatch(/opacity-40/);
    // Upper half of the card in Done: the card lands above it.
    const over = dragEvent("dragover", data, -1);
    fire(cardNamed(el, "Created your first board"), over);
    expect(over.defaultPrevented).toBe(true);
    expect(el.querySelectorAll('[data-column="Done"] [data-drop-indicator]')).toHaveLength(1);
    fire(cardNamed(el, "Created your first board"), dragEvent("drop", data, -1));
    fire(source, dragEvent("dragend", data));
    await written();
    expect(disk()).toBe(
      NEW_BOARD_TEMPLATE.replace("- [ ] Add another one\n", "").replace("- [x] Created", "- [ ] Add another one\n- [x] Created"),
    );
    expect(cards(el, "Done").map((c) => c.dataset.cardText)).toEqual(["Add another one", "Created your first board"]);
    expect(el.querySelector("[data-drop-indicator]")).toBeNull();
  });

  it("leaves a card dropped on its own place alone and ignores drags from elsewhere", async () => {
    const { el, disk, v, written } = open(NEW_BOARD_TEMPLATE);
    const update = vi.spyOn(v.notes, "update");
    const data = { items: new Map<string, string>() };
    const first = cardNamed(el, "Write first card");
    fire(first, dragEvent("dragstart", data));
    fire(first, dragEvent("dragover", data, 0)); // lower half of itself
    fire(first, dragEvent("drop", data, 0));
    fire(first, dragEvent("dragend", data));
    const foreign = dragEvent("dragover", data);
    fire(el.querySelector('[data-column="Done"] [data-card-list]')!, foreign);
    expect(foreign.defaultPrevented).toBe(false);
    await written();
    expect(update).not.toHaveBeenCalled();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE);
  });

  it("sets a priority from the card menu, shown as a badge and a border", async () => {
    const board = "---\nkanban-plugin: basic\n---\n\n## Only\n\n- [ ] Call the bank\n";
    const { el, disk, written } = open(board);
    fire(el.querySelector('[title="Card actions"]')!, mouse("click"));
    const menu = el.querySelector('[role="menu"]')!;
    expect(menu.textContent).not.toContain("Move to");
    const highest = [...menu.querySelectorAll("button")].find((b) => b.textContent?.includes("Highest"))!;
    fire(highest, mouse("click"));
    await written();
    expect(disk()).toBe(board.replace("Call", "🔺 Call"));
    const card = el.querySelector<HTMLElement>("[data-card]")!;
    expect(card.querySelector('[aria-label="Priority: Highest"]')?.textContent).toBe("!");
    expect(card.querySelector("[data-card-label]")!.textContent).toBe("Call the bank");
    expect(card.style.borderLeftColor).not.toBe("transparent");
  });

  it("adds a card in its editor: left empty it goes again, typed it stays on one line", async () => {
    const { el, disk, written } = open(NEW_BOARD_TEMPLATE);
    const addCard = () => fire(buttonByText(el.querySelector('[data-column="Done"]')!, "+ Add card"), mouse("click"));
    addCard();
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE + "- [ ] \n");
    fire(el.querySelector('[data-column="Done"] textarea[aria-label="Card text"]')!, key("Enter"));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE);
    addCard();
    await written();
    const editor = el.querySelector<HTMLTextAreaElement>('[data-column="Done"] textarea[aria-label="Card text"]')!;
    typeText(editor, "Buy milk\nand bread");
    fire(editor, key("Enter"));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE + "- [ ] Buy milk and bread\n");
  });

  it("writes nothing when a card's editor or details close unchanged", async () => {
    const board = "---\nkanban-plugin: basic\n---\n\n## Only\n\n* [ ] Plan the trip  \n";
    const { el, v, disk, written } = open(board);
    const update = vi.spyOn(v.notes, "update");
    const card = () => el.querySelector("[data-card]")!;
    fire(card().querySelector("[data-card-label]")!, mouse("click"));
    fire(el.querySelector('textarea[aria-label="Card text"]')!, key("Enter"));
    await written();
    fire(card().querySelector('[title="Expand card"]')!, mouse("click"));
    fire(buttonByText(el, "Save"), mouse("click"));
    await written();
    expect(update).not.toHaveBeenCalled();
    expect(disk()).toBe(board);
  });

  it("opens one card's details at a time and saves them with Ctrl+Enter", async () => {
    const { el, disk, written } = open(NEW_BOARD_TEMPLATE);
    const expand = (text: string) => fire(cardNamed(el, text).querySelector('[title="Expand card"]')!, mouse("click"));
    expand("Write first card");
    expand("Add another one");
    expect(el.querySelectorAll('[title="Collapse card"]')).toHaveLength(1);
    expect(cardNamed(el, "Write first card").className).toMatch(/opacity-60/);
    const field = cardNamed(el, "Add another one").querySelector<HTMLTextAreaElement>('textarea[placeholder="Card details…"]')!;
    typeText(field, "  Another, with details  ");
    fire(field, key("Enter", { ctrlKey: true }));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE.replace("Add another one", "Another, with details"));
    expect(el.querySelectorAll('[title="Collapse card"]')).toHaveLength(0);
    expand("Write first card");
    fire(window, key("Escape"));
    expect(el.querySelectorAll('[title="Collapse card"]')).toHaveLength(0);
  });

  it("adds a column and names it; renames to blanks change nothing", async () => {
    const { el, disk, written } = open(NEW_BOARD_TEMPLATE);
    fire(buttonByText(el, "+ Add column"), mouse("click"));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE + "\n## New column\n");
    const title = el.querySelector<HTMLInputElement>('input[aria-label="Column title"]')!;
    typeText(title, "  Backlog ");
    fire(title, key("Enter"));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE + "\n## Backlog\n");
    fire(el.querySelector('[data-column="Backlog"] [data-column-title]')!, mouse("click"));
    const again = el.querySelector<HTMLInputElement>('input[aria-label="Column title"]')!;
    typeText(again, "   ");
    fire(again, key("Enter"));
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE + "\n## Backlog\n");
  });

  it("colours a column from its menu and clears it with the same swatch", async () => {
    const { el, disk, written } = open(NEW_BOARD_TEMPLATE);
    const pick = (label: string) => {
      fire(el.querySelector('[data-column="To Do"] [title="Column actions"]')!, mouse("click"));
      fire(el.querySelector(`[aria-label="${label}"]`)!, mouse("click"));
    };
    pick("Set color to Peach");
    await written();
    expect(disk()).toContain('tidewright_colors:\n  "To Do": "#fed7aa"\n---');
    expect(el.querySelector<HTMLElement>('[data-column="To Do"] header')!.style.backgroundColor).not.toBe("");
    pick("Set color to Peach");
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE);
  });

  it("asks before deleting a column with cards", async () => {
    const { el, disk, asked, written } = open(NEW_BOARD_TEMPLATE, [false, true]);
    const del = () => {
      fire(el.querySelector('[data-column="To Do"] [title="Column actions"]')!, mouse("click"));
      fire(buttonByText(el, "Delete column"), mouse("click"));
    };
    del();
    await written();
    expect(disk()).toBe(NEW_BOARD_TEMPLATE);
    del();
    await written();
    expect(asked).toEqual(['Delete "To Do" and its 3 card(s)?', 'Delete "To Do" and its 3 card(s)?']);
    expect(el.querySelector('[data-column="To Do"]')).toBeNull();
    expect(disk()).not.toContain("To Do");
  });

  it("shows an empty board with its hint", () => {
    const { el } = open("---\nkanban-plugin: basic\n---\n\nJust text.\n");
    expect(el.textContent).toContain("Empty board.");
    expect(el.textContent).toContain("Add a ## Column heading in source mode to create columns.");
  });

  it("follows a change another view writes through the app", async () => {
    const { el, v, written } = open(NEW_BOARD_TEMPLATE);
    await v.notes.update("/v/b.md", (t) => t.replace("- [ ] Something", "- [x] Something"));
    await written();
    expect(cardNamed(el, "Something you're working on").querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(true);
  });
});

describe("the board's fields and an input method", () => {
  type Board = ReturnType<typeof open>;
  const cardEditor = (b: Board) => {
    fire(cardNamed(b.el, "Write first card").querySelector("[data-card-label]")!, mouse("click"));
    const editor = b.el.querySelector<HTMLTextAreaElement>('textarea[aria-label="Card text"]')!;
    typeText(editor, "にほんご");
    return editor;
  };
  const columnTitle = (b: Board) => {
    fire(b.el.querySelector('[data-column="Done"] [data-column-title]')!, mouse("click"));
    const title = b.el.querySelector<HTMLInputElement>('input[aria-label="Column title"]')!;
    typeText(title, "完了");
    return title;
  };
  const details = (b: Board) => {
    fire(cardNamed(b.el, "Write first card").querySelector('[title="Expand card"]')!, mouse("click"));
    const field = cardNamed(b.el, "Write first card").querySelector<HTMLTextAreaElement>('textarea[placeholder="Card details…"]')!;
    typeText(field, "にほんご");
    return field;
  };
  const editorOpen = (b: Board) => b.el.querySelector('textarea[aria-label="Card text"]') !== null;
  const titleOpen = (b: Board) => b.el.querySelector('input[aria-label="Column title"]') !== null;
  const detailsOpen = (b: Board) => b.el.querySelector('[title="Collapse card"]') !== null;

  const places: [string, (b: Board) => HTMLElement, string, KeyboardEventInit, (b: Board) => boolean, string][] = [
    ["Enter in a card's editor", cardEditor, "Enter", {}, editorOpen, NEW_BOARD_TEMPLATE.replace("Write first card", "にほんご")],
    ["Escape in a card's editor", cardEditor, "Escape", {}, editorOpen, NEW_BOARD_TEMPLATE],
    ["Enter in a column's name", columnTitle, "Enter", {}, titleOpen, NEW_BOARD_TEMPLATE.replace("## Done", "## 完了")],
    ["Escape in a column's name", columnTitle, "Escape", {}, titleOpen, NEW_BOARD_TEMPLATE],
    ["Ctrl+Enter in a card's details", details, "Enter", { ctrlKey: true }, detailsOpen, NEW_BOARD_TEMPLATE.replace("Write first card", "にほんご")],
    ["Escape in a card's details", details, "Escape", {}, detailsOpen, NEW_BOARD_TEMPLATE],
  ];
  const composing: KeyboardEventInit[] = [{ isComposing: true }, { keyCode: 229 }];

  it.each(places.flatMap(([name, ...rest]) => composing.map((init) => [name, init, ...rest] as const)))(
    "%s during a composition (%j) neither commits nor closes; once it ends the key works",
    async (_, init, setup, k, mods, isOpen, after) => {
      const b = open(NEW_BOARD_TEMPLATE);
      const field = setup(b);
      const ev = key(k, { ...mods, ...init });
      fire(field, ev);
      await b.written();
      expect(ev.defaultPrevented).toBe(false);
      expect(isOpen(b)).toBe(true);
      expect(b.disk()).toBe(NEW_BOARD_TEMPLATE);

      fire(field, key(k, mods));
      await b.written();
      expect(isOpen(b)).toBe(false);
      expect(b.disk()).toBe(after);
    },
  );
});
