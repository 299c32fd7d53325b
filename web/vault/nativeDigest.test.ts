import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { benchVault } from "../../bench/vault/corpus";
import { loadExtractors, nativeNoteFacts, noteExtractors } from "../noteFacts";
import { fingerprint, PRINT_WORDS } from "../ui/bodyPrint";
import { catalogBodyPieces, inflateBody, storedCatalogEntry } from "./catalog";
import { warmUpNotes } from "./loadWarmUp";
import { digestPart } from "./loadWorkers";
import { NATIVE_PRINT_WORDS, readNativeDigest, type NativeDigest } from "./nativeDigest";
import { digestNote } from "./noteDigest";
import { decodeNote } from "./noteText";
import { unpackFacts } from "./packedFacts";
import { encodePartFrames } from "./partFrames";
import { memoryFs } from "./testing/memoryFs";
import { encodeNativeDigest, withDeflatedBody } from "./testing/nativeRecords";

const V = "/home/ann/Vault";
const utf8 = new TextEncoder();

/** What the shell's record of a note must hold: the page's own digest of its text, as a record's fields. */
function expectedDigest(path: string, text: string): { digest: NativeDigest; timeline: boolean } | null {
  const d = digestNote(V, path, text, noteExtractors);
  if (!d.entry) return null;
  const [head, marker] = catalogBodyPieces(d.entry);
  const tasks = d.facts?.tasks as NativeDigest["tasks"] | undefined;
  const recent = d.facts?.recent as { updatedMs: number } | undefined;
  return {
    digest: {
      hash: d.hash,
      title: d.entry.title,
      tags: d.entry.tags,
      titleFromName: d.titleFromName,
      body: utf8.encode(head),
      utf8Length: null,
      cut: marker !== "",
      targets: [...d.targets],
      tasks: tasks ? { noteTitle: tasks.noteTitle, lineIndexes: tasks.lineIndexes, raws: tasks.raws } : null,
      updatedMs: recent ? recent.updatedMs : null,
      print: fingerprint([head, marker]),
    },
    timeline: d.facts?.timeline !== undefined,
  };
}

describe("notes the shell digested, taken in by the load", () => {
  beforeEach(() => memoryFs.reset());

  it("give the same part as their bytes would", async () => {
    // The shell's records stood in for by the page's own digest of each note, long bodies
    // deflated as the shell sends them; some without a fingerprint, for the worker to make.
    const notes = [
      ...warmUpNotes(60).map((n) => ({ path: V + n.path, bytes: n.bytes })),
      ...benchVault(40).notes.map((n) => ({ path: `${V}/${n.path}`, bytes: utf8.encode(n.text) })),
    ];
    const records = notes.map(({ path, bytes }, i) => {
      const e = expectedDigest(path, decodeNote(bytes).text);
      // A source note (the timeline's) is never digested by the shell.
      return e && !e.timeline ? encodeNativeDigest(withDeflatedBody({ ...e.digest, print: i % 3 === 0 ? null : e.digest.print })) : null;
    });
    expect(records.filter(Boolean).length).toBeGreaterThan(notes.length / 2);
    const job = (key: string) => ({ vaultPath: V, key, files: notes.map((n): [string, number] => [n.path, n.bytes.length]) });
    const fromBytes = encodePartFrames(notes.map((n) => n.bytes));
    const fromRecords = encodePartFrames(notes.map((n, i) => (records[i] ? { digest: records[i] } : n.bytes)));
    const piecesA: unknown[] = [];
    const piecesB: unknown[] = [];
    const a = await digestPart(job(memoryFs.holdPart([fromBytes])), loadExtractors, piecesA as never);
    const b = await digestPart(job(memoryFs.holdPart([fromRecords])), loadExtractors, piecesB as never, undefined, nativeNoteFacts);
    // The facts as the index reads them (the test's realms decide which arrays go to the pools).
    const plain = (v: unknown): unknown =>
      ArrayBuffer.isView(v) ? [...(v as Uint8Array)] : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)])) : v;
    // Each body as its entry reads it: where it lies in the part's buffer, and how, may differ.
    const read = (r: typeof a) =>
      r.notes.map(({ facts, packed, head, ...note }) => ({
        ...note,
        head: head && { ...head, start: 0, end: 0, utf8Length: 0, body: storedCatalogEntry(note.path, head.slug, head.title, head.tags, { ...head, bytes: r.bodies }).body },
        facts: plain(unpackFacts(facts, packed, r.pools)),
      }));
    expect(read(b)).toEqual(read(a));
    expect(b.notes.filter((n) => n.head?.utf8Length !== undefined).length).toBeGreaterThan(notes.length / 4);
    expect(b.bodies.length).toBeLessThan(a.bodies.length);
    expect(b.titles).toEqual(a.titles);
    // Each note's fingerprint: the shell's where it sent one, else made from the body.
    const printOf = (p: unknown) => (p instanceof Uint32Array ? p : p ? fingerprint(p as string[]) : null);
    expect(piecesB.map(printOf)).toEqual(piecesA.map(printOf));
  });

  it("refuses a record cut short or with bytes left over, and one nobody asked for", async () => {
    const record = encodeNativeDigest(expectedDigest(`${V}/a.md`, "# A\n\n- [ ] t [[b]]\n")!.digest);
    expect(readNativeDigest(record).title).toBe("A");
    // A deflated body's length past any catalogue body's: no buffer is made for it.
    const long = expectedDigest(`${V}/b.md`, "word ".repeat(600))!.digest;
    const deflated = withDeflatedBody(long);
    expect(deflated.utf8Length).toBe(long.body.length);
    const overLong = encodeNativeDigest({ ...deflated, utf8Length: 7501 });
    for (const bad of [record.subarray(0, record.length - 1), record.subarray(0, 9), new Uint8Array([...record, 0]), overLong])
      expect(() => readNativeDigest(bad)).toThrow(/Failed to receive the answer/);
    const job = { vaultPath: V, key: memoryFs.holdPart([encodePartFrames([{ digest: record }])]), files: [[`${V}/a.md`, 10] as [string, number]] };
    await expect(digestPart(job, noteExtractors)).rejects.toThrow("a digest nobody asked for");
  });

  it("carry fingerprints of the search's size", () => {
    expect(NATIVE_PRINT_WORDS).toBe(PRINT_WORDS);
  });
});

// ------------------------------------------------------------------ against the shell's digest

const tool = resolve(__dirname, "../..", process.env.TW_BUILD_DIR ?? "build", "tw_note_digest");

/** A seeded generator of notes made to hit every corner of the digest. */
function adversarialNotes(count: number, seed = 7): { name: string; bytes: Uint8Array }[] {
  let s = seed;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)];
  const spaces = [" ", "\t", "\u00a0", "\u2003", "\u3000", "\u202f", "\ufeff", "\u2028", "\u2029", "\v", "\f", "\r", "\u1680", "\u205f"];
  const words = [
    "river", "Überblick", "rêve", "日本語", "ΣΟΦΙΑ", "σοφία", "İstanbul", "ıi", "Straße", "ẞ", "ǅ", "Ꭰ", "Ａｂｃ", "Ⅻ", "ⓐⒶ",
    "Привет", "ЁЖ", "Ꙁ", "Ω", "ſ", "Ÿ", "Ŀ", "ŉ", "ĸ", "🙂", "𐐀𐐨", "𝐀", "a\u0301", "x", "42", "v1.2", "#tag", "ß", "Ǆ", "Ⱥ",
  ];
  const scalar = () =>
    pick([
      () => pick(words),
      () => `${pick(words)} ${pick(words)}`,
      () => `2024-0${1 + Math.floor(rnd() * 9)}-1${Math.floor(rnd() * 9)}`,
      () => pick(["2024-02-30", "0050-01-01", "2024-13-01", "1999-12-31", "2024-03-01 10:00", "12", "0x1F", "1e3", "-x", "~", "null", "True"]),
      () => `"${pick(words)}"`,
      () => `'${pick(words)}'`,
      () => `${pick(words)} # comment`,
      () => `${pick(words)}: x`,
      () => `[${pick(words)}, ${pick(words)}]`,
      () => `[${pick(words)}, 2024-01-01]`,
      () => "[]",
      () => `[ ${pick(words)} ,${pick(words)}  ]`,
      () => `${pick(words)}, ${pick(words)},, ${pick(spaces)}${pick(words)}`,
      () => `${pick(words)}${pick(spaces)}`,
      () => "",
    ])();
  const keys = ["title", "source_title", "tags", "created", "updated", "type", "tags", "title", "aliases", "__proto__", "null", "x-y", "Title"];
  const front = () => {
    const eol = rnd() < 0.15 ? "\r\n" : "\n";
    const lines: string[] = [];
    for (let i = 0, n = Math.floor(rnd() * 5); i < n; i++) {
      const key = pick(keys);
      lines.push(rnd() < 0.1 ? `${key}:` : `${key}:${rnd() < 0.9 ? " " : "  "}${key === "type" && rnd() < 0.4 ? "source" : scalar()}${rnd() < 0.1 ? "  " : ""}`);
    }
    if (rnd() < 0.05) lines.push("  nested: x");
    const close = pick(["---", "---", "---", "----", "--- ", "---x"]);
    return `---${eol}${lines.join(eol)}${eol}${close}${pick(["", eol, eol + eol, "\n\r\n"])}`;
  };
  const line = () =>
    pick([
      () => `# ${pick(words)}${pick(["", " ", "\t", pick(spaces)])}`,
      () => `#${pick(spaces)}${pick(spaces)}${pick(words)}`,
      () => `#${pick(["", " ", "  ", "\t"])}`,
      () => "#",
      () => `## ${pick(words)}`,
      () => `${pick(["", " ", "\t", "  "])}${pick(["-", "*", "+", "1."])}${pick([" ", "\t", ""])}[${pick([" ", "x", "X", "", "xx"])}]${pick([" ", "\t", ""])}${pick(words)}${pick(["", "\r", "\u2028", " [[a]]"])}`,
      () => `See [[${pick(words)}]] and [[${pick(spaces)}${pick(words)}${pick(spaces)}|${pick(words)}]] [[a|]] [[]] [[a[b]] [[x]]]`,
      () => `[[${pick(words)}|${pick(words)}]${pick(["]", "", "]]"])}`,
      () => Array.from({ length: 1 + Math.floor(rnd() * 40) }, () => pick(words)).join(" "),
      () => pick(spaces).repeat(1 + Math.floor(rnd() * 3)),
      () => "",
      () => "---",
      () => "🙂".repeat(Math.floor(rnd() * 5)) + "x".repeat(Math.floor(rnd() * 3)),
    ])();
  const notes: { name: string; bytes: Uint8Array }[] = [];
  for (let i = 0; i < count; i++) {
    let text = rnd() < 0.7 ? front() : "";
    const eol = rnd() < 0.2 ? pick(["\r\n", "\r", "\u2028"]) : "\n";
    const lines = Array.from({ length: Math.floor(rnd() * 25) }, line);
    text += lines.join(eol);
    // Bodies about the catalogue's length, to cut through pairs and whitespace at its edge.
    if (rnd() < 0.25) text = pick(["", "# Long\n", pick(spaces)]) + pick(["a", "🙂", " ", "é"]).repeat(2450 + Math.floor(rnd() * 100)) + text;
    if (rnd() < 0.05) text = "\ufeff" + text;
    let bytes = utf8.encode(text);
    if (rnd() < 0.03) bytes = Uint8Array.from([...bytes.subarray(0, 5), 0xc3, 0x28, ...bytes.subarray(5)]);
    notes.push({ name: pick([`n${i}.md`, `N ${i}.MD`, `${pick(words)} ${i}.md`, `${i}.Md`]), bytes });
  }
  return notes;
}

describe.skipIf(!existsSync(tool))("the shell's digest of a note", () => {
  // Not in one block: the test runner's worker answers its runner meanwhile.
  const run = async (args: string[]) => (await promisify(execFile)(tool, args, { encoding: "utf8", maxBuffer: 1 << 30 })).stdout;
  const breath = () => new Promise((r) => setImmediate(r));

  it("lower-cases every character it covers as the page does", async () => {
    const lines = (await run(["--lower-table"])).trim().split("\n");
    expect(lines.length).toBeGreaterThan(128);
    const wrong: string[] = [];
    for (const l of lines) {
      const [unit, lower] = l.split(" ").map((h) => parseInt(h, 16));
      const js = String.fromCharCode(unit).toLowerCase();
      // Only units whose lower case is one unit whatever their neighbours may be covered.
      const ok = js.length === 1 && unit !== 0x3a3 && (unit < 0xd800 || unit > 0xdfff) && js.charCodeAt(0) === lower;
      if (!ok) wrong.push(l);
    }
    expect(wrong).toEqual([]);
  });

  it("equals the page's digest of every note it takes, over the bench vault and notes made to break it", async () => {
    const dir = mkdtempSync(join(tmpdir(), "tw-digest-"));
    try {
      const files: { path: string; bytes: Uint8Array; bench: boolean }[] = [];
      for (const n of benchVault(1500, 99).notes) files.push({ path: join(dir, n.path), bytes: utf8.encode(n.text), bench: true });
      for (const n of warmUpNotes(300)) files.push({ path: join(dir, "warm", n.path.slice(1)), bytes: n.bytes, bench: false });
      adversarialNotes(4000).forEach((n, i) => files.push({ path: join(dir, "adv", String(i % 40), n.name), bytes: n.bytes, bench: false }));
      for (const f of files) {
        mkdirSync(join(f.path, ".."), { recursive: true });
        writeFileSync(f.path, f.bytes);
      }
      const out = new Map<string, string>();
      for (let i = 0; i < files.length; i += 1000) {
        for (const l of (await run(files.slice(i, i + 1000).map((f) => f.path))).trim().split("\n")) {
          const tab = l.lastIndexOf("\t");
          out.set(l.slice(0, tab), l.slice(tab + 1));
        }
      }
      let taken = 0;
      let benchDeclined = 0;
      let deflated = 0;
      const wrong: string[] = [];
      for (const [i, f] of files.entries()) {
        if (i % 200 === 0) await breath();
        const answer = out.get(f.path);
        expect(answer, f.path).toBeDefined();
        if (answer === "declined") {
          if (f.bench) benchDeclined++;
          continue;
        }
        taken++;
        const got = readNativeDigest(Uint8Array.from(Buffer.from(answer!, "hex")));
        const { text, validUtf8 } = decodeNote(f.bytes);
        const expected = validUtf8 ? expectedDigest(f.path, text) : null;
        if (!expected || expected.timeline) {
          wrong.push(`${f.path}: taken, but the page ${expected ? "keeps it for the timeline" : "has no entry"}`);
          continue;
        }
        const want = { ...expected.digest, print: got.print ? expected.digest.print : null };
        if (got.utf8Length !== null) deflated++;
        // The body's text, inflated where the shell sent it deflated.
        const shown = (d: NativeDigest) =>
          JSON.stringify({
            ...d,
            body: Buffer.from(d.utf8Length === null ? d.body : inflateBody(d.body, d.utf8Length)).toString(),
            utf8Length: undefined,
            tasks: d.tasks && { ...d.tasks, lineIndexes: [...d.tasks.lineIndexes], raws: Buffer.from(d.tasks.raws).toString() },
            print: d.print && [...d.print],
          });
        if (shown(got) !== shown(want)) wrong.push(`${f.path} ${JSON.stringify(text.slice(0, 300))}:\n${shown(got)}\n${shown(want)}`);
      }
      expect(wrong.slice(0, 5)).toEqual([]);
      expect(benchDeclined).toBe(0);
      // Most of the notes made to break it are still taken, so the comparison means something.
      expect(taken).toBeGreaterThan(files.length / 2);
      expect(deflated).toBeGreaterThan(taken / 4);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 120_000);
});
