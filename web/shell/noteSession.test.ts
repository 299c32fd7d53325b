import { beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryFs } from "../vault/testing/memoryFs";
import { NoteStore } from "../vault/noteStore";
import { NoteSession } from "./noteSession";
import type { RoundTripIssue } from "../vault/markdown";

const V = "/v";
const A = `${V}/a.md`;
const COPY = `${V}/a (conflict from calm-river 2026-04-22).md`;

let fs: MemoryFs;
let session: NoteSession;
let alerts: string[];
/** What the editor holds but has not handed over; `flushPendingEdits` hands it over. */
let pending: { text: string; path: string; epoch: number } | null;
/** Set: the next reading of a text for the editor (off the page's thread in the app) waits for `open`. */
let held: { began: () => void; open: () => void } | null;
/** Paths whose next write fails as a full disk would, once per entry. */
let failNextWrite: string[];

/** Holds the next reading of a text for the editor; resolves once it has begun. */
function holdNextReading(): Promise<{ open: () => void }> {
  return new Promise((began) => {
    const h = { began: () => began(h), open: () => {} };
    held = h;
  });
}

function setup() {
  fs = new MemoryFs();
  fs.addFile(A, "# A\n");
  alerts = [];
  pending = null;
  held = null;
  failNextWrite = [];
  const store = new NoteStore({
    readBytes: (p) => fs.readTextFileBytes(p),
    writeText: (p, t, o) => {
      if (failNextWrite.includes(p)) {
        failNextWrite.splice(failNextWrite.indexOf(p), 1);
        return Promise.reject(new Error(`Failed to write file ${p}: No space left on device`));
      }
      return fs.writeTextFile(p, t, o);
    },
    makeFolder: (p) => fs.mkdir(p, { recursive: true }),
    deviceLabel: async () => "calm-river",
    now: () => new Date(2026, 3, 22),
  });
  session = new NoteSession({
    store,
    flushPendingEdits: async () => {
      const p = pending;
      pending = null;
      if (p) session.save(p.text, p.path, p.epoch);
    },
    persist: async () => {},
    alert: (t) => void alerts.push(t),
    readIssues: (): Promise<RoundTripIssue[]> => {
      const h = held;
      held = null;
      if (!h) return Promise.resolve([]);
      return new Promise((resolve) => {
        h.open = () => resolve([]);
        h.began();
      });
    },
  });
}

/** The editor shows the session's note: an edit typed now belongs to its epoch. */
const type = (text: string) => {
  const { path, epoch } = session.getState();
  pending = { text, path: path!, epoch };
};
const copies = () => fs.paths().filter((p) => p.includes("(conflict from "));
const settled = () => vi.waitFor(async () => {
  await session.settleWrites();
  expect(session.getState().saveState).not.toBe("saving");
});

beforeEach(() => {
  setup();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("NoteSession", () => {
  it("opens, saves conditionally, and looks for outside changes only when asked", async () => {
    await session.open(A);
    type("# A\n\nmine\n");
    await session.settleWrites();
    expect(fs.text(A)).toBe("# A\n\nmine\n");
    expect(session.getState()).toMatchObject({ path: A, text: "# A\n\nmine\n", saveState: "saved", notice: null });
    await session.checkOutside();
    expect(session.getState().text).toBe("# A\n\nmine\n");
  });

  it.each([
    {
      name: "changed, nothing unsaved: the new text is shown",
      edit: null,
      outside: () => fs.addFile(A, "# Theirs\n"),
      note: "# Theirs\n",
      shows: [A, "# Theirs\n"],
      copy: undefined,
      notice: null,
    },
    {
      name: "changed with an unsaved edit: the note keeps theirs, the copy ours",
      edit: "# A\n\nmine\n",
      outside: () => fs.addFile(A, "# Theirs\n"),
      note: "# Theirs\n",
      shows: [A, "# Theirs\n"],
      copy: "# A\n\nmine\n",
      notice: `"a.md" was changed by another program. It now shows that text; yours was kept in "${COPY.slice(3)}".`,
    },
    {
      name: "the same text written elsewhere: no copy",
      edit: "# Same\n",
      outside: () => fs.addFile(A, "# Same\n"),
      note: "# Same\n",
      shows: [A, "# Same\n"],
      copy: undefined,
      notice: null,
    },
    {
      name: "deleted with an unsaved edit: the copy holds ours and is open",
      edit: "# A\n\nmine\n",
      outside: () => void fs.remove(A),
      note: undefined,
      shows: [COPY, "# A\n\nmine\n"],
      copy: "# A\n\nmine\n",
      notice: `"a.md" was deleted by another program. Your text was kept in "${COPY.slice(3)}", now open.`,
    },
    {
      name: "deleted, only read in this run: closed with a notice, nothing recreated",
      edit: null,
      outside: () => void fs.remove(A),
      note: undefined,
      shows: [null, null],
      copy: undefined,
      notice: `"a.md" was deleted by another program.`,
    },
  ])("$name", async ({ edit, outside, note, shows, copy, notice }) => {
    await session.open(A);
    if (edit) type(edit);
    outside();
    await session.checkOutside();
    await settled();
    expect(fs.text(A)).toBe(note);
    expect(copy === undefined ? copies() : copies().map((p) => fs.text(p))).toEqual(copy === undefined ? [] : [copy]);
    const s = session.getState();
    expect([s.path, s.text]).toEqual(shows);
    expect(s.notice).toBe(notice);
  });

  it("an edit typed over a text that was since replaced goes to the copy, never over the new text", async () => {
    await session.open(A);
    const old = session.getState().epoch;
    type("# A\n\nmine\n");
    fs.addFile(A, "# Theirs\n");
    await session.checkOutside();
    expect(session.getState().epoch).toBeGreaterThan(old);
    // The replaced editor's last words, late.
    session.save("# A\n\nmine, and more\n", A, old);
    await settled();
    expect(fs.text(A)).toBe("# Theirs\n");
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine, and more\n"]);
    // The editor of the new text saves over it as usual.
    session.save("# Theirs\n\nthen mine\n", A, session.getState().epoch);
    await settled();
    expect(fs.text(A)).toBe("# Theirs\n\nthen mine\n");
  });

  it("a note deleted elsewhere after the app saved it keeps its text in a copy", async () => {
    await session.open(A);
    type("# A\n\nsaved words\n");
    await session.settleWrites();
    await fs.remove(A);
    await session.checkOutside();
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nsaved words\n"]);
    expect(session.getState().path).toBe(COPY);
  });

  it.each([
    { name: "renamed", note: A, from: A, to: `${V}/b.md`, now: `${V}/b.md` },
    { name: "moved with its folder", note: `${V}/w/a.md`, from: `${V}/w`, to: `${V}/x`, now: `${V}/x/a.md` },
  ])("a note saved here, then $name by the app and deleted elsewhere, keeps its text in a copy", async ({ note, from, to, now }) => {
    fs.addFile(note, "# A\n");
    await session.open(note);
    type("# A\n\nsaved words\n");
    await session.settleWrites();
    await fs.rename(from, to);
    expect(session.renamed(from, to)).toBe(now);
    await fs.remove(now);
    await session.checkOutside();
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nsaved words\n"]);
    expect(session.getState().path).toBe(copies()[0]);
  });

  // While a text read from outside is made ready for the editor, the editor still shows the old
  // one; an edit it hands over then was typed over the old text.
  it.each([
    { name: "the outside-change check", reload: () => session.checkOutside() },
    { name: "the reload after a pull", reload: () => session.reread(A, { dropOnFailure: false }) },
  ])("$name: an edit of the old editor meanwhile never lands over the new text", async ({ reload }) => {
    await session.open(A);
    const old = session.getState().epoch;
    fs.addFile(A, "# Theirs\n");
    const reading = holdNextReading();
    const reloaded = reload();
    const h = await reading;
    session.save("# A\n\nmine\n", A, old);
    await session.settleWrites(A);
    h.open();
    await reloaded;
    await settled();
    expect(session.getState().text).toBe("# Theirs\n");
    expect(fs.text(A)).toBe("# Theirs\n");
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine\n"]);
  });

  // "café" in Latin-1: the é byte is no UTF-8, and the editor shows U+FFFD for it.
  const latin1 = new Uint8Array([0x63, 0x61, 0x66, 0xe9, 0x0a]);
  it.each([
    { name: "opened as such", opened: true, then: async () => A },
    { name: "changed so by another program, found by the outside-change check", then: async () => (fs.addFile(A, latin1), await session.checkOutside(), A) },
    { name: "changed so by another program, read again after a pull", then: async () => (fs.addFile(A, latin1), await session.reread(A, { dropOnFailure: true }), A) },
    {
      name: "changed so by another program, met by a save (that edit goes to a copy)",
      then: async () => {
        session.save("# A\n\nmine\n", A, session.getState().epoch);
        fs.addFile(A, latin1);
        await settled();
        return A;
      },
    },
    { name: "opened as such, then renamed by the app", opened: true, then: async () => (await fs.rename(A, `${V}/b.md`), session.renamed(A, `${V}/b.md`)!) },
  ])("never writes a lossy text back over a note that is not UTF-8: $name", async ({ opened, then }) => {
    if (opened) fs.addFile(A, latin1);
    await session.open(A);
    const path = await then();
    const { text, epoch } = session.getState();
    expect(text).toBe("caf\uFFFD\n");
    session.save(`${text}more\n`, path, epoch);
    await settled();
    expect(session.getState().saveState).toBe("error");
    expect(fs.bytes(path)).toEqual(latin1);
  });

  it("follows the app's renames and drops late edits of notes it deleted", async () => {
    await session.open(A);
    await fs.rename(A, `${V}/b.md`);
    expect(session.renamed(A, `${V}/b.md`)).toBe(`${V}/b.md`);
    session.save("late", A);
    await settled();
    expect(fs.text(`${V}/b.md`)).toBe("late");

    await fs.remove(`${V}/b.md`);
    expect(session.deleted(`${V}/b.md`)).toBe(true);
    session.save("later", `${V}/b.md`);
    await settled();
    expect(fs.has(`${V}/b.md`)).toBe(false);
    expect(session.getState().path).toBeNull();
  });

  // x/n.md was renamed or deleted by the app, its folder x renamed away, then the folder y holding
  // the open note n.md renamed to x: the open note is now at the path an old move names.
  it.each([
    { name: "renamed", first: async (p: string) => (await fs.rename(p, `${V}/x/old.md`), session.renamed(p, `${V}/x/old.md`)) },
    { name: "deleted", first: async (p: string) => (await fs.remove(p), session.deleted(p)) },
  ])("edits land in a note that took over the path of one the app $name before", async ({ first }) => {
    const XN = `${V}/x/n.md`;
    fs.addFile(XN, "old x\n");
    fs.addFile(`${V}/y/n.md`, "y\n");
    await first(XN);
    await fs.rename(`${V}/x`, `${V}/archive`);
    session.renamed(`${V}/x`, `${V}/archive`);
    await session.open(`${V}/y/n.md`);
    await fs.rename(`${V}/y`, `${V}/x`);
    expect(session.renamed(`${V}/y`, `${V}/x`)).toBe(XN);
    session.save("y\n\nmine\n", XN, session.getState().epoch);
    await settled();
    expect(fs.text(XN)).toBe("y\n\nmine\n");
    expect(fs.has(`${V}/x/old.md`)).toBe(false);
  });
});

describe("NoteSession when the note's folder goes too", () => {
  it("an edit met by the deletion of the note's whole folder is kept, never dropped unseen", async () => {
    const P = `${V}/p/a.md`;
    fs.addFile(P, "# A\n");
    await session.open(P);
    type("# A\n\nmine\n");
    await fs.remove(`${V}/p`, { recursive: true });
    await session.checkOutside();
    await settled();
    const kept = fs.paths().filter((p) => fs.text(p) === "# A\n\nmine\n");
    const s = session.getState();
    // Either on disk, or still in front of the user with a word of why it is not.
    expect(kept.length > 0 || (s.text === "# A\n\nmine\n" && alerts.length > 0)).toBe(true);
  });
});

describe("NoteSession after a save that failed", () => {
  it.each([
    { name: "changed elsewhere", outside: () => fs.addFile(A, "# Theirs\n"), note: "# Theirs\n", shows: [A, "# Theirs\n"] },
    { name: "deleted elsewhere", outside: () => void fs.remove(A), note: undefined, shows: [COPY, "# A\n\nmine\n"] },
  ])("the text it left only on screen is kept when the note is $name", async ({ outside, note, shows }) => {
    await session.open(A);
    failNextWrite.push(A);
    type("# A\n\nmine\n");
    await settled();
    expect(session.getState().saveState).toBe("error");
    outside();
    await session.checkOutside();
    await settled();
    expect(fs.text(A)).toBe(note);
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine\n"]);
    const s = session.getState();
    expect([s.path, s.text]).toEqual(shows);
    expect(s.notice).toContain(COPY.slice(3));
  });

  it.each([
    { name: "the editor coming back from another view", outside: () => {}, reread: () => session.reread(A, { dropOnFailure: true }), note: "# A\n" },
    { name: "a pull", outside: () => fs.addFile(A, "# Pulled\n"), reread: () => session.reread(A, { dropOnFailure: false }), note: "# Pulled\n" },
  ])("the text it left only on screen is kept when the note is read again for $name", async ({ outside, reread, note }) => {
    await session.open(A);
    failNextWrite.push(A);
    type("# A\n\nmine\n");
    await settled();
    outside();
    await reread();
    await settled();
    expect(fs.text(A)).toBe(note);
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine\n"]);
    expect(session.getState()).toMatchObject({ path: A, text: note });
    expect(session.getState().notice).toContain(COPY.slice(3));
  });

  it("when even the copy cannot be written, the text stays on screen and theirs stays in the note", async () => {
    await session.open(A);
    failNextWrite.push(A);
    type("# A\n\nmine\n");
    await settled();
    fs.addFile(A, "# Theirs\n");
    failNextWrite.push(COPY, COPY);
    await session.checkOutside();
    expect(session.getState()).toMatchObject({ path: A, text: "# A\n\nmine\n", saveState: "error" });
    expect(alerts).toHaveLength(1);
    // The editor saves again: it meets their text and keeps ours beside it.
    type("# A\n\nmine, more\n");
    await settled();
    expect(fs.text(A)).toBe("# Theirs\n");
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine, more\n"]);
  });
});

describe("NoteSession when another note is opened", () => {
  it.each([
    { name: "changed", outside: () => fs.addFile(A, "# Theirs\n"), note: "# Theirs\n" },
    { name: "deleted", outside: () => void fs.remove(A), note: undefined },
  ])("an edit that meets a note $name elsewhere as the user leaves it is kept, and the user told where", async ({ outside, note }) => {
    const B = `${V}/b.md`;
    fs.addFile(B, "# B\n");
    await session.open(A);
    type("# A\n\nmine\n");
    outside();
    await session.open(B);
    await settled();
    expect(fs.text(A)).toBe(note);
    expect(copies().map((p) => fs.text(p))).toEqual(["# A\n\nmine\n"]);
    const s = session.getState();
    expect(s.path).toBe(B);
    const told = [...alerts, s.notice ?? ""].join("\n");
    expect(told).toContain(COPY.slice(3));
  });
});
