import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { findBacklinks, findBacklinksIn } from "../editor/backlinks";
import { rankNotes } from "../ui/rankNotes";
import { searchIndexOf } from "../ui/searchIndex";
import { memoryFs } from "./testing/memoryFs";
import { buildWikilinkMap, flattenNotePaths, loadCatalog } from "./catalog";
import { digestNote } from "./noteDigest";
import { loadVaultTree, readNote, readVault } from "./files";
import { chaosNotes } from "./testing/chaosCorpus";
import { linkTargets, VaultIndex, type LoadParts } from "./vaultIndex";
import type { TreeNode } from "./files";
import type { NoteDigest } from "./noteDigest";
import { catalogBodyPieces } from "./catalog";
import { beginVaultLoad, loadedPrintPlace, loadedPrintsCome, loadedPrintToCome, loadVaultInWorkers } from "./loadWorkers";
import { inProcessWorker as inProcessLoadWorker } from "./testing/inProcessWorker";
import { bodyPrinter, fingerprint, PRINT_WORDS } from "../ui/bodyPrint";
import type { CatalogEntry } from "./catalog";

/** The fingerprint the load worked out for the entry, as bits of its own. */
function loadedPrintOf(entry: CatalogEntry): Uint32Array | undefined {
  const p = loadedPrintPlace(entry);
  return p && p.words.subarray(p.at, p.at + p.length);
}

const V = "/home/ann/Vault";

function seed() {
  memoryFs.addFile(`${V}/plan.md`, "# Plan\n\nSee [[ideas]] and [[projects/plan]].");
  memoryFs.addFile(`${V}/projects/plan.md`, "---\ntitle: Plan\ntags: [work]\n---\nThe [[ideas|list]].");
  memoryFs.addFile(`${V}/ideas.md`, "# Ideas\n\n[[plan]] and [[ plan ]] [[Plan]]");
  memoryFs.addFile(`${V}/archive/old.md`, "---\ntitle: [broken\n---\n# Zeta\n[[ideas]]");
  memoryFs.addFile(`${V}/archive/notes.txt`, "not a note");
  memoryFs.addFile(`${V}/.hidden/secret.md`, "# Secret [[plan]]");
  // Links at the cut of the catalogue body: one ends on its last character, one runs across it.
  memoryFs.addFile(`${V}/long.md`, "# Long\n\n" + "x".repeat(2500 - 8 - 9) + "[[ideas]]" + "y".repeat(3000));
  memoryFs.addFile(`${V}/long2.md`, "# Long\n\n" + "x".repeat(2500 - 8 - 4) + "[[plan]]" + "y".repeat(3000));
  memoryFs.addFile(`${V}/bad.md`, new Uint8Array([0x23, 0x20, 0xff, 0x0a, 0x5b, 0x5b, 0x70, 0x6c, 0x61, 0x6e, 0x5d, 0x5d]));
  // Bodies past a byte-order mark and front matter, around blank lines, and a cut that splits a
  // character in two code units.
  memoryFs.addFile(`${V}/marked.md`, "\uFEFF---\ntags: [wave, sea]\n---\n\n  # Marked 🌊 [[plan]]\n\tbody ü  \n\n");
  memoryFs.addFile(`${V}/pair.md`, "# Pair\n\n" + "x".repeat(2500 - 8 - 1) + "🌊" + "y".repeat(100) + "[[ideas]]");
}

// A fact that is the whole text: it must follow every change as the text does.
const extractors = { text: (_v: string, _p: string, text: string) => text };

/** A load worker run in this process. */
const inProcessWorker = (options: { warmUp?: boolean } = {}) => inProcessLoadWorker(extractors, bodyPrinter, options);

const loaders = {
  "on the page": {},
  "in one worker": { loadDigests: (v: string, parts?: LoadParts) => loadVaultInWorkers(v, inProcessWorker, 1, PRINT_WORDS, parts) },
  // These also run their code on notes of their own first, as the app's do.
  "in three workers": { loadDigests: (v: string, parts?: LoadParts) => loadVaultInWorkers(v, () => inProcessWorker({ warmUp: true }), 3, PRINT_WORDS, parts) },
};

const index = (loader: keyof typeof loaders = "on the page") =>
  new VaultIndex(V, { loadTree: loadVaultTree, readVault, extractors, readText: readNote, ...loaders[loader] });

/** What every reader computes from the index equals what it computes from a fresh load. */
async function expectSameAsFreshLoad(idx: VaultIndex) {
  await vi.waitFor(async () => expect(idx.snapshot().tree).toEqual(await loadVaultTree(V)));
  const fresh = await loadCatalog(V);
  const snap = idx.snapshot();
  expect(snap.catalog).toEqual(fresh);
  expect(snap.wikilinks).toEqual(buildWikilinkMap(fresh));
  for (const entry of fresh) {
    expect(findBacklinksIn(snap, entry.path)).toEqual(findBacklinks(fresh, entry.path));
  }
  // The facts follow too (those of a moved note once it has been read again).
  await vi.waitFor(async () => {
    for (const entry of fresh) expect(idx.snapshot().fact("text", entry.path)).toBe(await readNote(entry.path));
  });
  for (const q of ["plan", "idea", "e", "work", "zzz"]) {
    expect(searchIndexOf(idx).rank(q)).toEqual(rankNotes(fresh, q));
  }
}

beforeEach(() => {
  memoryFs.reset();
  seed();
});
afterEach(() => vi.useRealTimers());

describe("VaultIndex", () => {
  it.each(Object.keys(loaders) as (keyof typeof loaders)[])("loaded %s, follows the app's writes, creations, renames and deletes as a fresh load would see them", async (loader) => {
    const idx = index(loader);
    await idx.load();
    await expectSameAsFreshLoad(idx);

    const steps: [string, () => Promise<void>][] = [
      ["a write that keeps the title", async () => write(`${V}/ideas.md`, "# Ideas\n\nnow without links")],
      ["a write that changes the title", async () => write(`${V}/plan.md`, "# Aardvark\n\n[[ideas]] [[archive/old]]")],
      ["a write that makes two titles equal", async () => write(`${V}/ideas.md`, "# Plan\n\n[[plan]]")],
      ["a new note", async () => write(`${V}/new/fresh.md`, "# Fresh\n\n[[plan]]")],
      ["a new note with an equal title, earlier in the tree", async () => write(`${V}/a/first.md`, "# Plan\n")],
      ["a renamed note", async () => rename(`${V}/ideas.md`, `${V}/ideas2.md`)],
      ["a renamed folder", async () => rename(`${V}/projects`, `${V}/work`)],
      ["a deleted note", async () => remove(`${V}/plan.md`)],
      ["a deleted folder", async () => remove(`${V}/archive`)],
      ["a write outside the tree", async () => write(`${V}/.hidden/other.md`, "# Hidden\n")],
    ];
    for (const [name, step] of steps) {
      await step();
      await expectSameAsFreshLoad(idx).catch((err) => {
        throw new Error(`after ${name}: ${err.message}`);
      });
    }

    async function write(path: string, text: string) {
      await memoryFs.mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
      await memoryFs.writeTextFile(path, text);
      idx.noteWritten(path, text);
    }
    async function rename(from: string, to: string) {
      await memoryFs.rename(from, to);
      idx.entryRenamed(from, to);
    }
    async function remove(path: string) {
      await memoryFs.remove(path, { recursive: true });
      idx.entryDeleted(path);
    }
  });

  it("keeps snapshots unchanged once taken and tells subscribers which paths changed", async () => {
    const idx = index();
    await idx.load();
    const before = idx.snapshot();
    const seen: (readonly string[] | null)[] = [];
    idx.subscribe((c) => seen.push(c.paths));
    // The text the index read, written back as it is, is no change either.
    for (const p of [`${V}/ideas.md`, `${V}/marked.md`]) idx.noteWritten(p, await readNote(p));
    expect(seen).toEqual([]);
    idx.noteWritten(`${V}/ideas.md`, "# Ideas 2\n");
    expect(before.catalog.map((e) => e.title)).toContain("Ideas");
    expect(idx.snapshot().catalog.map((e) => e.title)).toContain("Ideas 2");
    expect(idx.snapshot().version).toBeGreaterThan(before.version);
    expect(seen).toEqual([[`${V}/ideas.md`]]);
    // The same text again is no change.
    idx.noteWritten(`${V}/ideas.md`, "# Ideas 2\n");
    expect(seen).toHaveLength(1);
  });

  it("keeps a snapshot's links as they were when it was taken, asked before or after a change", async () => {
    const idx = index();
    await idx.load();
    const asked = idx.snapshot();
    const linkingIdeas = [...asked.linkersOf("ideas")].sort();
    expect(linkingIdeas).toContain(`${V}/plan.md`);
    const unasked = idx.snapshot();
    // A write that drops a link and adds another, then a delete of a linking note.
    await memoryFs.writeTextFile(`${V}/plan.md`, "# Plan\n\nOnly [[archive/old]] now.");
    idx.noteWritten(`${V}/plan.md`, "# Plan\n\nOnly [[archive/old]] now.");
    const afterWrite = idx.snapshot();
    await memoryFs.remove(`${V}/ideas.md`);
    idx.entryDeleted(`${V}/ideas.md`);
    await idx.listTree();
    for (const snap of [asked, unasked]) {
      expect([...snap.linkersOf("ideas")].sort()).toEqual(linkingIdeas);
      expect(snap.linkersOf("archive/old")).toEqual([]);
    }
    expect(afterWrite.linkersOf("ideas")).not.toContain(`${V}/plan.md`);
    expect(afterWrite.linkersOf("archive/old")).toEqual([`${V}/plan.md`]);
    expect(afterWrite.linkersOf("plan")).toContain(`${V}/ideas.md`);
    expect(idx.snapshot().linkersOf("plan")).not.toContain(`${V}/ideas.md`);
    await expectSameAsFreshLoad(idx);
  });

  it("re-reads in the background, rate-limited, keeping the old data until the new is complete", async () => {
    let now = 0;
    const reads: string[] = [];
    let gate: Promise<void> | null = null;
    const idx = new VaultIndex(V, {
      loadTree: loadVaultTree,
      readVault: async (v) => {
        reads.push(v);
        if (gate) await gate;
        return readVault(v);
      },
      minRefreshInterval: 1000,
      now: () => now,
      extractors,
    });
    await idx.load();
    const changes: (readonly string[] | null)[] = [];
    idx.subscribe((c) => changes.push(c.paths));

    memoryFs.addFile(`${V}/ideas.md`, "# Ideas from elsewhere\n");
    vi.useFakeTimers();
    reads.length = 0;
    idx.refresh();
    idx.refresh();
    await vi.advanceTimersByTimeAsync(999);
    expect(reads).toEqual([]);
    let open!: () => void;
    gate = new Promise((r) => (open = r));
    await vi.advanceTimersByTimeAsync(1);
    expect(reads.length).toBeGreaterThan(0);
    // Mid-load: the old text is still served, and the app's own write lands on top of the load.
    expect(idx.snapshot().entry(`${V}/ideas.md`)!.title).toBe("Ideas");
    await memoryFs.writeTextFile(`${V}/plan.md`, "# Plan (mine)\n");
    idx.noteWritten(`${V}/plan.md`, "# Plan (mine)\n");
    memoryFs.addFile(`${V}/plan.md`, "# Plan (mine)\n");
    open();
    gate = null;
    await vi.advanceTimersByTimeAsync(0);
    vi.useRealTimers();
    await vi.waitFor(() => expect(idx.snapshot().entry(`${V}/ideas.md`)!.title).toBe("Ideas from elsewhere"));
    expect(idx.snapshot().entry(`${V}/plan.md`)!.title).toBe("Plan (mine)");
    expect(changes.some((c) => c?.includes(`${V}/ideas.md`))).toBe(true);
    await expectSameAsFreshLoad(idx);

    // Nothing changed on disk: a re-read tells nobody.
    now += 5000;
    const count = changes.length;
    reads.length = 0;
    idx.refresh();
    await vi.waitFor(() => expect(reads.length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 20));
    expect(changes.length).toBe(count);
  });
});

describe("a load that hands its notes over in parts", () => {
  const PARTS = 3;

  /**
   * A load as the workers do it: the tree, then the notes' digests a part at a time in `order`
   * (each part every third note of the tree), `between` awaited before each; the notes' texts
   * are those on disk when the load started.
   */
  function partedLoad(order: number[], between: (n: number) => Promise<void> | void, failAt = -1) {
    return async (v: string, into?: LoadParts) => {
      const { tree, texts } = await readVault(v);
      const paths = flattenNotePaths(tree).filter((p) => texts.has(p));
      const digests = new Map(paths.map((p) => [p, digestNote(v, p, texts.get(p)!, extractors)]));
      into?.tree(tree);
      for (const [n, part] of order.entries()) {
        await between(n);
        if (n === failAt) throw new Error("a worker failed");
        into?.part(paths.filter((_, i) => i % PARTS === part).map((p) => [p, digests.get(p)!] as const));
      }
      return { tree, digests };
    };
  }

  type During = (idx: VaultIndex) => Promise<unknown>;
  const write = (path: string, text: string): During => async (idx) => {
    await memoryFs.mkdir(path.slice(0, path.lastIndexOf("/")), { recursive: true });
    await memoryFs.writeTextFile(path, text);
    idx.noteWritten(path, text);
  };
  const rename = (from: string, to: string): During => async (idx) => {
    await memoryFs.rename(from, to);
    idx.entryRenamed(from, to);
  };
  const remove = (path: string): During => async (idx) => {
    await memoryFs.remove(path, { recursive: true });
    idx.entryDeleted(path);
  };

  const cases: { name: string; order: number[]; during?: During; failAt?: number }[] = [
    { name: "in order", order: [0, 1, 2] },
    { name: "the last part first", order: [2, 1, 0] },
    { name: "a write meanwhile that changes a title and the links", order: [1, 0, 2], during: write(`${V}/ideas.md`, "# Aardvark\n\n[[archive/old]]") },
    { name: "a new note meanwhile", order: [2, 0, 1], during: write(`${V}/a/first.md`, "# Plan\n[[ideas]]") },
    { name: "a folder renamed meanwhile", order: [0, 2, 1], during: rename(`${V}/projects`, `${V}/work`) },
    { name: "a note deleted meanwhile", order: [1, 2, 0], during: remove(`${V}/plan.md`) },
    { name: "a part failing (the page reads the vault instead)", order: [0, 1, 2], failAt: 2 },
    { name: "the first part failing, with a write meanwhile", order: [2, 0, 1], failAt: 0, during: write(`${V}/plan.md`, "# Plan B\n[[long]]") },
  ];

  it.each(cases.flatMap((c) => [{ ...c, reload: false }, { ...c, reload: true }]))(
    "$name (reload: $reload): nothing shows before the load is complete, then all of it as a fresh load",
    async ({ order, during, failAt, reload }) => {
      let loader: ((v: string, into?: LoadParts) => Promise<{ tree: TreeNode; digests: Map<string, NoteDigest> }>) | null = null;
      const idx = new VaultIndex(V, {
        loadTree: loadVaultTree,
        readVault,
        extractors,
        readText: readNote,
        loadDigests: (v, into) => (loader ? loader(v, into) : Promise.reject(new Error("no workers"))),
      });
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      if (reload) {
        await idx.load();
        // Changed on disk since: a note's text, a new note, a gone one.
        memoryFs.addFile(`${V}/ideas.md`, "# Ideas again\n\n[[plan]]");
        memoryFs.addFile(`${V}/later.md`, "# Later\n[[ideas]]");
        await memoryFs.remove(`${V}/long2.md`);
        warn.mockClear();
      }
      const before = idx.snapshot();
      const seen: (readonly string[] | null)[] = [];
      const collator = new Intl.Collator();
      const unsound: string[] = [];
      idx.subscribe((c) => {
        seen.push(c.paths);
        // What a reader sees at each change: the catalogue holds each note's current entry, in order.
        const snap = idx.snapshot();
        for (const [i, e] of snap.catalog.entries()) {
          if (snap.entry(e.path) !== e) unsound.push(`${e.path} is not current`);
          if (i > 0 && collator.compare(snap.catalog[i - 1].title, e.title) > 0) unsound.push(`${e.path} out of order`);
        }
      });
      let mine = 0;
      loader = partedLoad(order, async (n) => {
        // Until the load is complete, readers see what they saw before it (and the app's own changes).
        if (seen.length === 0) expect(idx.snapshot()).toBe(before);
        if (n === 1 && during) {
          await during(idx);
          mine = seen.length;
          expect(mine).toBeGreaterThan(0);
        }
      }, failAt);
      await idx.load();
      // Only a failing part sends the load to the page.
      expect(warn.mock.calls.length > 0).toBe(failAt !== undefined);
      warn.mockRestore();
      expect(unsound).toEqual([]);
      await expectSameAsFreshLoad(idx);
      if (!reload) expect(seen.slice(mine)).toContainEqual(null);
      else {
        // By the load, or by the app's own change meanwhile.
        const told = new Set(seen.flatMap((p) => p ?? []));
        for (const p of ["ideas.md", "later.md", "long2.md"]) expect(told, p).toContain(`${V}/${p}`);
      }
    },
  );

  it("leaves the index as it was when the load fails, parts taken in or not", async () => {
    const idx = new VaultIndex(V, {
      loadTree: loadVaultTree,
      readVault: () => Promise.reject(new Error("the vault cannot be read")),
      extractors,
      loadDigests: partedLoad([0, 1, 2], () => {}, 2),
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(idx.load()).rejects.toThrow("cannot be read");
    warn.mockRestore();
    const snap = idx.snapshot();
    expect(snap.loaded).toBe(false);
    expect(snap.catalog).toEqual([]);
    expect(snap.entry(`${V}/plan.md`)).toBeUndefined();
    expect(snap.linkersOf("ideas")).toEqual([]);
  });
});

describe("the load in workers", () => {
  it.each([1, 3])("gives each note the digest the page works out from its text (%i parts)", async (parts) => {
    // Unicode paths and targets, targets shared across parts, an empty target, tags, and a note
    // whose front matter leaves it without an entry (a title no text can be made of).
    const shared = ["ideas", "日本/ноты 🌊", "", "a|b", "🌊"];
    for (let i = 0; i < 12; i++) {
      const links = shared.filter((_, k) => (i + k) % 3 !== 0).map((t) => (t === "a|b" ? "[[a|b]]" : `[[${t === "" ? " " : t}]]`));
      const front = i % 4 === 1 ? "---\ntags: [x, ü, 日本]\n---\n" : i % 4 === 2 ? "---\ntitle: {toString: 1}\n---\n" : "";
      memoryFs.addFile(`${V}/日本/ноты ${i} 🌊.md`, `${front}# Nota ${i} ✓\n\n${links.join(" ")} [[own ${i}]] [[  ideas  ]]\n`);
    }
    const { digests } = await loadVaultInWorkers(V, inProcessWorker, parts, PRINT_WORDS);
    const paths = flattenNotePaths(await loadVaultTree(V));
    expect(paths.length).toBeGreaterThan(20);
    expect([...digests.keys()].sort()).toEqual([...paths].sort());
    let withoutEntry = 0;
    for (const path of paths) {
      const expected = digestNote(V, path, await readNote(path), extractors);
      const got = digests.get(path)!;
      if (!expected.entry) withoutEntry++;
      expect({ ...got, entry: got.entry && { ...got.entry } }, path).toEqual({ ...expected, entry: expected.entry && { ...expected.entry } });
      if (got.entry) expect(catalogBodyPieces(got.entry), path).toEqual(catalogBodyPieces(expected.entry!));
    }
    expect(withoutEntry).toBeGreaterThan(0);
  });

  it("gives what the load on the page gives, whatever the number of parts", async () => {
    const onPage = index();
    await onPage.load();
    const expected = onPage.snapshot();
    for (const parts of [1, 2, 5, 8]) {
      const idx = new VaultIndex(V, {
        loadTree: loadVaultTree,
        readVault: () => Promise.reject(new Error("not read on the page")),
        loadDigests: (v, into) => loadVaultInWorkers(v, inProcessWorker, parts, PRINT_WORDS, into),
        extractors,
      });
      await idx.load();
      await loadedPrintsCome();
      const snap = idx.snapshot();
      expect(snap.tree, `${parts}`).toEqual(expected.tree);
      expect(snap.catalog, `${parts}`).toEqual(expected.catalog);
      expect(snap.wikilinks).toEqual(expected.wikilinks);
      for (const entry of expected.catalog) {
        expect(snap.fact("text", entry.path)).toBe(expected.fact("text", entry.path));
        expect(new Set(snap.linkersOf(entry.slug))).toEqual(new Set(expected.linkersOf(entry.slug)));
        // The body read from its bytes is the body, and the fingerprint is the body's.
        const mine = snap.entry(entry.path)!;
        expect(catalogBodyPieces(mine)).toEqual(catalogBodyPieces(entry));
        expect([...loadedPrintOf(mine)!]).toEqual([...fingerprint(catalogBodyPieces(entry))]);
      }
    }
  });

  it("searches as on the page while the fingerprints are still to come, and takes them when they come", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    // The fingerprints' message waits until released; the notes' goes at once.
    const slowPrints = () => {
      return new Proxy(inProcessWorker(), {
        set(target, key, value) {
          if (key === "onmessage")
            (target as { onmessage: unknown }).onmessage = (e: MessageEvent) =>
              "prints" in e.data ? void held.then(() => value(e)) : value(e);
          else (target as unknown as Record<string | symbol, unknown>)[key] = value;
          return true;
        },
      });
    };
    const onPage = index();
    await onPage.load();
    const expected = onPage.snapshot().catalog;
    const idx = new VaultIndex(V, { loadTree: loadVaultTree, readVault, extractors, loadDigests: (v, into) => loadVaultInWorkers(v, slowPrints, 2, PRINT_WORDS, into) });
    await idx.load();
    const search = searchIndexOf(idx);
    const queries = ["plan", "ideas", "list", "x", "zzz", "🌊", "ü"];
    for (const q of queries) expect(search.rank(q), q).toEqual(rankNotes(expected, q));
    await new Promise((r) => setTimeout(r, 20));
    const entries = idx.snapshot().catalog;
    expect(entries.every((e) => loadedPrintToCome(e) && !loadedPrintOf(e))).toBe(true);
    release();
    await loadedPrintsCome();
    for (const e of entries) {
      expect(loadedPrintToCome(e)).toBe(false);
      expect([...loadedPrintOf(e)!]).toEqual([...fingerprint(catalogBodyPieces(e))]);
    }
    for (const q of queries) expect(search.rank(q), q).toEqual(rankNotes(expected, q));
  });

  it("begins with the listing: the tree and leftovers at once, the parts that came before the index took the load included", async () => {
    memoryFs.addFile(`${V}/projects/.plan.md.tw-0123456789abcdef.tmp`, "half a save");
    const begun = await beginVaultLoad(V, () => inProcessWorker({ warmUp: true }), 3, PRINT_WORDS, { leftovers: true });
    expect(begun.tree).toEqual(await loadVaultTree(V));
    expect(begun.leftovers).toEqual([`${V}/projects/.plan.md.tw-0123456789abcdef.tmp`]);
    // Every part is worked out before anyone takes the load.
    await new Promise((r) => setTimeout(r, 50));
    const idx = new VaultIndex(V, { loadTree: loadVaultTree, readVault, extractors, loadDigests: (_v, into) => begun.take(into) }, begun.tree);
    await idx.load();
    await loadedPrintsCome();
    await expectSameAsFreshLoad(idx);
    await expect(begun.take()).rejects.toThrow(/taken/);
  });

  it("ends a begun load nobody takes: its workers, and every part the shell is reading", async () => {
    const ended: Worker[] = [];
    const tracked = () => {
      const w = inProcessWorker();
      w.terminate = () => void ended.push(w);
      return w;
    };
    const begun = await beginVaultLoad(V, tracked, 2, PRINT_WORDS);
    expect(memoryFs.partsHeld()).toBeGreaterThan(2);
    begun.cancel();
    expect(ended).toHaveLength(2);
    // None was given out: each is fetched here and cancelled, so the shell stops reading it.
    await vi.waitFor(() => expect(memoryFs.partsHeld()).toBe(0));
    await expect(begun.take()).rejects.toThrow();
  });

  it("falls back to the page when a worker fails, and reads a note that is not UTF-8 as the page does", async () => {
    const broken = () => {
      const w = inProcessWorker();
      const post = w.postMessage.bind(w);
      w.postMessage = (m: { key: string }) => post({ ...m, key: "gone" });
      return w;
    };
    const idx = new VaultIndex(V, { loadTree: loadVaultTree, readVault, extractors, loadDigests: (v, into) => loadVaultInWorkers(v, broken, 2, 0, into) });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await idx.load();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    await expectSameAsFreshLoad(idx);
    // Nothing was written: the bytes that are not UTF-8 are still on disk as they were.
    expect([...memoryFs.bytes(`${V}/bad.md`)!]).toEqual([0x23, 0x20, 0xff, 0x0a, 0x5b, 0x5b, 0x70, 0x6c, 0x61, 0x6e, 0x5d, 0x5d]);
  });
});

describe("linkTargets", () => {
  const byPattern = (body: string) =>
    new Set([...body.matchAll(/\[\[([^\[\]|]+)(?:\|([^\[\]]+))?\]\]/g)].map((m) => m[1].trim()));

  it("finds exactly what the wikilink pattern finds", () => {
    const cases = [
      "[[plan]] and [[ plan ]] and [[Plan|shown]]",
      "[[[x]]] [[a]b]] [[a|b|c]] [[|x]] [[x|]] [[]] [[ ]]",
      "[[unclosed [[inner]] [[a\nb]] [[tail",
      "[[a]] [[a|]]] [[a|[b]]] [[a]]]]",
      "[[a|b]c]] [[one|two]][[three]]",
      "",
      "[",
      "[[",
      "[[x]",
    ];
    for (const body of [...cases, ...chaosNotes(7, 400)]) expect(linkTargets(body), body).toEqual(byPattern(body));
  });
});
