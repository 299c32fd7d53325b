import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import type { CatalogEntry } from "../vault";
import { noteEditorExtensions } from "./extensions";
import { pressKey, typeText } from "./testing/typing";
import { rankCatalog, type WikilinkPopupState } from "./wikilinkSuggestion";

const entry = (slug: string, title: string): CatalogEntry => ({ path: `/v/${slug}.md`, slug, title, tags: [], body: "" });

describe("ranking", () => {
  const catalog = [
    entry("plans/roadmap", "Roadmap"),
    entry("ideas", "A plan for later"),
    entry("archive/old", "Old Notes"),
    entry("Zeta", "zeta"),
  ];

  it.each([
    ["", ["A plan for later", "Old Notes", "Roadmap", "zeta"]],
    ["road", ["Roadmap"]],
    ["rchive", ["Old Notes"]],
    // A slug prefix beats a match inside another title.
    ["plan", ["Roadmap", "A plan for later"]],
    ["  PLAN ", ["Roadmap", "A plan for later"]],
    ["old notes", ["Old Notes"]],
    ["nothing", []],
  ])("query %j", (query, titles) => {
    expect(rankCatalog(catalog, query).map((e) => e.title)).toEqual(titles);
    // The same from the catalogue in title order, as the vault index keeps it.
    const inTitleOrder = [...catalog].sort((a, b) => new Intl.Collator().compare(a.title, b.title));
    expect(rankCatalog(inTitleOrder, query, true).map((e) => e.title)).toEqual(titles);
  });

  it("keeps the first ten", () => {
    const many = Array.from({ length: 25 }, (_, i) => entry(`n${i}`, `Note ${String(i).padStart(2, "0")}`));
    expect(rankCatalog(many, "").map((e) => e.slug)).toEqual(many.slice(0, 10).map((e) => e.slug));
  });
});

describe("the autocomplete in the editor", () => {
  let editor: Editor;
  let states: (WikilinkPopupState | null)[];
  let catalog: CatalogEntry[];
  const state = () => states[states.length - 1] ?? null;
  const titles = () => state()?.items.map((e) => e.title);

  beforeEach(() => {
    states = [];
    catalog = [entry("projects/plan", "Plan"), entry("ideas", "Ideas"), entry("journal/today", "Today")];
    editor = new Editor({
      element: document.createElement("div"),
      extensions: noteEditorExtensions({ getCatalog: () => catalog, onStateChange: (s) => states.push(s) }),
      content: "<p></p>",
    });
  });
  afterEach(() => editor.destroy());

  it("opens on \"[[\" at the start of a paragraph or after a space, not after a letter", async () => {
    typeText(editor, "[[");
    await vi.waitFor(() => expect(titles()).toEqual(["Ideas", "Plan", "Today"]));
    expect(state()!.selectedIndex).toBe(0);

    editor.commands.setContent("<p></p>");
    await vi.waitFor(() => expect(state()).toBeNull());
    typeText(editor, "word [[");
    await vi.waitFor(() => expect(titles()).toHaveLength(3));

    editor.commands.setContent("<p></p>");
    await vi.waitFor(() => expect(state()).toBeNull());
    typeText(editor, "word[[");
    await new Promise((r) => setTimeout(r, 20));
    expect(state()).toBeNull();
  });

  it("filters by the query, blanks included, and moves the highlight round", async () => {
    typeText(editor, "[[to");
    await vi.waitFor(() => expect(titles()).toEqual(["Today"]));
    typeText(editor, "day x");
    await vi.waitFor(() => expect(titles()).toEqual([]));

    editor.commands.setContent("<p></p>");
    typeText(editor, "[[");
    await vi.waitFor(() => expect(titles()).toHaveLength(3));
    expect(pressKey(editor, "ArrowUp")).toBe(true);
    expect(state()!.selectedIndex).toBe(2);
    pressKey(editor, "ArrowDown");
    expect(state()!.selectedIndex).toBe(0);
  });

  it("inserts the highlighted note as a link followed by a space", async () => {
    typeText(editor, "See [[pla");
    await vi.waitFor(() => expect(titles()).toEqual(["Plan"]));
    expect(pressKey(editor, "Enter")).toBe(true);
    await vi.waitFor(() => expect(state()).toBeNull());
    expect(editor.getHTML()).toBe('<p>See <span class="wikilink" data-wikilink="projects/plan">plan</span> </p>');
  });

  it("a pressed row inserts its note", async () => {
    typeText(editor, "[[");
    await vi.waitFor(() => expect(titles()).toHaveLength(3));
    state()!.onSelect(2);
    await vi.waitFor(() => expect(state()).toBeNull());
    expect(editor.getHTML()).toContain('data-wikilink="journal/today"');
  });

  it("Escape dismisses this \"[[\" while typing goes on; a new one opens again", async () => {
    typeText(editor, "[[pl");
    await vi.waitFor(() => expect(titles()).toEqual(["Plan"]));
    expect(pressKey(editor, "Escape")).toBe(true);
    await vi.waitFor(() => expect(state()).toBeNull());
    typeText(editor, "an more");
    await new Promise((r) => setTimeout(r, 20));
    expect(state()).toBeNull();
    typeText(editor, " [[");
    await vi.waitFor(() => expect(titles()).toHaveLength(3));
  });

  it("with nothing to offer, keys go to the editor", async () => {
    catalog = [];
    typeText(editor, "[[x");
    await vi.waitFor(() => expect(state()?.items).toEqual([]));
    expect(pressKey(editor, "Enter")).toBe(true); // the editor's own Enter: a new paragraph
    expect(editor.getHTML()).toBe("<p>[[x</p><p></p>");
  });

  it("typing the closing brackets ends it with a link node", async () => {
    typeText(editor, "[[ideas");
    await vi.waitFor(() => expect(titles()).toEqual(["Ideas"]));
    typeText(editor, "]]");
    await vi.waitFor(() => expect(state()).toBeNull());
    expect(editor.getHTML()).toBe('<p><span class="wikilink" data-wikilink="ideas">ideas</span></p>');
  });
});
