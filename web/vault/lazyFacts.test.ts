import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { lazyFactNames, loadLazyNoteFacts } from "../noteFacts";
import { TASKS_FACT, taskLinesOf, type NoteTaskLines } from "../tasks/vaultTasks";
import type { PartedEntry } from "../platform/fs";
import { loadVaultTree, readNote, readVault } from "./files";
import { loadLazyFacts, type LazyLoadDeps, type LazyNoteFacts } from "./lazyFacts";
import { NATIVE_TASKS } from "./nativeDigest";
import { readNativeTasks } from "./nativeTasks";
import { textHash } from "./noteDigest";
import { encodePartFrames } from "./partFrames";
import { memoryFs } from "./testing/memoryFs";
import { VaultIndex } from "./vaultIndex";

const V = "/home/ann/Vault";
const utf8 = new TextEncoder();

/** The tasks-only record as the shell writes it. */
function tasksRecord(text: string, path: string): Uint8Array {
  const lines = taskLinesOf(V, path, text);
  const out: number[] = [];
  const u32 = (n: number) => out.push(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff);
  const bytes = (b: Uint8Array) => (u32(b.length), out.push(...b));
  const hash = textHash(text);
  out.push(lines ? NATIVE_TASKS : 0);
  u32(hash % 4294967296);
  u32(Math.floor(hash / 4294967296));
  if (lines) {
    bytes(utf8.encode(lines.noteTitle));
    u32(lines.lineIndexes.length);
    lines.lineIndexes.forEach(u32);
    bytes(lines.raws);
  }
  return Uint8Array.from(out);
}

const plainLines = (l: NoteTaskLines | undefined | null) => l && { noteTitle: l.noteTitle, lineIndexes: [...l.lineIndexes], raws: new TextDecoder().decode(l.raws) };

describe("the tasks-only record", () => {
  const text = "---\ntitle: 'Q'\n---\n# Héading\n- [ ] one\n\t* [x] two ✓\n";
  const record = tasksRecord(text, `${V}/a.md`);

  it("reads back the hash and the lines the extractor gives, or none", () => {
    const got = readNativeTasks(record);
    expect(got.hash).toBe(textHash(text));
    expect(plainLines(got.tasks)).toEqual(plainLines(taskLinesOf(V, `${V}/a.md`, text)));
    expect(readNativeTasks(tasksRecord("no tasks", `${V}/b.md`))).toEqual({ hash: textHash("no tasks"), tasks: null });
  });

  it("refuses a record cut short anywhere, with bytes left over, or with flags it does not know", () => {
    for (let n = 0; n < record.length; n++) expect(() => readNativeTasks(record.subarray(0, n)), `${n} bytes`).toThrow(/cut short/);
    expect(() => readNativeTasks(Uint8Array.from([...record, 0]))).toThrow(/longer than its fields/);
    const flagged = record.slice();
    flagged[0] |= 1;
    expect(() => readNativeTasks(flagged)).toThrow(/unknown flags/);
    // A count of lines past the record's end.
    const many = record.slice();
    const countAt = 1 + 8 + 4 + utf8.encode("Héading").length;
    many[countAt + 3] = 0x40;
    expect(() => readNativeTasks(many)).toThrow(/cut short/);
  });
});

describe("the lazy load of the task lines", () => {
  it("gives each note's hash and lines, from the shell's record or from the bytes of a note it declined", async () => {
    const notes: [string, Uint8Array | null, "record" | "bytes" | "unreadable"][] = [
      ["a.md", utf8.encode("# A\n- [ ] from a record\n"), "record"],
      // Not UTF-8: the shell leaves it to the page, which decodes it lossily.
      ["bad.md", Uint8Array.from([...utf8.encode("# Bad\n- [ ] caf"), 0xc3, 0x0a, ...utf8.encode("- [x] done\r\n")]), "bytes"],
      ["\uFEFFbom.md", Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8.encode("- [ ] marked")]), "bytes"],
      ["none.md", utf8.encode("no tasks"), "record"],
      ["gone.md", null, "unreadable"],
      ["picture.png", utf8.encode("- [ ] not a note"), "bytes"],
    ];
    const listing: PartedEntry[] = notes.map(([name, bytes], i) => ({ name, size: bytes?.length ?? 1, part: i % 2 }));
    const frames = [0, 1].map((part) =>
      encodePartFrames(
        notes
          .filter((_, i) => i % 2 === part)
          .map(([name, bytes, how]) => (how === "record" ? { digest: tasksRecord(new TextDecoder().decode(bytes!), `${V}/${name}`) } : bytes)),
      ),
    );
    const asked: unknown[] = [];
    const deps: LazyLoadDeps = {
      readVaultInParts: async (_path, _parts, options) => (asked.push(options), { listing, parts: ["0", "1"], deflated: false }),
      // Cut into pieces that split the frames.
      vaultPartStream: async (key) => {
        const bytes = frames[Number(key)];
        let at = 0;
        return new ReadableStream({ pull: (c) => (at < bytes.length ? c.enqueue(bytes.slice(at, (at += 7))) : c.close()) });
      },
    };
    const got = await loadLazyFacts(V, { digest: "tasks", extractors: { [TASKS_FACT]: taskLinesOf }, fromRecord: (r) => {
      const { hash, tasks } = readNativeTasks(r);
      return { hash, facts: tasks && { [TASKS_FACT]: tasks } };
    } }, deps);
    expect(asked).toEqual([{ digest: "tasks" }]);
    expect([...got.keys()].sort()).toEqual([`${V}/a.md`, `${V}/bad.md`, `${V}/none.md`, `${V}/\uFEFFbom.md`].sort());
    for (const [name, bytes, how] of notes) {
      if (how === "unreadable" || name.endsWith(".png")) continue;
      const text = new TextDecoder().decode(bytes!).replace(/^\uFEFF/, "");
      const note = got.get(`${V}/${name}`)!;
      expect(note.hash, name).toBe(textHash(text));
      expect(plainLines(note.facts?.[TASKS_FACT] as NoteTaskLines | undefined) ?? null, name).toEqual(plainLines(taskLinesOf(V, `${V}/${name}`, text)));
    }
  });

  it("fails when a part ends early, and stops the other parts", async () => {
    const listing: PartedEntry[] = [{ name: "a.md", size: 1, part: 0 }, { name: "b.md", size: 1, part: 0 }, { name: "c.md", size: 1, part: 1 }];
    const cancelled: string[] = [];
    const deps: LazyLoadDeps = {
      readVaultInParts: async () => ({ listing, parts: ["0", "1"], deflated: false }),
      vaultPartStream: async (key) => {
        const bytes = key === "0" ? encodePartFrames([utf8.encode("- [ ] a")]) : encodePartFrames([utf8.encode("- [ ] c")]);
        let sent = false;
        // Part 1 never ends on its own.
        return new ReadableStream<Uint8Array>({
          pull: (c) => {
            if (!sent) {
              c.enqueue(bytes);
              sent = true;
            } else if (key === "0") c.close();
          },
          cancel: () => void cancelled.push(key),
        });
      },
    };
    await expect(loadLazyFacts(V, { digest: "tasks", extractors: {}, fromRecord: () => ({ hash: 0, facts: null }) }, deps)).rejects.toThrow(/ended early/);
    expect(cancelled).toContain("1");
  });
});

describe("the vault index's lazy facts", () => {
  beforeEach(() => memoryFs.reset());

  const A = `${V}/a.md`;
  const B = `${V}/b.md`;
  const textA = "# A\n- [ ] first\n";
  const textB = "# B\n- [x] second\n";

  /** An index whose lazy load may be held between its read and its merge (`during`), or fail. */
  function lazyIndex() {
    memoryFs.addFile(A, textA);
    memoryFs.addFile(B, textB);
    const control = {
      loads: 0,
      fail: false,
      during: null as null | ((index: VaultIndex) => Promise<void> | void),
      onRead: null as null | ((path: string) => Promise<void> | void),
    };
    const index: VaultIndex = new VaultIndex(V, {
      loadTree: loadVaultTree,
      readVault,
      readText: async (path) => {
        await control.onRead?.(path);
        return readNote(path);
      },
      extractors: { [TASKS_FACT]: taskLinesOf },
      lazyFacts: lazyFactNames,
      async loadLazyFacts(vaultPath, name): Promise<ReadonlyMap<string, LazyNoteFacts>> {
        control.loads++;
        if (control.fail) throw new Error("the shell failed");
        const found = await loadLazyNoteFacts(vaultPath, name);
        const during = control.during;
        control.during = null;
        await during?.(index);
        return found;
      },
    });
    const tasksOf = (path: string) => plainLines(index.snapshot().fact<NoteTaskLines>(TASKS_FACT, path));
    const want = (path: string, text: string) => plainLines(taskLinesOf(V, path, text));
    return { index, control, tasksOf, want };
  }

  const newA = "# A again\n\n- [ ] changed\n";
  it.each([
    { case: "an unchanged note gets its lines", during: null, a: textA },
    {
      case: "a note the app writes meanwhile keeps the lines of its own digest",
      during: (index: VaultIndex) => {
        memoryFs.addFile(A, newA);
        index.noteWritten(A, newA);
      },
      a: newA,
    },
    {
      case: "a note changed elsewhere and re-read meanwhile is read again",
      during: async (index: VaultIndex) => {
        memoryFs.addFile(A, newA);
        await index.load();
      },
      a: newA,
      loads: 2,
    },
  ])("$case", async ({ during, a, loads = 1 }) => {
    const { index, control, tasksOf, want } = lazyIndex();
    await index.ready();
    // The vault's load leaves the lines out.
    expect(tasksOf(A)).toBeUndefined();
    const heard = vi.fn();
    index.subscribe(heard);
    control.during = during;
    await Promise.all([index.loadFacts(TASKS_FACT), index.loadFacts(TASKS_FACT)]);
    expect(control.loads).toBe(loads);
    expect(tasksOf(A)).toEqual(want(A, a));
    expect(tasksOf(B)).toEqual(want(B, textB));
    expect(heard).toHaveBeenCalled();
    // Loaded once per load of the vault.
    await index.loadFacts(TASKS_FACT);
    expect(control.loads).toBe(loads);
  });

  it.each([
    { case: "a re-read keeps the unchanged notes' lines and reads the changed one again", change: "one", loads: 1 },
    { case: "a note changed again after the re-read is left to a whole load", change: "again", loads: 2 },
    { case: "a re-read that changed many notes leaves the fact to a whole load", change: "many", loads: 2 },
    { case: "a second re-read landing while the first's changed note is read again still gives it its lines", change: "overtaken", loads: 1 },
  ])("$case", async ({ change, loads }) => {
    const { index, control, tasksOf, want } = lazyIndex();
    await index.loadFacts(TASKS_FACT);
    const heard = vi.fn();
    index.subscribe(heard);
    memoryFs.addFile(A, newA);
    let latest = newA;
    if (change === "again") {
      latest = "# A third\n- [x] third\n";
      // Between the re-read and the patch's read.
      control.onRead = (path) => {
        if (path === A) memoryFs.addFile(A, latest);
      };
    }
    if (change === "overtaken") {
      // The changed note's text comes back only once another re-read, which finds it unchanged, has landed.
      control.onRead = (path) => {
        control.onRead = null;
        // The first joins the re-read still landing; the second is a re-read of its own.
        if (path === A) return index.load().then(() => index.load());
      };
    }
    const many = Array.from({ length: change === "many" ? 201 : 0 }, (_, i) => `${V}/n${i}.md`);
    for (const path of many) memoryFs.addFile(path, `- [ ] ${path}\n`);
    await index.load();
    control.onRead = null;
    if (change === "again") await index.load();
    await index.loadFacts(TASKS_FACT);
    expect(control.loads).toBe(loads);
    expect(tasksOf(A)).toEqual(want(A, latest));
    expect(tasksOf(B)).toEqual(want(B, textB));
    for (const path of many.slice(0, 3)) expect(tasksOf(path)).toEqual(want(path, `- [ ] ${path}\n`));
    expect(heard).toHaveBeenCalled();
  });

  it("rejects a failed load, and a later call tries again", async () => {
    const { index, control, tasksOf, want } = lazyIndex();
    control.fail = true;
    await expect(index.loadFacts(TASKS_FACT)).rejects.toThrow("the shell failed");
    expect(tasksOf(A)).toBeUndefined();
    control.fail = false;
    await index.loadFacts(TASKS_FACT);
    expect(tasksOf(A)).toEqual(want(A, textA));
  });

  it("leaves a fact the load gives alone", async () => {
    const { index, control } = lazyIndex();
    await index.loadFacts("timeline");
    expect(control.loads).toBe(0);
  });
});
