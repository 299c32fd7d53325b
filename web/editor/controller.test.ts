import { describe, expect, it, vi } from "vitest";
import type { NoteEditorController } from "./controller";
import { controllerPerTest, type TestHost } from "./testing/controllerPerTest";
import { caretAfter, pressKey, typeText } from "./testing/typing";

const FM = "---\ntitle: Plan   # keep\ntags: [a]\n---\n\n\n";

let controller: NoteEditorController;
let host: TestHost;
controllerPerTest((c, h) => ((controller = c), (host = h)));

const editor = () => controller.editor!;

describe("the program's nodes", () => {
  it("parse the reader's markers and render the writer's", () => {
    controller.open(
      "/v/a.md",
      '<div class="callout" data-callout="" data-callout-title="T"><p>x</p></div>' +
        '<div class="callout" data-callout="tip"><p>y</p></div>' +
        '<p><span class="wikilink" data-wikilink="notes/plan">ignored label</span> <span data-wikilink="b" data-alias="Bee">b</span></p>',
    );
    expect(editor().getHTML()).toBe(
      '<div class="callout" data-callout="info" data-callout-title="T"><p>x</p></div>' +
        '<div class="callout" data-callout="tip"><p>y</p></div>' +
        '<p><span class="wikilink" data-wikilink="notes/plan">plan</span> <span class="wikilink" data-wikilink="b" data-alias="Bee">Bee</span></p>',
    );
    // On screen an untitled callout carries its type for the heading the style sheet draws.
    const shown = host.element.querySelectorAll(".callout");
    expect(shown[1].getAttribute("data-callout-type")).toBe("tip");
    expect(shown[1].hasAttribute("data-callout-title")).toBe(false);
  });

  it("shows a long comment cut at 120 characters and writes it back whole", () => {
    const inner = ` ${"x".repeat(199)}`;
    controller.open("/v/a.md", `before\n\n<!--${inner}-->\n\nafter\n`);
    const shown = host.element.querySelector(".twr-comment")!;
    expect(shown.textContent).toBe(`<!-- ${"x".repeat(119)}… -->`);
    caretAfter(editor(), "after");
    typeText(editor(), "!");
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenCalledWith(`before\n\n<!--${inner}-->\n\nafter!\n`, "/v/a.md");
  });

  it("turns a typed link into one node when the second bracket is typed", () => {
    controller.open("/v/a.md", "See\n");
    caretAfter(editor(), "See");
    typeText(editor(), " [[notes/plan|The Plan]");
    expect(host.element.querySelector(".wikilink")).toBeNull();
    typeText(editor(), "]");
    const links = host.element.querySelectorAll(".wikilink");
    expect(links).toHaveLength(1);
    expect(links[0].textContent).toBe("The Plan");
    expect(editor().getText()).toBe("See The Plan");
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenLastCalledWith("See [[notes/plan|The Plan]]\n", "/v/a.md");
  });

  it("keeps a callout's title, which cannot be edited, through saves", () => {
    controller.open("/v/a.md", "> [!warning] Mind the gap\n> inside\n");
    caretAfter(editor(), "inside");
    typeText(editor(), " more");
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenLastCalledWith("> [!warning] Mind the gap\n> inside more\n", "/v/a.md");
  });
});

describe("saving", () => {
  it("writes once, 500 ms after the last keystroke, with the front matter byte for byte", () => {
    controller.open("/v/a.md", `${FM}Hello\n`);
    caretAfter(editor(), "Hello");
    typeText(editor(), "!");
    vi.advanceTimersByTime(499);
    expect(host.save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(host.save).toHaveBeenCalledTimes(1);
    expect(host.save).toHaveBeenCalledWith(`${FM}Hello!\n`, "/v/a.md");
  });

  it("two bursts 300 ms apart make one write, 500 ms after the last", () => {
    controller.open("/v/a.md", "Hello\n");
    caretAfter(editor(), "Hello");
    typeText(editor(), "a");
    vi.advanceTimersByTime(300);
    typeText(editor(), "b");
    vi.advanceTimersByTime(499);
    expect(host.save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(host.save.mock.calls).toEqual([["Helloab\n", "/v/a.md"]]);
  });

  it("typing and undoing back to the loaded text writes nothing", () => {
    controller.open("/v/a.md", "Hello\n");
    caretAfter(editor(), "Hello");
    typeText(editor(), "abc");
    editor().commands.undo();
    expect(editor().getText()).toBe("Hello");
    vi.advanceTimersByTime(2000);
    expect(host.save).not.toHaveBeenCalled();
  });

  it.each([
    ["a note in saved form", "Hello\n"],
    ["a note ending in a table, which the editor pads with a paragraph", "| a |\n| --- |\n| b |\n"],
    ["a note in another Markdown dialect", "* one\n* two\n\nSetext\n======\n"],
  ])("opening and clicking into %s writes nothing", (_name, text) => {
    controller.open("/v/a.md", text);
    editor().commands.setTextSelection(editor().state.doc.content.size - 1);
    editor().commands.setTextSelection(1);
    vi.advanceTimersByTime(2000);
    controller.open("/v/b.md", "Other\n");
    vi.advanceTimersByTime(2000);
    expect(host.save).not.toHaveBeenCalled();
  });

  it("a pending edit goes to its own note before another note is shown", () => {
    controller.open("/v/a.md", "Alpha\n");
    caretAfter(editor(), "Alpha");
    typeText(editor(), "!");
    controller.open("/v/b.md", "Beta\n");
    expect(host.save.mock.calls).toEqual([["Alpha!\n", "/v/a.md"]]);
    expect(editor().getText()).toBe("Beta");
    vi.advanceTimersByTime(2000);
    expect(host.save).toHaveBeenCalledTimes(1);
  });

  it("ignores the echo of its own save and takes a text from elsewhere without saving", () => {
    controller.open("/v/a.md", "Alpha\n");
    caretAfter(editor(), "Alpha");
    typeText(editor(), "!");
    vi.advanceTimersByTime(500);
    const [saved] = host.save.mock.calls[0];
    controller.receive(saved);
    expect(editor().getText()).toBe("Alpha!");

    controller.receive("Pulled text\n");
    expect(editor().getText()).toBe("Pulled text");
    vi.advanceTimersByTime(2000);
    expect(host.save).toHaveBeenCalledTimes(1);

    // The replaced content is no undo step: undo cannot bring the old text back.
    editor().commands.undo();
    expect(editor().getText()).toBe("Pulled text");
  });

  it("a text from elsewhere that arrives while an edit waits does not drop the edit", () => {
    controller.open("/v/a.md", "---\ntags: [a]\n---\nBody\n");
    caretAfter(editor(), "Body");
    typeText(editor(), " edited");
    // The tags editor rewrote the front matter from the text last saved.
    controller.receive("---\ntags: [a, b]\n---\nBody\n");
    expect(host.save.mock.calls).toEqual([["---\ntags: [a, b]\n---\nBody edited\n", "/v/a.md"]]);
    expect(editor().getText()).toBe("Body edited");
    vi.advanceTimersByTime(2000);
    expect(host.save).toHaveBeenCalledTimes(1);
  });

  it("a front-matter change alone keeps the caret where it is", () => {
    controller.open("/v/a.md", "---\ntags: [a]\n---\nBody text\n");
    caretAfter(editor(), "Body");
    const before = editor().state.selection.from;
    controller.receive("---\ntags: []\n---\nBody text\n");
    expect(editor().state.selection.from).toBe(before);
    typeText(editor(), "!");
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenLastCalledWith("---\ntags: []\n---\nBody! text\n", "/v/a.md");
  });

  it("a tag taken off again is not written back by the next edit", () => {
    controller.open("/v/a.md", "---\ntags: [a]\n---\nBody\n");
    caretAfter(editor(), "Body");
    typeText(editor(), "!");
    vi.advanceTimersByTime(500);
    const [saved] = host.save.mock.calls[0];
    expect(saved).toBe("---\ntags: [a]\n---\nBody!\n");
    // The tags editor adds "b", then takes it off: the text is the one saved before.
    controller.receive("---\ntags: [a, b]\n---\nBody!\n");
    controller.receive(saved);
    typeText(editor(), "?");
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenLastCalledWith("---\ntags: [a]\n---\nBody!?\n", "/v/a.md");
  });

  it("leaving the screen writes a pending edit instead of dropping it", () => {
    controller.open("/v/a.md", "Alpha\n");
    caretAfter(editor(), "Alpha");
    typeText(editor(), "!");
    controller.destroy();
    expect(host.save.mock.calls).toEqual([["Alpha!\n", "/v/a.md"]]);
  });

  it("toggling a task's box is an edit", () => {
    controller.open("/v/a.md", "- [ ] one\n");
    const box = host.element.querySelector<HTMLInputElement>('li[data-type="taskItem"] input[type="checkbox"]')!;
    box.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    vi.advanceTimersByTime(500);
    expect(host.save).toHaveBeenLastCalledWith("- [x] one\n", "/v/a.md");
  });
});

describe("clicks", () => {
  it("a wikilink opens its target, not its label", () => {
    controller.open("/v/a.md", "See [[notes/plan|The Plan]]\n");
    const span = host.element.querySelector(".wikilink")!;
    const view = editor().view;
    const handled = view.someProp("handleClick", (f) => f(view, 5, new MouseEvent("click", { button: 0 }) as never));
    expect(handled).toBeFalsy();
    const event = new MouseEvent("click", { button: 0 });
    Object.defineProperty(event, "target", { value: span });
    expect(view.someProp("handleClick", (f) => f(view, 5, event))).toBe(true);
    expect(host.openWikilink).toHaveBeenCalledWith("notes/plan");
  });

  it("a link opens in the system browser once and the page never follows it", () => {
    controller.open("/v/a.md", "Go [there](https://example.com/x)\n");
    const a = host.element.querySelector("a")!;
    const primary = new MouseEvent("click", { button: 0, bubbles: true, cancelable: true });
    a.dispatchEvent(primary);
    expect(primary.defaultPrevented).toBe(true);
    expect(host.openLink.mock.calls).toEqual([["https://example.com/x"]]);

    const middle = new MouseEvent("click", { button: 1, bubbles: true, cancelable: true });
    a.dispatchEvent(middle);
    expect(middle.defaultPrevented).toBe(true);
    expect(host.openLink).toHaveBeenCalledTimes(1);
  });
});

describe("note HTML in the page", () => {
  it("markup from a note never runs and never reaches the live document", () => {
    (window as unknown as { __ran?: boolean }).__ran = false;
    controller.open(
      "/v/a.md",
      'Text <b onmouseover="window.__ran=true">bold</b> and [x](javascript:window.__ran=true) and <img src="x" onerror="window.__ran=true"> end\n',
    );
    const html = host.element.innerHTML;
    expect(html).not.toMatch(/onerror|onmouseover|javascript:|<img/i);
    host.element.querySelector("strong")?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect((window as unknown as { __ran?: boolean }).__ran).toBe(false);
  });
});

describe("placeholder", () => {
  it("shows on an empty document and again once the text is deleted", () => {
    controller.open("/v/a.md", "");
    const first = () => host.element.querySelector(".ProseMirror > p")!;
    expect(first().classList.contains("is-editor-empty")).toBe(true);
    expect(first().getAttribute("data-placeholder")).toBe("Start writing…");
    typeText(editor(), "abc");
    expect(first().classList.contains("is-editor-empty")).toBe(false);
    editor().commands.selectAll();
    pressKey(editor(), "Backspace");
    expect(editor().getText()).toBe("");
    expect(first().classList.contains("is-editor-empty")).toBe(true);
  });
});
