import { describe, expect, it } from "vitest";
import { memoryIndex, noteText } from "../vault/testing/fakeIndex";
import { deflatedEntries } from "../vault/testing/nativeRecords";
import type { VaultIndex } from "../vault";
import type { TreeNode } from "../vault/files";
import { digestNote } from "../vault/noteDigest";
import { VaultIndex as Index } from "../vault/vaultIndex";
import { rankNotes } from "./rankNotes";
import { SearchIndex } from "./searchIndex";

const V = "/v";
// Words with letters whose lower case is longer (İ) or differs by place (Σ), and scripts of
// their own, so a fingerprint built on anything but the lower-cased body would miss them; and a
// control character that could join one note's title to the next.
const WORDS = ["idea", "Ideas", "IDEA", "plan", "work", "log", "note", "a", "İstanbul", "STRASSE", "straße", "ΟΔΟΣ", "日本語", "naïve", "[[plan]]", "nul\u0000x", "𐐀𐐁"];

function corpus(count: number, seed: number): Map<string, string> {
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rnd() * xs.length)];
  const files = new Map<string, string>();
  for (let i = 0; i < count; i++) {
    const words = (n: number) => Array.from({ length: n }, () => pick(WORDS)).join(" ");
    // Some bodies run past the catalogue's cut, with a word after it that must not be found.
    const body = rnd() < 0.2 ? `${words(4)} ${"x".repeat(2500)} beyondcut ${words(2)}` : words(8);
    const tags = rnd() < 0.3 ? [pick(WORDS), pick(WORDS)] : [];
    files.set(`${V}/${pick(["", "work/", "ideas/"])}n${i}-${pick(["idea", "plan", "log"])}.md`, noteText({ title: words(2), body, tags }));
  }
  return files;
}

// Typed a key at a time, taken back, and the queries that reach the cut, the marker and the
// letters whose lower case changes length.
const QUERIES = [
  ..."ideas".split("").map((_, i) => "ideas".slice(0, i + 1)),
  "idea",
  "id",
  " note ",
  "plan w",
  "work idea",
  "İ",
  "i̇stanbul",
  "ß",
  "strasse",
  "οδοσ",
  "ος",
  "日本",
  "本",
  "ï",
  "[[",
  "beyondcut",
  "trimmed",
  "…]",
  "xxxxxxxx",
  "zzz",
  "q",
  "\u0000",
  "l\u0000x",
  "x\u0000",
  "𐐨",
  "𐐨𐐩",
  "x\ud801",
  "x\ud801\n[",
];

const expectSameRanking = (search: SearchIndex, idx: VaultIndex, what: string) => {
  for (const q of QUERIES) expect(search.rank(q), `${what}: ${q}`).toEqual(rankNotes(idx.snapshot().catalog, q));
};

const fingerprintsBuilt = () => new Promise((r) => setTimeout(r, 50));

/** An index loaded with every body kept deflated, as the load keeps those the shell sent so. */
function deflatedIndex(files: Map<string, string>): VaultIndex {
  const paths = [...files.keys()];
  const tree: TreeNode = { kind: "dir", name: "v", path: V, children: paths.map((path) => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path })) };
  const digests = paths.map((path) => digestNote(V, path, files.get(path)!));
  const entries = new Map(deflatedEntries(digests.flatMap((d) => (d.entry ? [d.entry] : []))).map((e) => [e.path, e]));
  return new Index(V, {
    loadTree: async () => tree,
    readVault: () => Promise.reject(new Error("not read on the page")),
    loadDigests: async () => ({ tree, digests: new Map(paths.map((path, i) => [path, { ...digests[i], entry: entries.get(path) ?? null }])) }),
  });
}

describe("SearchIndex", () => {
  it("ranks over bodies kept deflated as rankNotes does over the same notes read as text", async () => {
    const files = corpus(300, 17);
    const deflated = deflatedIndex(files);
    const asText = memoryIndex(V, files);
    await Promise.all([deflated.load(), asText.load()]);
    const [stored, plain] = [deflated.snapshot().catalog, asText.snapshot().catalog];
    expect(stored.map((e) => e.body)).toEqual(plain.map((e) => e.body));
    const search = new SearchIndex(deflated);
    for (const built of [false, true]) {
      if (built) await fingerprintsBuilt();
      for (const q of QUERIES) expect(search.rank(q), `${built ? "built" : "first use"}: ${q}`).toEqual(rankNotes(plain, q));
    }
    search.dispose();
  });


  it("ranks as rankNotes does, before and after its fingerprints are built", async () => {
    const idx = memoryIndex(V, corpus(300, 11));
    await idx.load();
    const search = new SearchIndex(idx);
    expectSameRanking(search, idx, "first use");
    await fingerprintsBuilt();
    expectSameRanking(search, idx, "built");
    search.dispose();
  });

  it("follows writes, new notes, renames and deletes of the vault index", async () => {
    const files = corpus(120, 5);
    const idx = memoryIndex(V, files);
    await idx.load();
    // One ranks at once after each change (reading bodies itself), one after its fingerprints
    // are built again.
    const eager = new SearchIndex(idx);
    const search = new SearchIndex(idx);
    await fingerprintsBuilt();
    const paths = [...files.keys()];
    const steps: [string, () => void][] = [
      ["a body now holding a query", () => idx.noteWritten(paths[0], noteText({ title: "Zulu", body: "zzz beyondcut straße" }))],
      ["a title changed", () => idx.noteWritten(paths[1], noteText({ title: "Ideas", body: "nothing" }))],
      ["a body that no longer holds it", () => idx.noteWritten(paths[0], noteText({ title: "Zulu", body: "quiet" }))],
      // The cut falls inside a pair of surrogates, leaving one alone before the marker.
      ["a body cut inside a character", () => idx.noteWritten(paths[3], noteText({ title: "Cut", body: "x".repeat(2499) + "𐐀 tail" }))],
      ["a new note", () => idx.noteWritten(`${V}/fresh.md`, noteText({ title: "Fresh q", body: "q idea", tags: ["work"] }))],
      ["a renamed note", () => idx.entryRenamed(paths[2], `${V}/moved/qq.md`)],
      ["a renamed folder", () => idx.entryRenamed(`${V}/work`, `${V}/quick`)],
      ["a deleted note", () => idx.entryDeleted(`${V}/fresh.md`)],
      ["a deleted folder", () => idx.entryDeleted(`${V}/ideas`)],
    ];
    for (const [what, step] of steps) {
      step();
      expectSameRanking(eager, idx, what);
      await fingerprintsBuilt();
      expectSameRanking(search, idx, `${what}, built`);
    }
    await idx.listTree();
    expectSameRanking(search, idx, "listed again");
    eager.dispose();
    search.dispose();
  });
});
