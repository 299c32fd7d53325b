import { beforeEach, describe, expect, it } from "vitest";
import { MemoryFs } from "./testing/memoryFs";
import { NoteStore, NotUtf8Error, conflictCopyPath } from "./noteStore";

const V = "/home/ann/Vault";
const NOTE = `${V}/plan.md`;
const COPY = `${V}/plan (conflict from calm-river 2026-04-22).md`;

/** The memory file system, which makes the shell's conditional writes too. */
function fsWithHashes() {
  const fs = new MemoryFs();
  const writes: string[] = [];
  const deps = {
    readBytes: (path: string) => fs.readTextFileBytes(path),
    writeText(path: string, text: string, options: { expectedHash?: string; createNew?: boolean }) {
      writes.push(path);
      return fs.writeTextFile(path, text, options);
    },
    deviceLabel: async () => "calm-river",
    now: () => new Date(2026, 3, 22, 23, 30),
  };
  return { fs, writes, deps };
}

let env: ReturnType<typeof fsWithHashes>;
let store: NoteStore;
let told: [string, string][];

beforeEach(() => {
  env = fsWithHashes();
  told = [];
  store = new NoteStore({ ...env.deps, written: (p, t) => told.push([p, t]) });
  env.fs.addFile(NOTE, "mine before");
});

describe("NoteStore.write", () => {
  it.each([
    {
      name: "the file holds what was read: written",
      outside: () => {},
      result: { status: "written" },
      note: "mine after",
      copies: {},
      toldIndex: [[NOTE, "mine after"]],
    },
    {
      name: "changed on disk: the note keeps the outside text, ours goes to a conflict copy",
      outside: () => env.fs.addFile(NOTE, "theirs"),
      result: { status: "conflict", diskText: "theirs", conflictCopy: COPY },
      note: "theirs",
      copies: { [COPY]: "mine after" },
      toldIndex: [[COPY, "mine after"]],
    },
    {
      name: "the conflict name is taken: the copy is numbered -2",
      outside: () => {
        env.fs.addFile(NOTE, "theirs");
        env.fs.addFile(COPY, "an older copy");
      },
      result: { status: "conflict", diskText: "theirs", conflictCopy: `${V}/plan (conflict from calm-river 2026-04-22)-2.md` },
      note: "theirs",
      copies: { [COPY]: "an older copy", [`${V}/plan (conflict from calm-river 2026-04-22)-2.md`]: "mine after" },
      toldIndex: [[`${V}/plan (conflict from calm-river 2026-04-22)-2.md`, "mine after"]],
    },
    {
      name: "deleted on disk: the note stays deleted, ours goes to a conflict copy",
      outside: () => void env.fs.remove(NOTE),
      result: { status: "conflict", diskText: null, conflictCopy: COPY },
      note: undefined,
      copies: { [COPY]: "mine after" },
      toldIndex: [[COPY, "mine after"]],
    },
    {
      name: "the disk already holds the same text: no copy",
      outside: () => env.fs.addFile(NOTE, "mine after"),
      result: { status: "written" },
      note: "mine after",
      copies: {},
      toldIndex: [[NOTE, "mine after"]],
    },
  ])("$name", async ({ outside, result, note, copies, toldIndex }) => {
    await store.read(NOTE);
    outside();
    expect(await store.write(NOTE, "mine after")).toEqual(result);
    expect(env.fs.text(NOTE)).toBe(note);
    const onDisk = Object.fromEntries(
      env.fs.paths().filter((p) => p.includes("(conflict")).map((p) => [p, env.fs.text(p)]),
    );
    expect(onDisk).toEqual(copies);
    // The index hears of every text this store put on disk, and of nothing else.
    expect(told).toEqual(toldIndex);
  });

  it("after a conflict the next write goes over the outside text it has now read", async () => {
    await store.read(NOTE);
    env.fs.addFile(NOTE, "theirs");
    await store.write(NOTE, "mine");
    expect(await store.write(NOTE, "theirs, then mine")).toEqual({ status: "written" });
    expect(env.fs.text(NOTE)).toBe("theirs, then mine");
  });

  it("a conflict copy that could not be written leaves the outside text guarded against the next save", async () => {
    let diskFull = true;
    const failing = new NoteStore({
      ...env.deps,
      writeText(path, text, options) {
        if (diskFull && path !== NOTE) return Promise.reject(new Error(`Failed to write file ${path}: No space left on device`));
        return env.deps.writeText(path, text, options);
      },
    });
    await failing.read(NOTE);
    env.fs.addFile(NOTE, "theirs");
    await expect(failing.write(NOTE, "mine")).rejects.toThrow(/No space left/);
    // The editor still holds "mine" and saves it again once there is room: theirs stays.
    diskFull = false;
    expect(await failing.write(NOTE, "mine, more")).toEqual({ status: "conflict", diskText: "theirs", conflictCopy: COPY });
    expect(env.fs.text(NOTE)).toBe("theirs");
    expect(env.fs.text(COPY)).toBe("mine, more");
  });

  it("a note never read is only created, never replaced", async () => {
    const r = await store.write(NOTE, "blind write");
    expect(r).toMatchObject({ status: "conflict", diskText: "mine before" });
    expect(env.fs.text(NOTE)).toBe("mine before");
    expect(await store.write(`${V}/new.md`, "new")).toEqual({ status: "written" });
  });
});

describe("NoteStore.update", () => {
  it("transforms the current text, or refuses without writing", async () => {
    expect(await store.update(NOTE, (t) => t + "!")).toBe("mine before!");
    expect(env.fs.text(NOTE)).toBe("mine before!");

    env.writes.length = 0;
    await expect(
      store.update(NOTE, () => {
        throw new Error("stale task line");
      }),
    ).rejects.toThrow("stale task line");
    expect(env.writes).toEqual([]);
  });

  it("keeps a byte-order mark the note began with, through updates and saves", async () => {
    const bom = `${V}/bom.md`;
    env.fs.addFile(bom, new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("- [ ] task\n")]));
    expect(await store.update(bom, (t) => t.replace("[ ]", "[x]"))).toBe("- [x] task\n");
    expect(await store.write(bom, "- [x] task\nmore\n")).toEqual({ status: "written" });
    const bytes = await env.fs.readTextFileBytes(bom);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.slice(3))).toBe("- [x] task\nmore\n");
  });

  it("refuses a note that is not valid UTF-8, and one changed between read and write", async () => {
    env.fs.addFile(`${V}/latin1.md`, new Uint8Array([0x63, 0x61, 0x66, 0xe9]));
    await expect(store.update(`${V}/latin1.md`, (t) => t + "x")).rejects.toBeInstanceOf(NotUtf8Error);
    expect(env.fs.bytes(`${V}/latin1.md`)).toEqual(new Uint8Array([0x63, 0x61, 0x66, 0xe9]));

    await expect(
      store.update(NOTE, (t) => {
        env.fs.addFile(NOTE, "theirs, meanwhile");
        return t + "!";
      }),
    ).rejects.toThrow(/changed on disk/);
    expect(env.fs.text(NOTE)).toBe("theirs, meanwhile");
  });
});

describe("NoteStore ordering and paths", () => {
  it("runs the calls for one path one after another, in call order", async () => {
    const order: string[] = [];
    const slow = new NoteStore({
      ...env.deps,
      async writeText(path, text, options) {
        order.push(`start ${text}`);
        await new Promise((r) => setTimeout(r, text === "first" ? 20 : 0));
        await env.deps.writeText(path, text, options);
        order.push(`end ${text}`);
      },
    });
    await slow.read(NOTE);
    const results = await Promise.all([
      slow.write(NOTE, "first"),
      slow.update(NOTE, (t) => `${t} second`),
      slow.write(NOTE, "third"),
    ]);
    expect(order).toEqual(["start first", "end first", "start first second", "end first second", "start third", "end third"]);
    expect(results[2]).toEqual({ status: "written" });
    expect(env.fs.text(NOTE)).toBe("third");
  });

  it("a moved note keeps its base under the new path", async () => {
    await store.read(NOTE);
    await env.fs.rename(NOTE, `${V}/moved.md`);
    store.moved(NOTE, `${V}/moved.md`);
    expect(await store.write(`${V}/moved.md`, "after the move")).toEqual({ status: "written" });
  });

  it("a note moved onto a name whose earlier note began with a byte-order mark is saved without one", async () => {
    const old = `${V}/old.md`;
    env.fs.addFile(old, new Uint8Array([0xef, 0xbb, 0xbf, 0x6f, 0x6c, 0x64]));
    await store.read(old);
    await env.fs.remove(old); // by another program
    await store.read(NOTE);
    await env.fs.rename(NOTE, old);
    store.moved(NOTE, old);
    expect(await store.write(old, "mine after")).toEqual({ status: "written" });
    expect(env.fs.bytes(old)).toEqual(new TextEncoder().encode("mine after"));
  });

  it.each([
    ["a/plan.md", "a/plan (conflict from calm-river 2026-04-22).md"],
    ["notes/README", "notes/README (conflict from calm-river 2026-04-22)"],
    ["archive.old/plan", "archive.old/plan (conflict from calm-river 2026-04-22)"],
    ["a/plan.tar.md", "a/plan.tar (conflict from calm-river 2026-04-22).md"],
  ])("names the copy of %s %s", (path, copy) => {
    expect(conflictCopyPath(`/v/${path}`, "calm-river", new Date(2026, 3, 22, 23, 59))).toBe(`/v/${copy}`);
  });
});

describe("conflict copies of notes with names near the length limit", () => {
  const bytesOf = (s: string) => new TextEncoder().encode(s).length;
  /** Refuses, as the file system does, a name longer than 255 bytes. */
  function limitedStore() {
    return new NoteStore({
      ...env.deps,
      writeText(path, text, options) {
        const name = path.slice(path.lastIndexOf("/") + 1);
        if (bytesOf(name) > 255) return Promise.reject(new Error(`Failed to write file ${path}: File name too long`));
        return env.deps.writeText(path, text, options);
      },
    });
  }

  it.each([
    { name: "ASCII", stem: "n".repeat(252) },
    { name: "two-byte letters", stem: "é".repeat(126) },
    { name: "characters outside the BMP", stem: "a" + "😀".repeat(62) },
  ])("a note whose name is full ($name) still gets its copy, under a name the disk takes", async ({ stem }) => {
    const note = `${V}/${stem}.md`;
    expect(bytesOf(`${stem}.md`)).toBeLessThanOrEqual(255);
    env.fs.addFile(note, "mine before");
    const limited = limitedStore();
    await limited.read(note);
    env.fs.addFile(note, "theirs");
    const first = await limited.write(note, "mine after");
    env.fs.addFile(note, "theirs again");
    const second = await limited.write(note, "mine, later");
    const made = [first, second].map((r) => (r.status === "conflict" ? r.conflictCopy : ""));
    expect(made.map((p) => env.fs.text(p))).toEqual(["mine after", "mine, later"]);
    for (const p of made) {
      const name = p.slice(p.lastIndexOf("/") + 1);
      expect(bytesOf(name)).toBeLessThanOrEqual(255);
      expect(name).toMatch(/ \(conflict from calm-river 2026-04-22\)(-2)?\.md$/);
      expect(name).not.toContain("\uFFFD");
      // Whole characters only: a cut pair would not survive the trip to UTF-8.
      expect(new TextDecoder().decode(new TextEncoder().encode(name))).toBe(name);
    }
    expect(env.fs.text(note)).toBe("theirs again");
  });
});
