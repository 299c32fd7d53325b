import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { describe, expect, it } from "vitest";

import { benchVault } from "../../bench/vault/corpus";
import { taskLinesOf } from "../tasks/vaultTasks";
import { warmUpNotes } from "./loadWarmUp";
import { readNativeTasks } from "./nativeTasks";
import { textHash } from "./noteDigest";
import { decodeNote } from "./noteText";

const tool = resolve(__dirname, "../..", process.env.TW_BUILD_DIR ?? "build", "tw_note_digest");
const utf8 = new TextEncoder();

/** Seeded notes of task-like lines, headings and front matter, to find where the shell's scan and the page's part. */
function taskNotes(count: number, seed = 11): { name: string; bytes: Uint8Array }[] {
  let s = seed;
  const rnd = () => (s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296;
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
  const blanks = ["", " ", "  ", "\t", "\u00a0", " \t"];
  const line = () =>
    pick([
      () => pick(blanks) + pick(["-", "*", "+", "1.", "–"]) + pick(blanks) + pick(["[ ]", "[x]", "[X]", "[y]", "[]", "[ x]"]) + pick(blanks) + pick(["do it", "日本語 ✓", "🙂", "", "a\rb", "a\u2028b", "[[link]]"]),
      () => pick(["#", "##", "# ", "#\t", " #"]) + pick(blanks) + pick(["Title", "Σοφία", "", "  spaced  "]),
      () => pick(["plain", "", "---", "- item"]),
    ])();
  const notes: { name: string; bytes: Uint8Array }[] = [];
  for (let i = 0; i < count; i++) {
    const lines = Array.from({ length: 1 + Math.floor(rnd() * 8) }, line);
    const front = pick(["", "---\ntitle: x\n---\n", "---\r\ntitle: \"q\"\r\n---\r\n\r\n", "---\ntype: source\nupdated: soon\n---", "---\n---\n", "---\n\n---\n", "---\n# inside: x\n---\n"]);
    let text = front + lines.join(pick(["\n", "\r\n"]));
    if (rnd() < 0.05) text = "\ufeff" + text;
    let bytes = utf8.encode(text);
    if (rnd() < 0.03) bytes = Uint8Array.from([...bytes.subarray(0, 3), 0xc3, 0x28, ...bytes.subarray(3)]);
    notes.push({ name: pick([`n${i}.md`, `N ${i}.MD`, `${i}.Md`]), bytes });
  }
  return notes;
}

describe.skipIf(!existsSync(tool))("the shell's tasks-only record of a note", () => {
  it("holds the hash and the task lines the page works out, and is declined only for bytes that are not UTF-8", async () => {
    const dir = mkdtempSync(join(tmpdir(), "tw-tasks-"));
    try {
      const files: { path: string; bytes: Uint8Array }[] = [];
      for (const n of benchVault(600, 5).notes) files.push({ path: join(dir, n.path), bytes: utf8.encode(n.text) });
      for (const n of warmUpNotes(100)) files.push({ path: join(dir, "warm", n.path.slice(1)), bytes: n.bytes });
      taskNotes(1500).forEach((n, i) => files.push({ path: join(dir, "t", String(i % 20), n.name), bytes: n.bytes }));
      for (const f of files) {
        mkdirSync(join(f.path, ".."), { recursive: true });
        writeFileSync(f.path, f.bytes);
      }
      const out = new Map<string, string>();
      for (let i = 0; i < files.length; i += 1000) {
        const { stdout } = await promisify(execFile)(tool, ["--tasks", ...files.slice(i, i + 1000).map((f) => f.path)], { encoding: "utf8", maxBuffer: 1 << 28 });
        for (const l of stdout.trim().split("\n")) {
          const tab = l.lastIndexOf("\t");
          out.set(l.slice(0, tab), l.slice(tab + 1));
        }
      }
      const wrong: string[] = [];
      let withTasks = 0;
      for (const f of files) {
        const { text, validUtf8 } = decodeNote(f.bytes);
        const answer = out.get(f.path);
        if (answer === "declined" || !validUtf8) {
          if ((answer === "declined") !== !validUtf8) wrong.push(`${f.path}: ${validUtf8 ? "declined" : "taken, though not UTF-8"}`);
          continue;
        }
        const got = readNativeTasks(Uint8Array.from(Buffer.from(answer!, "hex")));
        const lines = taskLinesOf("", f.path, text);
        const shown = (hash: number, l: typeof lines) => JSON.stringify({ hash, l: l && { ...l, lineIndexes: [...l.lineIndexes], raws: Buffer.from(l.raws).toString() } });
        if (lines) withTasks++;
        if (shown(got.hash, got.tasks) !== shown(textHash(text), lines)) wrong.push(`${f.path} ${JSON.stringify(text)}:\n${shown(got.hash, got.tasks)}\n${shown(textHash(text), lines)}`);
      }
      expect(wrong.slice(0, 5)).toEqual([]);
      // Enough notes with tasks that the comparison means something.
      expect(withTasks).toBeGreaterThan(files.length / 4);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);
});
