import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { PlatformProvider } from "../platform/context";
import { flushPendingEdits } from "../shell/pendingEdits";
import { VaultIndexProvider } from "../shell/vaultContext";
import type { VaultIndex } from "../vault";
import { memoryIndex } from "../vault/testing/fakeIndex";
import { NoteEditor, type NoteEditorProps } from "./NoteEditor";
import { act, render as renderBare } from "./testing/render";
import { caretAfter, typeText } from "./testing/typing";

const editorIn = (root: Element) => (root.querySelector(".ProseMirror") as unknown as { editor: Editor }).editor;

const openUrl = vi.fn(async (_url: string) => {});
let files: Map<string, string>;
let index: VaultIndex;

beforeEach(async () => {
  openUrl.mockClear();
  files = new Map([
    ["/v/a.md", "# A\n\nAlpha links [[b]]\n"],
    ["/v/b.md", "# B\n\nBeta\n"],
  ]);
  index = memoryIndex("/v", files);
  await index.load();
});

/** The editor inside the app's providers: the vault index and a browser that records links. */
const withProviders = (ui: ReactElement) => (
  <PlatformProvider clients={{ opener: { openUrl } }}>
    <VaultIndexProvider index={index}>{ui}</VaultIndexProvider>
  </PlatformProvider>
);

async function render(ui: ReactElement) {
  const r = await renderBare(withProviders(ui));
  return { ...r, rerender: (next: ReactElement) => r.rerender(withProviders(next)) };
}

function props(over: Partial<NoteEditorProps> = {}): NoteEditorProps {
  return {
    path: "/v/a.md",
    vaultPath: "/v",
    initialMarkdown: "Alpha\n",
    onMarkdownChange: vi.fn(),
    onOpenWikilink: vi.fn(),
    ...over,
  };
}

describe("NoteEditor", () => {
  it("hands a pending edit to the root when the root asks, under the note's own path", async () => {
    const p = props();
    const r = await render(<NoteEditor {...p} />);
    const editor = editorIn(r.container);
    caretAfter(editor, "Alpha");
    typeText(editor, "!");
    expect(p.onMarkdownChange).not.toHaveBeenCalled();
    await act(async () => flushPendingEdits());
    expect(p.onMarkdownChange).toHaveBeenCalledWith("Alpha!\n", "/v/a.md");
    await r.unmount();
  });

  it("a note switch that arrives with an edit pending saves it to the note it belongs to", async () => {
    const p = props();
    const r = await render(<NoteEditor {...p} />);
    const first = editorIn(r.container);
    caretAfter(first, "Alpha");
    typeText(first, "!");
    await r.rerender(<NoteEditor {...p} path="/v/b.md" initialMarkdown={"Beta\n"} />);
    expect(p.onMarkdownChange).toHaveBeenCalledWith("Alpha!\n", "/v/a.md");
    expect(editorIn(r.container).getText()).toBe("Beta");
    expect(first.isDestroyed).toBe(true);
    await r.unmount();
    expect(p.onMarkdownChange).toHaveBeenCalledTimes(1);
  });

  it("leaving the screen with an edit pending saves it", async () => {
    const p = props();
    const r = await render(<NoteEditor {...p} />);
    const editor = editorIn(r.container);
    caretAfter(editor, "Alpha");
    typeText(editor, "?");
    await r.unmount();
    expect(p.onMarkdownChange).toHaveBeenCalledWith("Alpha?\n", "/v/a.md");
  });

  it("opens wikilinks through the root and web links through the system browser", async () => {
    const p = props({ initialMarkdown: "See [[notes/plan|Plan]] and [web](https://example.com)\n" });
    const r = await render(<NoteEditor {...p} />);
    const editor = editorIn(r.container);
    const span = r.container.querySelector(".wikilink")!;
    const click = new MouseEvent("click", { button: 0 });
    Object.defineProperty(click, "target", { value: span });
    editor.view.someProp("handleClick", (f) => f(editor.view, 5, click));
    expect(p.onOpenWikilink).toHaveBeenCalledWith("notes/plan");
    r.container.querySelector("a")!.dispatchEvent(new MouseEvent("click", { button: 0, bubbles: true, cancelable: true }));
    expect(openUrl).toHaveBeenCalledWith("https://example.com");
    await r.unmount();
  });

  it("lists backlinks under the text", async () => {
    const p = props({ path: "/v/b.md", initialMarkdown: "# B\n\nBeta\n" });
    const r = await render(<NoteEditor {...p} />);
    await vi.waitFor(() => expect(r.container.textContent).toContain("Linked from 1 note"));
    await r.unmount();
  });

  it("the autocomplete offers the vault index's notes, including one the app just wrote", async () => {
    const p = props({ initialMarkdown: "\n" });
    const r = await render(<NoteEditor {...p} />);
    const editor = editorIn(r.container);
    await act(async () => typeText(editor, "[["));
    await vi.waitFor(() => expect(r.container.querySelector('[data-testid="wikilink-popup"]')).not.toBeNull());
    await act(async () => typeText(editor, "b"));
    await vi.waitFor(() => expect(r.container.querySelector('[role="option"]')?.textContent).toBe("Bb"));

    await act(async () => typeText(editor, "r"));
    await vi.waitFor(() =>
      expect(r.container.querySelector('[data-testid="wikilink-popup"]')!.textContent).toBe("No matching notes"),
    );
    files.set("/v/bravo.md", "# Bravo\n");
    act(() => index.noteWritten("/v/bravo.md", "# Bravo\n"));
    await act(async () => typeText(editor, "a"));
    await vi.waitFor(() => expect(r.container.querySelector('[role="option"]')?.textContent).toBe("Bravobravo"));
    await r.unmount();
  });
});
