import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryFs } from "../vault/testing/memoryFs";
import type { TreeNode } from "../vault";
import {
  buildContextMenuItems,
  createFileOperations,
  kanbanBoardFileName,
  type FileOperations,
  type FileOperationsContext,
} from "./fileOperations";
import { isKanbanBoard, NEW_BOARD_TEMPLATE } from "../boards/format";
import { NoteStore } from "../vault/noteStore";
import { NoteSession } from "./noteSession";

const V = "/home/ann/Vault";
const dir = (path: string): TreeNode => ({ kind: "dir", name: path.slice(path.lastIndexOf("/") + 1), path, children: [] });
const file = (path: string): TreeNode => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path });

/** The root's side of the operations, recording what they asked for. */
function harness(answers: { prompt?: (string | null)[]; confirm?: boolean[] } = {}, root: Partial<FileOperationsContext> = {}) {
  const log = {
    alerts: [] as string[],
    prompts: [] as [string, string, string][],
    confirms: [] as [string, string, unknown][],
    navigated: [] as string[],
    renamed: [] as [string, string][],
    deleted: [] as string[],
    reloads: 0,
    settled: 0,
  };
  const ctx: FileOperationsContext = {
    vault: () => V,
    showPrompt: async (title, def, ok) => {
      log.prompts.push([title, def, ok]);
      return answers.prompt?.shift() ?? null;
    },
    showConfirm: async (title, message, options) => {
      log.confirms.push([title, message, options]);
      return answers.confirm?.shift() ?? false;
    },
    reloadTree: async () => void log.reloads++,
    navigateToNote: async (p) => void log.navigated.push(p),
    settleWrites: async () => void log.settled++,
    hold: (run) => run(),
    renamed: async (a, b) => void log.renamed.push([a, b]),
    deleted: async (p) => void log.deleted.push(p),
    alert: (t) => void log.alerts.push(t),
    now: () => new Date("2025-03-09T23:30:00-05:00"), // already the 10th in UTC
  };
  return { ops: createFileOperations({ ...ctx, ...root }), log };
}

beforeEach(() => {
  memoryFs.reset();
  memoryFs.addDir(V);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("context menu", () => {
  const ops = {} as FileOperations;
  it.each([
    ["a folder", dir(`${V}/projects`), ["New note", "New folder", "New Kanban board", "Rename", "Delete"]],
    ["the vault root", dir(V), ["New note", "New folder", "New Kanban board"]],
    ["a note", file(`${V}/Ideas.md`), ["Rename", "Delete"]],
  ])("for %s", (_, node, labels) => {
    const items = buildContextMenuItems(node, V, ops);
    expect(items.map((i) => i.label)).toEqual(labels);
    expect(items.filter((i) => i.danger).map((i) => i.label)).toEqual(labels.includes("Delete") ? ["Delete"] : []);
  });

  it("runs each entry's operation on its node", () => {
    const calls: string[] = [];
    const spy = new Proxy({} as FileOperations, {
      get: (_, name) => (node: TreeNode) => void calls.push(`${String(name)} ${node.path}`),
    });
    for (const item of buildContextMenuItems(dir(`${V}/p`), V, spy)) item.onSelect();
    expect(calls).toEqual([
      `newNote ${V}/p`,
      `newFolder ${V}/p`,
      `newKanbanBoard ${V}/p`,
      `renameNode ${V}/p`,
      `deleteNode ${V}/p`,
    ]);
  });
});

describe("new note and folder", () => {
  it("creates the note, reloads the tree and opens it", async () => {
    const { ops, log } = harness({ prompt: ["Ideas"] });
    await ops.newNote(dir(V));
    expect(log.prompts).toEqual([["New note name", "Untitled", "Create"]]);
    expect(memoryFs.text(`${V}/Ideas.md`)).toBe("");
    expect(log.reloads).toBe(1);
    expect(log.navigated).toEqual([`${V}/Ideas.md`]);
  });

  it.each(["Ideas", "Ideas.md"])("answers %s with the 'already exists' alert when Ideas.md is there", async (answer) => {
    memoryFs.addFile(`${V}/Ideas.md`, "keep me");
    const { ops, log } = harness({ prompt: [answer] });
    await ops.newNote(dir(V));
    expect(log.alerts).toEqual([`Error: File already exists: ${V}/Ideas.md`]);
    expect(memoryFs.text(`${V}/Ideas.md`)).toBe("keep me");
    expect(log.navigated).toEqual([]);
  });

  it("adds .md to a name ending in another case", async () => {
    const { ops } = harness({ prompt: ["Ideas.MD"] });
    await ops.newNote(dir(V));
    expect(memoryFs.has(`${V}/Ideas.MD.md`)).toBe(true);
  });

  it("shows the 'already exists' alert for a taken folder name", async () => {
    memoryFs.addDir(`${V}/archive`);
    const { ops, log } = harness({ prompt: ["archive"] });
    await ops.newFolder(dir(V));
    expect(log.prompts).toEqual([["New folder name", "folder", "Create"]]);
    expect(log.alerts).toEqual([`Error: Folder already exists: ${V}/archive`]);
  });

  it.each([
    ["../escape", 'Error: A name cannot contain "/": ../escape'],
    ["../../../tmp/x", 'Error: A name cannot contain "/": ../../../tmp/x'],
    ["sub/note", 'Error: A name cannot contain "/": sub/note'],
    ["..", 'Error: ".." is not a valid name'],
    // The tree and the index leave dot-entries out: the note would vanish from the app.
    ["", "Error: A name cannot be empty"],
    [".md", 'Error: A name cannot start with ".": .md'],
    [".hidden", 'Error: A name cannot start with ".": .hidden'],
  ])("refuses the typed name %j and writes nothing", async (name, alert) => {
    memoryFs.addDir(`${V}/sub`);
    const before = memoryFs.paths().sort();
    for (const op of ["newNote", "newFolder"] as const) {
      const { ops, log } = harness({ prompt: [name] });
      await ops[op](dir(V));
      expect(log.alerts).toEqual([alert]);
    }
    expect(memoryFs.paths().sort()).toEqual(before);
  });

  it("does nothing when the prompt is cancelled", async () => {
    const { ops, log } = harness({ prompt: [null] });
    await ops.newNote(dir(V));
    expect(memoryFs.paths()).toEqual(["/", "/home", "/home/ann", V]);
    expect(log.reloads + log.alerts.length).toBe(0);
  });
});

describe("new Kanban board", () => {
  it("names boards by the UTC date, then (2), (3), each holding the template", async () => {
    const { ops, log } = harness();
    for (let i = 0; i < 3; i++) await ops.newKanbanBoard(dir(V));
    const names = ["Kanban Board 2025-03-10.md", "Kanban Board 2025-03-10 (2).md", "Kanban Board 2025-03-10 (3).md"];
    for (const n of names) expect(memoryFs.text(`${V}/${n}`)).toBe(NEW_BOARD_TEMPLATE);
    expect(log.navigated).toEqual(names.map((n) => `${V}/${n}`));
    expect(log.alerts).toEqual([]);
  });

  it("stops at any other failure with its own alert", async () => {
    const { ops, log } = harness();
    await ops.newKanbanBoard(dir(`${V}/missing`));
    expect(log.alerts).toHaveLength(1);
    expect(log.alerts[0]).toMatch(/^Failed to create Kanban board: Error: No such file or directory/);
  });

  it("has a template of 214 characters that opens as a board", () => {
    expect(NEW_BOARD_TEMPLATE).toHaveLength(214);
    expect(isKanbanBoard(NEW_BOARD_TEMPLATE)).toBe(true);
    expect(kanbanBoardFileName("2025-01-02", 1)).toBe("Kanban Board 2025-01-02.md");
    expect(kanbanBoardFileName("2025-01-02", 12)).toBe("Kanban Board 2025-01-02 (12).md");
  });

  it.each([
    ["---\nkanban-plugin: basic\n---\n", true],
    ["---\nkanban-plugin:\n---\n", false],
    ["---\nkanban-plugin:\ntags: x\n---\n", true],
    ["# Title\n\nkanban-plugin: basic\n", false],
  ])("isKanbanBoard(%j) is %s", (text, expected) => {
    expect(isKanbanBoard(text)).toBe(expected);
  });
});

describe("rename", () => {
  it("adds .md to a note's new name and reports the move before reloading", async () => {
    memoryFs.addFile(`${V}/Ideas.md`, "text");
    const { ops, log } = harness({ prompt: ["Thoughts"] });
    await ops.renameNode(file(`${V}/Ideas.md`));
    expect(log.prompts).toEqual([["Rename to", "Ideas.md", "Rename"]]);
    expect(memoryFs.text(`${V}/Thoughts.md`)).toBe("text");
    expect(memoryFs.has(`${V}/Ideas.md`)).toBe(false);
    expect(log.settled).toBe(1);
    expect(log.renamed).toEqual([[`${V}/Ideas.md`, `${V}/Thoughts.md`]]);
    expect(log.reloads).toBe(1);
  });

  it.each([["Ideas.md"], ["Ideas"], [null]])("does nothing for the answer %s", async (answer) => {
    memoryFs.addFile(`${V}/Ideas.md`, "text");
    const { ops, log } = harness({ prompt: [answer] });
    await ops.renameNode(file(`${V}/Ideas.md`));
    expect(log.renamed).toEqual([]);
    expect(log.alerts).toEqual([]);
    expect(memoryFs.calls.rename ?? 0).toBe(0);
  });

  it("renames a folder as typed and refuses a taken name", async () => {
    memoryFs.addFile(`${V}/a/x.md`, "x");
    memoryFs.addFile(`${V}/c/y.md`, "y");
    const first = harness({ prompt: ["b"] });
    await first.ops.renameNode(dir(`${V}/a`));
    expect(memoryFs.text(`${V}/b/x.md`)).toBe("x");
    expect(first.log.renamed).toEqual([[`${V}/a`, `${V}/b`]]);

    const second = harness({ prompt: ["c"] });
    await second.ops.renameNode(dir(`${V}/b`));
    expect(second.log.alerts).toEqual([`Error: Target already exists: ${V}/c`]);
    expect(memoryFs.text(`${V}/b/x.md`)).toBe("x");
    expect(second.log.renamed).toEqual([]);
  });

  it.each([
    ["../../Ideas", 'Error: A name cannot contain "/": ../../Ideas'],
    ["", "Error: A name cannot be empty"],
    [".Ideas", 'Error: A name cannot start with ".": .Ideas'],
  ])("refuses the new name %j for a note or a folder and moves nothing", async (answer, alert) => {
    memoryFs.addFile(`${V}/Ideas.md`, "text");
    memoryFs.addFile(`${V}/p/n.md`, "n");
    const before = memoryFs.paths().sort();
    for (const node of [file(`${V}/Ideas.md`), dir(`${V}/p`)]) {
      const { ops, log } = harness({ prompt: [answer] });
      await ops.renameNode(node);
      expect(log.alerts).toEqual([alert]);
      expect(log.renamed).toEqual([]);
    }
    expect(memoryFs.paths().sort()).toEqual(before);
  });
});

describe("delete", () => {
  it("asks with the kind and the name, then removes a folder with everything in it", async () => {
    memoryFs.addFile(`${V}/old/n.md`, "n");
    memoryFs.addFile(`${V}/old/.hidden`, "h");
    const { ops, log } = harness({ confirm: [true] });
    await ops.deleteNode(dir(`${V}/old`));
    expect(log.confirms).toEqual([
      ["Delete folder", 'Delete folder "old"? This cannot be undone.', { okLabel: "Delete", danger: true }],
    ]);
    expect(memoryFs.has(`${V}/old`)).toBe(false);
    expect(log.deleted).toEqual([`${V}/old`]);
    expect(log.reloads).toBe(1);
  });

  it("keeps the note when the question is declined", async () => {
    memoryFs.addFile(`${V}/Ideas.md`, "text");
    const { ops, log } = harness({ confirm: [false] });
    await ops.deleteNode(file(`${V}/Ideas.md`));
    expect(log.confirms[0].slice(0, 2)).toEqual(["Delete note", 'Delete note "Ideas.md"? This cannot be undone.']);
    expect(memoryFs.text(`${V}/Ideas.md`)).toBe("text");
    expect(log.deleted).toEqual([]);
  });
});

// The file moves (or goes) on disk a moment before the shell answers; the open note's session
// must not take that moment for another program's doing.
describe("the open note while the app renames or deletes it", () => {
  const A = `${V}/a.md`;
  const copies = () => memoryFs.paths().filter((p) => p.includes("(conflict from "));

  /** The open note A, saved once in this run, and the operations wired to its session as the root wires them. */
  async function openNote(answers: { prompt?: string[]; confirm?: boolean[] }) {
    memoryFs.addFile(A, "# A\n");
    const store = new NoteStore({
      readBytes: (p) => memoryFs.readTextFileBytes(p),
      writeText: (p, t, o) => memoryFs.writeTextFile(p, t, o),
      deviceLabel: async () => "calm-river",
    });
    const session = new NoteSession({ store, flushPendingEdits: async () => {}, persist: async () => {}, alert: () => {} });
    await session.open(A);
    session.save("# A\n\nsaved here\n", A, session.getState().epoch);
    await session.settleWrites();
    const { ops, log } = harness(answers, {
      settleWrites: () => session.settleWrites(),
      hold: (run) => session.hold(run),
      renamed: async (a, b) => void session.renamed(a, b),
      deleted: async (p) => void session.deleted(p),
    });
    return { session, ops, log };
  }

  /**
   * Runs `during` once the entry has moved or gone on disk; the shell answers only after what
   * `during` started has had its turn.
   */
  function betweenDiskAndAnswer(op: "rename" | "remove", during: () => void) {
    const real = memoryFs[op].bind(memoryFs) as (a: string, b?: never) => Promise<void>;
    vi.spyOn(memoryFs, op).mockImplementation(async (a: string, b?: unknown) => {
      await real(a, b as never);
      during();
      await new Promise((r) => setTimeout(r, 0));
    });
  }

  it.each([
    { name: "an outside-change check", act: (s: NoteSession) => void s.checkOutside() },
    { name: "an edit handed over", act: (s: NoteSession) => s.save("# A\n\nmore\n", A, s.getState().epoch) },
  ])("rename: $name meanwhile neither makes a conflict copy nor leaves the note", async ({ act }) => {
    const { session, ops, log } = await openNote({ prompt: ["b"] });
    betweenDiskAndAnswer("rename", () => act(session));
    await ops.renameNode(file(A));
    await session.checkOutside();
    await session.settleWrites();
    expect(log.alerts).toEqual([]);
    expect(copies()).toEqual([]);
    expect(session.getState()).toMatchObject({ path: `${V}/b.md`, notice: null });
    expect(memoryFs.text(`${V}/b.md`)).toBe(session.getState().text);
  });

  it("delete: an outside-change check meanwhile brings nothing back", async () => {
    const { session, ops, log } = await openNote({ confirm: [true] });
    betweenDiskAndAnswer("remove", () => void session.checkOutside());
    await ops.deleteNode(file(A));
    await session.checkOutside();
    await session.settleWrites();
    expect(log.alerts).toEqual([]);
    expect(memoryFs.paths().filter((p) => p.startsWith(`${V}/`))).toEqual([]);
    expect(session.getState()).toMatchObject({ path: null, notice: null });
  });
});
