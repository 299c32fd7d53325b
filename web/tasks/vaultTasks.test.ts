import { describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { NotUtf8Error } from "../vault";
import { memoryVault } from "./testing/memoryVault";
import { collectVaultTasks, noteTitleOf, setTaskChecked, setTaskText, taskLinesOf, tasksOfNote, type VaultTask } from "./vaultTasks";

const FIXTURE = {
  "inbox.md": "# Inbox\n\n- [ ] buy milk\n- [x] call mom\n",
  "projects/garden.md":
    "---\ntitle: Ignored\n---\n# Garden\n\n- [ ] dig\n  - [ ] sub task\n\t+ [X] done\n```md\n- [ ] in a fence\n```\n- [ ]\n-[ ] nope\n",
  "windows.md": "# Windows\r\n- [ ] crlf one\r\n- [x] crlf two\r\n",
  "plain.md": "No tasks here [x].\n",
  "bare.md": "- [ ] ",
};

describe("collectVaultTasks", () => {
  it("lists every task line: notes in tree order, lines in file order", async () => {
    const v = memoryVault(FIXTURE);
    const tasks = await collectVaultTasks(v.index);
    expect(tasks.map((t) => [t.slug, t.noteTitle, t.lineIndex, t.checked, t.text])).toEqual([
      ["projects/garden", "Garden", 5, false, "dig"],
      ["projects/garden", "Garden", 6, false, "sub task"],
      ["projects/garden", "Garden", 7, true, "done"],
      ["projects/garden", "Garden", 9, false, "in a fence"],
      ["bare", "bare", 0, false, ""],
      ["inbox", "Inbox", 2, false, "buy milk"],
      ["inbox", "Inbox", 3, true, "call mom"],
      ["windows", "Windows", 1, false, "crlf one"],
      ["windows", "Windows", 2, true, "crlf two"],
    ]);
    expect(tasks[1]).toMatchObject({ path: "/v/projects/garden.md", raw: "  - [ ] sub task" });
    // The CR of a CR LF line is its ending, not part of the line.
    expect(tasks[7].raw).toBe("- [ ] crlf one");
    // What the index keeps of each note gives back every field of its tasks.
    const order = ["projects/garden.md", "bare.md", "inbox.md", "plain.md", "windows.md"] as const;
    expect(tasks).toEqual(order.flatMap((n) => tasksOfNote("/v", `/v/${n}`, FIXTURE[n])));
  });

  it("gives back task lines beyond ASCII exactly as the note holds them", async () => {
    const notes = {
      "accents.md": "# Café\n- [ ] crème brûlée\n",
      "wide.md": "- [x] 日本語のタスク\n- [ ] clef 𝄞 and ☕ at the end\n",
      "mixed.md": "plain\n- [ ] ascii first\n- [ ] then Ωmega\n",
    } as const;
    const tasks = await collectVaultTasks(memoryVault(notes).index);
    const order = ["accents.md", "mixed.md", "wide.md"] as const;
    expect(tasks).toEqual(order.flatMap((n) => tasksOfNote("/v", `/v/${n}`, notes[n])));
    expect(tasks.map((t) => t.text)).toContain("clef 𝄞 and ☕ at the end");
  });

  it("fails with the index's load error", async () => {
    const v = memoryVault({});
    v.fs.reset(); // the vault folder is gone
    await expect(collectVaultTasks(v.index)).rejects.toThrow(/No such file/);
  });

  it("reads no note again: the first scan loads the lines the vault's load left out, a second reuses them, an edit re-parses only its note", async () => {
    const v = memoryVault(FIXTURE);
    await v.index.load();
    expect(v.extracted).toBe(0);
    const first = await collectVaultTasks(v.index);
    expect(v.extracted).toBe(5);
    v.fs.resetCalls();
    expect(await collectVaultTasks(v.index)).toEqual(first);
    expect(v.fs.totalCalls).toBe(0);
    expect(v.extracted).toBe(5);

    const buy = first.find((t) => t.text === "buy milk")!;
    expect(await setTaskChecked(v.notes, buy, true)).toEqual({ ok: true, newRaw: "- [x] buy milk" });
    expect(v.fs.calls).toEqual({ read_text_file: 1, write_text_file: 1 });
    const after = await collectVaultTasks(v.index);
    expect(v.extracted).toBe(6);
    expect(after.find((t) => t.lineIndex === 2 && t.slug === "inbox")?.checked).toBe(true);
    expect(v.fs.calls).toEqual({ read_text_file: 1, write_text_file: 1 });
  });
});

describe("tasksOfNote", () => {
  it.each<[string, string, [number, string][]]>([
    ["lines split at LF only", "- [ ] a\n\n- [x] b", [[0, "- [ ] a"], [2, "- [x] b"]]],
    ["CR LF lines, and a final CR", "x\r\n- [ ] a\r\n- [ ] b\r", [[1, "- [ ] a"], [2, "- [ ] b"]]],
    ["a lone CR does not end a line", "- [ ] a\r- [ ] b\n- [ ] c", [[1, "- [ ] c"]]],
    ["U+2028 does not end a line", "x\u2028- [ ] a\n- [ ] b\u2029c\n- [ ] d", [[2, "- [ ] d"]]],
    ["a box later in a line is no task", "see - [ ] a\n  - [ ] b", [[1, "  - [ ] b"]]],
    ["empty note", "", []],
    ["markers, boxes and indents", "\t* [X] a\n+\t[x]\tb\n \t - [ ] c", [[0, "\t* [X] a"], [1, "+\t[x]\tb"], [2, " \t - [ ] c"]]],
    ["no blank after the marker or the box", "-[ ] a\n- [ ]a\n- [ ]\n- [ ] ", [[3, "- [ ] "]]],
    ["a box the line does not start with", "- - [ ] a\n1. [ ] b\n\u00a0- [ ] c", []],
    ["two CRs, or a CR inside, are no line ending", "- [ ] a\r\r\n- [ ] b\rc\n- [ ] d\r\n", [[2, "- [ ] d"]]],
    ["a line ending in a lone CR at the end", "x\n- [ ] a\r", [[1, "- [ ] a"]]],
  ])("%s", (_name, text, expected) => {
    expect(tasksOfNote("/v", "/v/n.md", text).map((t) => [t.lineIndex, t.raw])).toEqual(expected);
  });

  // The task lines as one pattern over the whole note finds them, each match then checked to be a
  // whole line: the scan must find the same lines, with the same numbers.
  function tasksByPattern(text: string): [number, string][] {
    const out: [number, string][] = [];
    const pattern = /^[ \t]*[-*+][ \t]+\[[ xX]\][ \t]+.*$/gm;
    for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
      const start = m.index;
      const end = start + m[0].length;
      if (start > 0 && text[start - 1] !== "\n") continue;
      if (end < text.length && text[end] !== "\n" && !(text[end] === "\r" && (end + 1 === text.length || text[end + 1] === "\n"))) continue;
      out.push([text.slice(0, start).split("\n").length - 1, m[0]]);
    }
    return out;
  }

  it("finds the lines a pattern over the whole note finds, on mixed texts", () => {
    const pieces = ["\n- [ ] ", "\n\t* [x]\t", "- ", "* ", "+", "-", " ", "\t", "[ ]", "[x]", "[X]", "[", "]", "a", "é", "\n", "\n", "\r", "\r\n", "\u2028", "\u2029", "x "];
    let seed = 7;
    const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 8) / 2 ** 24;
    let tasks = 0;
    for (let k = 0; k < 3000; k++) {
      let text = "";
      for (let j = Math.floor(random() * 40); j > 0; j--) text += pieces[Math.floor(random() * pieces.length)];
      const expected = tasksByPattern(text);
      tasks += expected.length;
      expect(tasksOfNote("/v", "/v/n.md", text).map((t) => [t.lineIndex, t.raw]), JSON.stringify(text)).toEqual(expected);
      // What the index keeps of them: the same lines.
      const kept = taskLinesOf("/v", "/v/n.md", text);
      const keptLines = kept ? new TextDecoder().decode(kept.raws).split("\n").map((raw, i) => [kept.lineIndexes[i], raw]) : [];
      expect(keptLines, JSON.stringify(text)).toEqual(expected);
    }
    expect(tasks).toBeGreaterThan(1000); // the texts do hold tasks
  });
});

describe("noteTitleOf", () => {
  it.each([
    ["first # heading", "intro\n# Title \n# Second", "/v/a.md", "Title"],
    ["## is no title", "## Sub\n", "/v/Plan.MD", "Plan"],
    ["heading after front matter; keys play no part", "---\ntitle: T\n---\n# Real\n", "/v/a.md", "Real"],
    ["a heading inside the front matter is cut off with it", "---\n# not\n---\nbody\n", "/v/dir/Note.md", "Note"],
    ["a lone # takes the next line", "#\nText\n", "/v/a.md", "Text"],
    ["CR LF heading", "# Win\r\nbody", "/v/a.md", "Win"],
  ])("%s", (_name, text, path, title) => {
    expect(noteTitleOf(text, path)).toBe(title);
  });
});

async function taskOf(v: ReturnType<typeof memoryVault>, text: string): Promise<VaultTask> {
  const t = (await collectVaultTasks(v.index)).find((x) => x.text === text);
  if (!t) throw new Error(`no task ${text}`);
  return t;
}

describe("setTaskChecked and setTaskText", () => {
  it.each<[string, string, string, (v: ReturnType<typeof memoryVault>, t: VaultTask) => Promise<unknown>, string]>([
    ["tick", "# N\n- [ ] a\n- [ ] b\n", "b", (v, t) => setTaskChecked(v.notes, t, true), "# N\n- [ ] a\n- [x] b\n"],
    ["untick an indented capital X", "x\n\t* [X] a\n", "a", (v, t) => setTaskChecked(v.notes, t, false), "x\n\t* [ ] a\n"],
    ["tick a capital X writes x", "- [X] done", "done", (v, t) => setTaskChecked(v.notes, t, true), "- [x] done"],
    ["tick keeps CR LF everywhere", "# W\r\n- [ ] a\r\nend\r\n", "a", (v, t) => setTaskChecked(v.notes, t, true), "# W\r\n- [x] a\r\nend\r\n"],
    ["text: separators become one blank", "  * [X]   old\n", "old", (v, t) => setTaskText(v.notes, t, "new"), "  * [X] new\n"],
    ["text: empty", "- [ ] a\n", "a", (v, t) => setTaskText(v.notes, t, ""), "- [ ] \n"],
    ["text keeps CR LF", "- [ ] a\r\n- [ ] b\r\n", "a", (v, t) => setTaskText(v.notes, t, "\u23EB a"), "- [ ] \u23EB a\r\n- [ ] b\r\n"],
  ])("%s writes that line and nothing else", async (_name, before, text, edit, after) => {
    const v = memoryVault({ "n.md": before });
    await edit(v, await taskOf(v, text));
    expect(v.text("n.md")).toBe(after);
  });

  it("returns the written line, which passes the next check", async () => {
    const v = memoryVault({ "n.md": "- [ ] a\n" });
    const t = await taskOf(v, "a");
    const r1 = await setTaskText(v.notes, t, "\u{1F53A} a");
    expect(r1).toEqual({ ok: true, newRaw: "- [ ] \u{1F53A} a" });
    const r2 = await setTaskChecked(v.notes, { ...t, raw: r1.newRaw! }, true);
    expect(r2).toEqual({ ok: true, newRaw: "- [x] \u{1F53A} a" });
    expect(v.text("n.md")).toBe("- [x] \u{1F53A} a\n");
  });

  it.each<[string, (text: string) => string]>([
    ["the line was edited", (s) => s.replace("- [ ] b", "- [ ] b!")],
    ["a line was inserted above", (s) => "new line\n" + s],
    ["the line was removed", (s) => s.replace("- [ ] b\n", "")],
    ["the note was cut short", () => "# N\n"],
    ["the line ends changed and the line moved", (s) => s.replace("# N\n", "")],
  ])("refuses when %s, and the file stays byte for byte", async (_name, outside) => {
    const v = memoryVault({ "n.md": "# N\n- [ ] a\n- [ ] b\n" });
    const t = await taskOf(v, "b");
    const changed = outside(v.text("n.md")!);
    v.fs.addFile(v.path("n.md"), changed);
    expect(await setTaskChecked(v.notes, t, true)).toEqual({ ok: false, newRaw: null, refusal: "stale" });
    expect(await setTaskText(v.notes, t, "c")).toEqual({ ok: false, newRaw: null, refusal: "stale" });
    expect(v.text("n.md")).toBe(changed);
  });

  it("never overwrites a change that lands between the read and the write", async () => {
    const v = memoryVault({ "n.md": "- [ ] a\n" });
    const t = await taskOf(v, "a");
    v.setBeforeWrite(() => v.fs.addFile(v.path("n.md"), "- [ ] a\nadded elsewhere\n"));
    await expect(setTaskChecked(v.notes, t, true)).rejects.toThrow(/changed on disk/);
    expect(v.text("n.md")).toBe("- [ ] a\nadded elsewhere\n");
  });

  it("refuses a text with a line break without touching the file", async () => {
    const v = memoryVault({ "n.md": "- [ ] a\n" });
    const t = await taskOf(v, "a");
    v.fs.resetCalls();
    for (const text of ["a\nb", "a\r", "a\u2028b", "a\u2029"]) {
      expect(await setTaskText(v.notes, t, text)).toEqual({ ok: false, newRaw: null, refusal: "line-break" });
    }
    expect(v.fs.totalCalls).toBe(0);
  });

  it("never rewrites a note that is not valid UTF-8", async () => {
    const bytes = new Uint8Array([...new TextEncoder().encode("- [ ] a\n"), 0xff, 0x0a]);
    const v = memoryVault({ "n.md": bytes });
    const t = await taskOf(v, "a");
    await expect(setTaskChecked(v.notes, t, true)).rejects.toBeInstanceOf(NotUtf8Error);
    expect(v.fs.bytes(v.path("n.md"))).toEqual(bytes);
  });

  it("runs edits of one note in call order: a tick then a text change both land", async () => {
    const v = memoryVault({ "n.md": "- [ ] a\n" });
    const t = await taskOf(v, "a");
    const tick = setTaskChecked(v.notes, t, true);
    // Started before the tick finished, from the line the tick will leave.
    const text = setTaskText(v.notes, { ...t, raw: "- [x] a" }, "\u23EB a");
    expect(await tick).toMatchObject({ ok: true });
    expect(await text).toMatchObject({ ok: true });
    expect(v.text("n.md")).toBe("- [x] \u23EB a\n");
  });
});
