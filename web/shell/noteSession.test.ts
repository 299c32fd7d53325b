import { beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryFs } from "../vault/testing/memoryFs";
import { NoteStore } from "../vault/noteStore";
import { NoteSession } from "./noteSession";

const V = "/v";
const A = `${V}/a.md`;
const COPY = `${V}/a (conflict from calm-river 2026-04-22).md`;

let fs: MemoryFs;
let session: NoteSession;
let alerts: string[];
/** What the editor holds but has not handed over; `flushPendingEdits` hands it over. */
let pending: { text: string; path: string; epoch: number } | null;

function setup() {
  fs = new MemoryFs();
  fs.addFile(A, "# A\n");
  alerts = [];
  pending = null;
  const store = new NoteStore({
    readBytes: (p) => fs.readTextFileBytes(p),
    writeText: (p, t, o) => fs.writeTextFile(p, t, o),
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

  it("never writes a lossy text back over a note that is not UTF-8", async () => {
    const bytes = new Uint8Array([0x63, 0x61, 0x66, 0xe9, 0x0a]);
    fs.addFile(A, bytes);
    await session.open(A);
    session.save(`${session.getState().text}more\n`, A);
    await settled();
    expect(session.getState().saveState).toBe("error");
    expect(fs.bytes(A)).toEqual(bytes);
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
});
