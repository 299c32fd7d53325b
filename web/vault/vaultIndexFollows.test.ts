// The vault index follows the app's own changes and each listing of the tree as a fresh read of
// every note would: during a load, after renames into and out of view, and after writes.
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { findBacklinks, findBacklinksIn } from "../editor/backlinks";
import { memoryFs } from "./testing/memoryFs";
import { loadCatalog } from "./catalog";
import { loadVaultTree, readNote, readVault } from "./files";
import { loadVaultInWorkers } from "./loadWorkers";
import { inProcessWorker as inProcessLoadWorker } from "./testing/inProcessWorker";
import { NoteStore } from "./noteStore";
import { VaultIndex, type VaultIndexDeps } from "./vaultIndex";

const V = "/home/ann/Vault";
// A fact that is the whole text: it must follow every change as the text does.
const extractors = { text: (_v: string, _p: string, text: string) => text };
const plain = (entries: readonly object[]) => entries.map((e) => ({ ...e }));

function index(deps: Partial<VaultIndexDeps> = {}, vault = V) {
  return new VaultIndex(vault, { loadTree: loadVaultTree, readVault, extractors, readText: readNote, ...deps });
}

/** A load worker run in this process. */
const inProcessWorker = () => inProcessLoadWorker(extractors);

async function expectBacklinksAsFresh(idx: VaultIndex, path: string) {
  const fresh = await loadCatalog(V);
  expect(plain(idx.snapshot().catalog)).toEqual(plain(fresh));
  expect(findBacklinksIn(idx.snapshot(), path)).toEqual(findBacklinks(fresh, path));
}

beforeEach(() => {
  memoryFs.reset();
  // The first part of a load in three is this note alone: the others' bytes are read after it.
  memoryFs.addFile(`${V}/plan.md`, "# Plan\n" + "x".repeat(1000));
  memoryFs.addFile(`${V}/archive/old.md`, "# Old\n\nsee [[plan]]\n- [ ] task");
});

describe("the app's own changes while a load runs", () => {
  it("a folder renamed after the load listed the vault but before it read the notes keeps its notes", async () => {
    let idx!: VaultIndex;
    idx = index({
      loadDigests: (v, into) =>
        loadVaultInWorkers(v, inProcessWorker, 1, 0, {
          tree(t) {
            into!.tree(t);
            // Listed; the part holding archive/ is read once the first part is back.
            void memoryFs.rename(`${V}/archive`, `${V}/moved`);
            idx.entryRenamed(`${V}/archive`, `${V}/moved`);
          },
          part: (notes, titles) => into!.part(notes, titles),
        }),
    });
    await idx.load();
    await idx.listTree();
    await vi.waitFor(() => expectBacklinksAsFresh(idx, `${V}/plan.md`));
    expect(idx.snapshot().fact("text", `${V}/moved/old.md`)).toBe(await readNote(`${V}/moved/old.md`));
  });
});

describe("notes the tree does not list are not in the catalogue or the backlinks", () => {
  const cases: { name: string; steps: (idx: VaultIndex) => Promise<void>; reread?: boolean }[] = [
    {
      name: "a folder renamed to a dot name",
      steps: async (idx) => {
        await memoryFs.rename(`${V}/archive`, `${V}/.archive`);
        idx.entryRenamed(`${V}/archive`, `${V}/.archive`);
      },
    },
    {
      name: "a note written in a dot folder",
      steps: async (idx) => {
        await memoryFs.mkdir(`${V}/.h`, { recursive: true });
        await memoryFs.writeTextFile(`${V}/.h/x.md`, "[[plan]]");
        idx.noteWritten(`${V}/.h/x.md`, "[[plan]]");
      },
    },
    {
      name: "the open note moved into a dot folder, then saved",
      steps: async (idx) => {
        await memoryFs.rename(`${V}/archive`, `${V}/.archive`);
        idx.entryRenamed(`${V}/archive`, `${V}/.archive`);
        await idx.listTree();
        await memoryFs.writeTextFile(`${V}/.archive/old.md`, "# Old 2\n\n[[plan]]");
        idx.noteWritten(`${V}/.archive/old.md`, "# Old 2\n\n[[plan]]");
      },
    },
    {
      name: "a note saved during a re-read and deleted elsewhere before the re-read listed the vault",
      reread: true,
      steps: async (idx) => {
        await memoryFs.writeTextFile(`${V}/archive/old.md`, "# Old 2\n\n[[plan]]");
        idx.noteWritten(`${V}/archive/old.md`, "# Old 2\n\n[[plan]]");
        await memoryFs.remove(`${V}/archive/old.md`);
      },
    },
  ];

  it.each(cases)("$name", async ({ steps, reread }) => {
    let open = () => {};
    let gate: Promise<void> | null = null;
    const idx = index({ readVault: async (v) => (await gate, readVault(v)) });
    await idx.load();
    if (reread) gate = new Promise<void>((r) => (open = r));
    const load = reread ? idx.load() : null;
    await steps(idx);
    open();
    await load;
    await idx.listTree();
    await vi.waitFor(() => expectBacklinksAsFresh(idx, `${V}/plan.md`));
  });
});

describe("a note the app wrote is indexed as a fresh read of the file gives it", () => {
  const utf8 = new TextEncoder();
  it.each([
    { name: "two byte-order marks before the front matter", bytes: Uint8Array.of(0xef, 0xbb, 0xbf, ...utf8.encode("\uFEFF---\ntitle: T\n---\nbody")), edit: (t: string) => t + " more" },
    { name: "a lone surrogate in the saved text", bytes: utf8.encode("# Title\n"), edit: (t: string) => t.replace("Title", "Title \ud83c") },
  ])("$name", async ({ bytes, edit }) => {
    memoryFs.addFile(`${V}/n.md`, bytes);
    const idx = index();
    await idx.load();
    const store = new NoteStore({
      readBytes: (p) => memoryFs.readTextFileBytes(p),
      writeText: (p, t, o) => memoryFs.writeTextFile(p, t, o),
      deviceLabel: async () => "test",
      written: (p, t) => idx.noteWritten(p, t),
    });
    const { text } = await store.read(`${V}/n.md`);
    expect(await store.write(`${V}/n.md`, edit(text))).toEqual({ status: "written" });
    expect(plain(idx.snapshot().catalog)).toEqual(plain(await loadCatalog(V)));
    expect(idx.snapshot().fact("text", `${V}/n.md`)).toBe(await readNote(`${V}/n.md`));
  });

  it("in a vault opened by a path ending in /", async () => {
    const idx = index({}, `${V}/`);
    await idx.load();
    for (const [p, t] of [[`${V}/plan.md`, "# Plan B\n"], [`${V}/new.md`, "# New\n"]]) {
      await memoryFs.writeTextFile(p, t);
      idx.noteWritten(p, t);
    }
    await idx.listTree();
    expect(plain(idx.snapshot().catalog)).toEqual(plain(await loadCatalog(`${V}/`)));
  });
});

describe("facts of moved notes", () => {
  it("follow a note moved twice before it was read again", async () => {
    const idx = index();
    await idx.load();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const [from, to] of [[`${V}/archive/old.md`, `${V}/archive/old2.md`], [`${V}/archive`, `${V}/b`]]) {
      await memoryFs.rename(from, to);
      idx.entryRenamed(from, to);
    }
    await idx.listTree();
    await new Promise((r) => setTimeout(r, 20));
    warn.mockRestore();
    expect(idx.snapshot().fact("text", `${V}/b/old2.md`)).toBe(await readNote(`${V}/b/old2.md`));
  });
});

describe("snapshots", () => {
  it("keep their entries and facts once taken", async () => {
    const idx = index();
    await idx.load();
    const before = idx.snapshot();
    const text = before.fact("text", `${V}/plan.md`);
    idx.noteWritten(`${V}/plan.md`, "# Plan B\n");
    expect(before.entry(`${V}/plan.md`)).toBe(before.catalog.find((e) => e.path === `${V}/plan.md`));
    expect(before.fact("text", `${V}/plan.md`)).toBe(text);
  });
});
