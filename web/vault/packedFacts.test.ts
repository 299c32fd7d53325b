import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { noteExtractors } from "../noteFacts";
import { memoryFs } from "./testing/memoryFs";
import { flattenNotePaths } from "./catalog";
import { loadVaultTree } from "./files";
import { loadVaultInWorkers } from "./loadWorkers";
import { inProcessWorker as inProcessLoadWorker } from "./testing/inProcessWorker";
import { digestNote } from "./noteDigest";
import { FactPacker, unpackFacts } from "./packedFacts";

/**
 * Typed arrays as their kind and values: those that crossed `structuredClone` come from another
 * realm here, which the matchers would tell apart from equal arrays made in the test.
 */
const plain = (v: unknown): unknown =>
  ArrayBuffer.isView(v)
    ? [v.constructor.name, Array.from(v as Uint8Array)]
    : Array.isArray(v)
      ? v.map(plain)
      : v && typeof v === "object"
        ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)]))
        : v;

const big = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7) & 0xff);
const cases: [string, Record<string, unknown> | null][] = [
  ["no facts", null],
  ["no typed arrays", { recent: { title: "Plan", tags: ["a", "b"], updatedMs: 5 }, list: [1, 2, 3] }],
  ["a fact that is a typed array", { bytes: new Uint8Array([1, 2, 255]) }],
  ["typed arrays in a fact's fields", { tasks: { noteTitle: "T", lineIndexes: new Uint32Array([0, 4, 0xffffffff]), raws: new Uint8Array([0x5b, 0x20]) } }],
  ["empty typed arrays", { tasks: { lineIndexes: new Uint32Array(0), raws: new Uint8Array(0) } }],
  ["other kinds of typed arrays, left where they are", { f: new Float64Array([1.5]), i: { v: new Int32Array([-1]), c: new Uint8ClampedArray([9]) } }],
  ["arrays that outgrow the pools", { a: big, b: { w: new Uint32Array(20_000).fill(7), x: big.subarray(10, 20) } }],
  ["two facts side by side", { tasks: { raws: new Uint8Array([1]) }, other: { raws: new Uint8Array([2, 3]), n: null } }],
];

describe("facts packed for the load", () => {
  it("come back equal after the trip between threads, the packed ones as views into the part's pools", () => {
    const originals = cases.map(([, f]) => structuredClone(f));
    const packer = new FactPacker();
    // One packer for the whole part: each note's arrays land after the ones before.
    const packed = cases.map(([, facts]) => packer.pack(facts));
    const { facts: sent, pools } = structuredClone({ facts: packed, pools: packer.finish() });
    sent.forEach((p, i) => {
      const [name, facts] = cases[i];
      expect(plain(facts), `${name}: the facts given are not changed`).toEqual(plain(originals[i]));
      const back = unpackFacts(p.facts, p.packed, pools);
      expect(plain(back), name).toEqual(plain(facts));
      for (const [fact, field] of p.packed ?? []) {
        const v = field === null ? back![fact] : (back![fact] as Record<string, unknown>)[field];
        expect([pools.bytes.buffer, pools.words.buffer], name).toContain((v as Uint8Array).buffer);
      }
    });
    expect(sent[1].packed, "nothing to pack").toBeNull();
    expect(pools.bytes.length).toBe(3 + 2 + 100_000 + 10 + 1 + 2);
  });
});

const V = "/home/ann/Vault";

/** A load worker run in this process, with the app's extractors. */
const inProcessWorker = () => inProcessLoadWorker(noteExtractors);

describe("the features' facts loaded in workers", () => {
  beforeEach(() => {
    memoryFs.reset();
    const task = (i: number, j: number) => `- [${(i + j) % 2 ? "x" : " "}] task ${j} of ${i} ü 日本語 [[note-${j}]]`;
    for (let i = 0; i < 40; i++) {
      // No tasks, one, or many (past the pools' first size), with front matter for the recent notes.
      const count = i % 5 === 0 ? 0 : i % 7 === 0 ? 900 : i % 3;
      const lines = Array.from({ length: count }, (_, j) => task(i, j));
      const front = i % 2 ? `---\ncreated: 2024-03-${String((i % 28) + 1).padStart(2, "0")}\ntags: [a, b]\n---\n` : "";
      memoryFs.addFile(`${V}/area-${i % 4}/note-${i}.md`, `${front}# Note ${i}\n\ntext\n${lines.join("\n")}\n`);
    }
    memoryFs.addFile(`${V}/source.md`, "---\ntype: source\ncreated: 2024-01-02\nsource_url: https://example.com\n---\n# Src\n\nA paragraph.\n");
  });

  it.each([1, 3])("are what the page works out from each note's text (%i parts)", async (parts) => {
    const { digests } = await loadVaultInWorkers(V, inProcessWorker, parts);
    const paths = flattenNotePaths(await loadVaultTree(V));
    expect(paths.length).toBe(41);
    for (const path of paths) {
      const expected = digestNote(V, path, await memoryFs.readTextFile(path), noteExtractors).facts;
      expect(plain(digests.get(path)!.facts), path).toEqual(plain(expected));
    }
  });
});
