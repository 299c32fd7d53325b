import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);
vi.mock("../platform/store", async () => (await import("./testing/fakeNative")).storeModule);
vi.mock("../platform/credentials", async () => (await import("./testing/fakeNative")).credentialsModule);
vi.mock("../ui/UpdateNotifier", () => ({ UpdateNotifier: () => null }));

// The editor as the root sees it: it holds an edit for the note it shows until the save delay
// ends or the root asks for it, and then hands it over with that note's path.
const editorState = vi.hoisted(() => ({
  onChange: null as null | ((text: string, path: string) => void),
  pending: null as null | { text: string; path: string },
  path: null as string | null,
  tagsChange: null as null | ((tags: string[]) => void),
  /** Set: the next reading of a note for the editor waits until `releaseReading` is called. */
  holdReading: false,
  releaseReading: null as null | (() => void),
}));

// Reading a note for the editor runs off the page's thread and takes a while on a long note.
vi.mock("../vault/reader", async (original) => {
  const real = await original<typeof import("../vault/reader")>();
  return {
    ...real,
    readNoteForEditor: (text: string, options?: { budgetMs?: number }) => {
      if (!editorState.holdReading) return real.readNoteForEditor(text, options);
      editorState.holdReading = false;
      return new Promise((resolve) => {
        editorState.releaseReading = () => resolve(real.readNoteForEditorSync(text));
      });
    },
  };
});

vi.mock("../editor/NoteEditor", async () => {
  const { useEffect } = await import("react");
  const { registerPendingEdit } = await import("./pendingEdits");
  return {
    NoteEditor: (props: { path: string; initialMarkdown: string; onMarkdownChange: (t: string, p: string) => void }) => {
      editorState.onChange = props.onMarkdownChange;
      editorState.path = props.path;
      useEffect(
        () =>
          registerPendingEdit(() => {
            const p = editorState.pending;
            editorState.pending = null;
            if (p) editorState.onChange?.(p.text, p.path);
          }),
        [],
      );
      return <pre data-testid="editor">{props.initialMarkdown}</pre>;
    },
  };
});
vi.mock("../editor/TagsEditor", () => ({
  TagsEditor: (props: { tags: string[]; onChange: (t: string[]) => void }) => {
    editorState.tagsChange = props.onChange;
    return <div data-testid="tags">{props.tags.join(",")}</div>;
  },
}));
vi.mock("../editor/SourceModeEditor", () => ({
  SourceModeEditor: (props: { content: string }) => <pre data-testid="source">{props.content}</pre>,
}));
vi.mock("../editor/CopyNoteButton", () => ({ CopyNoteButton: () => null }));

import { PlatformProvider, type PlatformClients } from "../platform/context";
import { fsModule, memoryFs } from "../vault/testing/memoryFs";
import { fakeCredentials, fakeStore } from "./testing/fakeNative";
import { App } from "./App";

// The platform as the page sees it: the memory file system, a folder picker that is cancelled,
// and a window whose focus the test gives.
const focus = { listeners: new Set<() => void>() };
const platform: Partial<PlatformClients> = {
  fs: fsModule,
  dialog: { open: async () => null },
  lifecycle: {
    onBeforeClose: () => () => {},
    onWindowFocus: async (cb) => {
      focus.listeners.add(cb);
      return () => focus.listeners.delete(cb);
    },
  },
};

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const V = "/home/ann/Vault";
const A = `${V}/a/alpha.md`;
const B = `${V}/beta.md`;

let root: Root | null = null;
let container: HTMLElement;
let alerts: string[];
let errors: unknown[][];

async function flush(ms = 0) {
  await act(async () => {
    await new Promise((r) => setTimeout(r, ms));
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function waitFor<T>(fn: () => T | null | undefined | false, what = "condition"): Promise<T> {
  for (let i = 0; i < 100; i++) {
    const v = fn();
    if (v) return v;
    await flush(5);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function start(session: Record<string, unknown> | null, settings?: Record<string, unknown>) {
  fakeStore.reset({ ...(session ? { session } : {}), ...(settings ? { settings } : {}) });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  act(() =>
    root!.render(
      <PlatformProvider clients={platform}>
        <App />
      </PlatformProvider>,
    ),
  );
  await waitFor(() => !container.textContent?.includes("Loading…"), "start-up");
}

const editorText = () => container.querySelector('[data-testid="editor"]')?.textContent ?? null;
const saveStatus = () => container.querySelector('[data-testid="save-status"]')?.textContent ?? null;
const row = (label: string) =>
  [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) ?? null;
const byTitle = (title: string) =>
  [...container.querySelectorAll<HTMLElement>("[title]")].find((e) => e.getAttribute("title") === title) ?? null;

function click(el: Element | null) {
  if (!el) throw new Error("nothing to click");
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

function rightClick(el: Element | null) {
  if (!el) throw new Error("nothing to right-click");
  act(() => void el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
}

function menuItem(label: string) {
  return [...document.querySelectorAll('[role="menu"] button')].find((b) => b.textContent === label) ?? null;
}

async function answerPrompt(text: string) {
  const input = await waitFor(() => document.querySelector<HTMLInputElement>(".fixed input"), "prompt");
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
}

/** An edit the editor still holds, for the note it shows. */
function typeInEditor(text: string) {
  editorState.pending = { text, path: editorState.path! };
}

beforeEach(() => {
  memoryFs.reset();
  memoryFs.addFile(A, "# Alpha\n");
  memoryFs.addFile(B, "# Beta\n");
  fakeCredentials.reset();
  editorState.pending = null;
  alerts = [];
  errors = [];
  vi.spyOn(window, "alert").mockImplementation((t) => void alerts.push(String(t)));
  vi.spyOn(console, "error").mockImplementation((...args) => void errors.push(args));
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  document.documentElement.classList.remove("dark");
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("restores the vault, the note, its folders, the sidebar and the theme, also without a credential store", async () => {
    fakeCredentials.failing = true;
    await start(
      { vault: V, activeNote: A, sidebarWidth: 250, sidebarCollapsed: false },
      { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" },
    );
    // The editor's code loads once the vault is open.
    expect(await waitFor(editorText, "the restored note")).toBe("# Alpha\n");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(container.querySelector<HTMLElement>('[data-testid="sidebar"]')!.style.width).toBe("250px");
    expect(row("alpha")).not.toBeNull(); // folder "a" is open
    // The key could not move, so it stays in the record.
    expect(fakeStore.values.settings).toEqual({ themePreference: "dark", anthropicApiKey: "sk-ant-legacy" });
  });

  it("ignores a sidebar width out of range", async () => {
    await start({ vault: V, activeNote: null, sidebarWidth: 600, sidebarCollapsed: "yes" });
    const sidebar = container.querySelector<HTMLElement>('[data-testid="sidebar"]')!;
    expect(sidebar.style.width).toBe("320px");
  });

  it("opens the vault without the note when the stored note is gone, and stores that", async () => {
    await start({ vault: V, activeNote: `${V}/gone.md`, sidebarWidth: 320, sidebarCollapsed: false });
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toMatch(new RegExp(`^Could not open "${V}/gone.md":\\n\\nError: No such file`));
    expect(container.textContent).toContain("Pick a note on the left, or right-click to create one.");
    await flush(350);
    expect(fakeStore.saved?.session).toEqual({ vault: V, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false });
  });

  it("does not open a stored note that lies outside the stored vault", async () => {
    memoryFs.addFile("/home/ann/Work/plan.md", "# Plan\n");
    await start({ vault: V, activeNote: "/home/ann/Work/plan.md", sidebarWidth: 320, sidebarCollapsed: false });
    expect(editorText()).toBeNull();
    await flush(350);
    expect(fakeStore.saved?.session).toEqual({ vault: V, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false });
  });

  it("shows the welcome screen when the stored vault is gone", async () => {
    await start({ vault: `${V}-deleted`, activeNote: null });
    expect(container.textContent).toContain("Choose Vudid folder");
    expect(errors.some((e) => e[0] === "Failed to restore session")).toBe(true);
  });
});

describe("saving", () => {
  it("writes a pending edit to its own note before another note opens", async () => {
    await start({ vault: V, activeNote: A });
    typeInEditor("# Alpha\n\nedited\n");
    click(row("beta"));
    await waitFor(() => editorText() === "# Beta\n", "beta");
    expect(memoryFs.text(A)).toBe("# Alpha\n\nedited\n");
    expect(memoryFs.text(B)).toBe("# Beta\n");

    typeInEditor("# Beta\n\nedited too\n");
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "[", metaKey: true })));
    await waitFor(() => editorText() === "# Alpha\n\nedited\n", "back to alpha");
    expect(memoryFs.text(B)).toBe("# Beta\n\nedited too\n");
  });

  it("writes a late save to the note it was made for, not to the note now open", async () => {
    await start({ vault: V, activeNote: A });
    click(row("beta"));
    await waitFor(() => editorText() === "# Beta\n");
    act(() => editorState.onChange!("late alpha", A));
    await waitFor(() => memoryFs.text(A) === "late alpha", "the late save");
    expect(memoryFs.text(B)).toBe("# Beta\n");
    expect(editorText()).toBe("# Beta\n");
  });

  it.each([
    ["the older write fails and the newer succeeds", "Saved", [false, true], "second"],
    ["the older write succeeds and the newer fails", "Save failed", [true, false], "first"],
  ])("when %s the status is %s", async (_, status, outcomes, onDisk) => {
    await start({ vault: V, activeNote: A });
    const realWrite = memoryFs.writeTextFile.bind(memoryFs);
    const results = [...outcomes];
    vi.spyOn(memoryFs, "writeTextFile").mockImplementation(async (path, text, options) => {
      await new Promise((r) => setTimeout(r, 20));
      if (!results.shift()) throw new Error("disk full");
      return realWrite(path, text, options);
    });
    act(() => editorState.onChange!("first", A));
    act(() => editorState.onChange!("bogus middle", A));
    act(() => editorState.onChange!("second", A));
    expect(saveStatus()).toBe("Saving…");
    await waitFor(() => saveStatus() !== "Saving…", "status");
    expect(saveStatus()).toBe(status);
    expect(memoryFs.text(A)).toBe(onDisk);
  });

  it("lays a tags change over a pending edit instead of dropping it", async () => {
    await start({ vault: V, activeNote: A });
    typeInEditor("# Alpha\n\npending body\n");
    act(() => editorState.tagsChange!(["idea"]));
    await waitFor(() => memoryFs.text(A)?.includes("idea"));
    expect(memoryFs.text(A)).toBe("---\ntags: [idea]\n---\n# Alpha\n\npending body\n");
    expect(container.querySelector('[data-testid="tags"]')!.textContent).toBe("idea");
  });

  it("a tags change made while an outside change is taken in never lands over the outside text", async () => {
    await start({ vault: V, activeNote: A });
    const outside = "# Alpha\n\nA line another program wrote.\n";
    memoryFs.addFile(A, outside);
    // The window regains focus: the new text is read, and is still being read for the editor
    // when the user commits a tag over the text shown.
    editorState.holdReading = true;
    act(() => focus.listeners.forEach((l) => l()));
    await waitFor(() => editorState.releaseReading, "the outside text being read");
    act(() => editorState.tagsChange!(["idea"]));
    await waitFor(() => memoryFs.paths().some((p) => p.includes("(conflict from")), "the tags kept in a copy");
    act(() => editorState.releaseReading!());
    editorState.releaseReading = null;
    await waitFor(() => editorText()?.includes("another program"), "the outside text shown");
    expect(memoryFs.text(A)).toBe(outside);
  });
});

describe("views and the disk", () => {
  it("reads the note again when the editor comes back after another view", async () => {
    await start({ vault: V, activeNote: A });
    click(byTitle("Tasks"));
    await waitFor(() => !editorText());
    memoryFs.addFile(A, "# Alpha\n\n- [x] ticked elsewhere\n");
    click(byTitle("Editor"));
    await waitFor(() => editorText() === "# Alpha\n\n- [x] ticked elsewhere\n", "fresh text");
  });

  it("writes the pending edit before the view changes", async () => {
    await start({ vault: V, activeNote: A });
    typeInEditor("typed just before");
    click(byTitle("Timeline"));
    await waitFor(() => memoryFs.text(A) === "typed just before", "the write");
  });
});

describe("file operations on the open note", () => {
  it("keeps the note open under a renamed folder and saves there", async () => {
    await start({ vault: V, activeNote: A });
    rightClick(row("a"));
    click(menuItem("Rename"));
    await answerPrompt("b");
    await waitFor(() => memoryFs.has(`${V}/b/alpha.md`), "rename");
    act(() => editorState.onChange!("after rename", editorState.path!));
    await waitFor(() => memoryFs.text(`${V}/b/alpha.md`) === "after rename", "the save");
    expect(editorState.path).toBe(`${V}/b/alpha.md`);
    expect(memoryFs.text(`${V}/b/alpha.md`)).toBe("after rename");
    expect(memoryFs.has(`${V}/a`)).toBe(false);
    await waitFor(
      () => (fakeStore.saved?.session as { activeNote?: string } | undefined)?.activeNote === `${V}/b/alpha.md`,
      "the session to follow the rename",
    );
  });

  it("empties the pane when the open note is deleted and never writes it back", async () => {
    await start({ vault: V, activeNote: B });
    typeInEditor("unsaved words");
    rightClick(row("beta"));
    click(menuItem("Delete"));
    const ok = await waitFor(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Delete"));
    click(ok);
    await waitFor(() => container.textContent?.includes("Pick a note on the left"), "empty pane");
    expect(memoryFs.has(B)).toBe(false);
    act(() => editorState.onChange!("late", B));
    await flush();
    expect(memoryFs.has(B)).toBe(false);
    await waitFor(
      () => (fakeStore.saved?.session as { activeNote?: string | null } | undefined)?.activeNote === null,
      "the session to forget the note",
    );
  });

  it("shows the 'already exists' alert for a new note with a taken name", async () => {
    await start({ vault: V, activeNote: null });
    rightClick(container.querySelector('[data-testid="sidebar"] .overflow-y-auto'));
    click(menuItem("New note"));
    await answerPrompt("beta");
    await waitFor(() => alerts.length > 0, "alert");
    expect(alerts).toEqual([`Error: File already exists: ${B}`]);
  });
});

describe("history", () => {
  it("goes back and forward between notes, and a new navigation clears forward", async () => {
    memoryFs.addFile(`${V}/gamma.md`, "# Gamma\n");
    await start({ vault: V, activeNote: A });
    click(row("beta"));
    await waitFor(() => editorText() === "# Beta\n");
    click(byTitle("Back (Ctrl+[)"));
    await waitFor(() => editorText() === "# Alpha\n", "back");
    expect(byTitle("Forward (Ctrl+])")!.hasAttribute("disabled")).toBe(false);
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "]", ctrlKey: true })));
    await waitFor(() => editorText() === "# Beta\n", "forward");
    click(byTitle("Back (Ctrl+[)"));
    await waitFor(() => editorText() === "# Alpha\n");
    click(row("gamma"));
    await waitFor(() => editorText() === "# Gamma\n");
    expect(byTitle("Forward (Ctrl+])")!.hasAttribute("disabled")).toBe(true);
  });

  it("follows a renamed folder back to the note, and skips a deleted note", async () => {
    memoryFs.addFile(`${V}/gamma.md`, "# Gamma\n");
    await start({ vault: V, activeNote: A });
    click(row("beta"));
    await waitFor(() => editorText() === "# Beta\n");
    click(row("gamma"));
    await waitFor(() => editorText() === "# Gamma\n");

    rightClick(row("a"));
    click(menuItem("Rename"));
    await answerPrompt("b");
    await waitFor(() => memoryFs.has(`${V}/b/alpha.md`), "rename");
    rightClick(row("beta"));
    click(menuItem("Delete"));
    click(await waitFor(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Delete")));
    await waitFor(() => !memoryFs.has(B), "delete");

    click(byTitle("Back (Ctrl+[)"));
    await waitFor(() => editorText() === "# Alpha\n", "back to alpha");
    expect(editorState.path).toBe(`${V}/b/alpha.md`);
    expect(alerts).toEqual([]);
    expect(byTitle("Back (Ctrl+[)")!.hasAttribute("disabled")).toBe(true);
    click(byTitle("Forward (Ctrl+])"));
    await waitFor(() => editorText() === "# Gamma\n", "forward to gamma");
    expect(alerts).toEqual([]);
  });

  it("leaves the notes of the vault it changed from behind", async () => {
    const W = "/home/ann/Work";
    memoryFs.addFile(`${W}/plan.md`, "# Plan\n");
    const picker = platform.dialog;
    platform.dialog = { open: async () => W } as PlatformClients["dialog"];
    try {
      await start({ vault: V, activeNote: A });
      click(row("beta"));
      await waitFor(() => editorText() === "# Beta\n");
      click(byTitle("Change Vudid folder"));
      await waitFor(() => row("plan"), "the other vault");
    } finally {
      platform.dialog = picker;
    }
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "[", ctrlKey: true })));
    await flush();
    expect(editorText()).toBeNull();
    expect(container.textContent).toContain("Pick a note on the left");
  });
});

describe("changes made outside the app", () => {
  const copies = () => memoryFs.paths().filter((p) => p.includes("(conflict from "));
  const notice = () => container.querySelector('[data-testid="note-notice"] span')?.textContent ?? null;
  const regainFocus = () => act(() => focus.listeners.forEach((l) => l()));

  it("shows the new text when the window regains focus and nothing is unsaved", async () => {
    await start({ vault: V, activeNote: A });
    memoryFs.addFile(A, "# Alpha from elsewhere\n");
    regainFocus();
    await waitFor(() => editorText() === "# Alpha from elsewhere\n", "the new text");
    expect(copies()).toEqual([]);
    expect(notice()).toBeNull();
  });

  it.each([
    ["changed", () => memoryFs.addFile(A, "# Theirs\n"), "# Theirs\n", /^"alpha.md" was changed by another program\./],
    ["deleted", () => void memoryFs.remove(A), undefined, /^"alpha.md" was deleted by another program\. Your text was kept in/],
  ])("keeps the pending edit in a conflict copy when the note was %s elsewhere", async (_, change, onDisk, said) => {
    await start({ vault: V, activeNote: A });
    typeInEditor("# Alpha\n\nmine\n");
    const replacedEditor = editorState.onChange!;
    change();
    regainFocus();
    await waitFor(() => notice(), "the notice");
    expect(notice()).toMatch(said);
    expect(memoryFs.text(A)).toBe(onDisk);
    const [copy, ...more] = copies();
    expect(more).toEqual([]);
    expect(copy).toMatch(/^\/home\/ann\/Vault\/a\/alpha \(conflict from [a-z]+-[a-z]+ \d{4}-\d\d-\d\d\)\.md$/);
    expect(memoryFs.text(copy)).toBe("# Alpha\n\nmine\n");
    // The editor shows the note's text now (or the copy, when the note is gone).
    expect(editorText()).toBe(onDisk ?? "# Alpha\n\nmine\n");
    // A late edit of the editor that was replaced never lands on the other program's text.
    act(() => replacedEditor("# Alpha\n\nmine, and more\n", A));
    await waitFor(() => memoryFs.text(copy) === "# Alpha\n\nmine, and more\n", "the late edit in the copy");
    expect(memoryFs.text(A)).toBe(onDisk);
  });
});
