import { describe, expect, it } from "vitest";
import type { CatalogEntry } from "./catalog";
import type { TreeNode } from "./files";
import { compareEntries, IndexFill, titleOrderOf } from "./indexFill";
import type { NoteDigest } from "./noteDigest";

describe("titleOrderOf", () => {
  it.each([
    { name: "no titles", titles: [], order: [], ties: [] },
    { name: "notes without an entry are left out", titles: [null, "b", null, "a"], order: [3, 1], ties: [0, 0] },
    { name: "equal titles keep note order and are marked", titles: ["b", "a", "b", "a"], order: [1, 3, 0, 2], ties: [0, 1, 0, 1] },
    // Canonically equivalent, and told apart only by case: equal to the collator or not.
    { name: "what the collator takes as equal", titles: ["e\u0301", "é", "É"], order: [0, 1, 2], ties: [0, 1, 0] },
  ])("$name", ({ titles, order, ties }) => {
    const got = titleOrderOf(titles);
    expect([...got.order]).toEqual(order);
    expect([...got.ties]).toEqual(ties);
  });
});

describe("IndexFill", () => {
  // A seeded generator: the same cases on every run.
  function random(seed: number) {
    return () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  }

  const TITLES = ["Plan", "plan", "PLAN", "Ideas", "é", "e\u0301", "Z", "a b", "a-b", "ab", "日本", "10", "9", ""];

  function fixture(seed: number) {
    const rnd = random(seed);
    const notes = Array.from({ length: 120 }, (_, i) => `/v/f${Math.floor(rnd() * 5)}/n${i}.md`);
    // The tree's order is not the order the parts hand the notes in.
    const listed = [...notes].sort(() => rnd() - 0.5);
    const tree: TreeNode = {
      kind: "dir",
      name: "v",
      path: "/v",
      children: listed.slice(0, 110).map((path) => ({ kind: "file" as const, name: path.slice(path.lastIndexOf("/") + 1), path })),
    };
    const digest = (path: string): NoteDigest => {
      const entry: CatalogEntry | null = rnd() < 0.1 ? null : { path, slug: path.slice(3, -3), title: TITLES[Math.floor(rnd() * TITLES.length)], tags: [], body: "" };
      return { hash: 0, entry, titleFromName: false, targets: [], facts: null };
    };
    const digests = new Map(notes.map((p) => [p, digest(p)]));
    // Parts of uneven size; a note in two parts (the second is ignored), some the tree does not list.
    const parts: (readonly [string, NoteDigest])[][] = [];
    for (let at = 0; at < notes.length; ) {
      const size = 1 + Math.floor(rnd() * 30);
      parts.push(notes.slice(at, at + size).map((p) => [p, digests.get(p)!] as const));
      at += size;
    }
    parts[parts.length - 1].push([notes[0], digests.get(notes[0])!]);
    return { tree, parts, listed: listed.slice(0, 110), digests };
  }

  it.each([1, 2, 3, 4, 5])("puts the parts' entries in catalogue order, their title order given or not (seed %i)", (seed) => {
    const { tree, parts, listed, digests } = fixture(seed);
    const order = new Map(listed.map((p, i) => [p, i]));
    const expected = listed
      .map((p) => digests.get(p)!.entry)
      .filter((e): e is CatalogEntry => e !== null)
      .sort((a, b) => compareEntries(a, b, order));
    for (const hinted of [false, true]) {
      const fill = new IndexFill();
      fill.tree(tree);
      for (const part of parts) fill.part(part, hinted ? titleOrderOf(part.map(([, d]) => d.entry?.title ?? null)) : undefined);
      expect(fill.catalog.map((e) => e.path), `hinted: ${hinted}`).toEqual(expected.map((e) => e.path));
      expect(fill.holds(tree, new Map(listed.map((p) => [p, digests.get(p)!])))).toBe(true);
    }
  });

  it("sorts a part whose title order does not fit its notes", () => {
    const { tree, parts, listed, digests } = fixture(9);
    const order = new Map(listed.map((p, i) => [p, i]));
    const fill = new IndexFill();
    fill.tree(tree);
    for (const part of parts) fill.part(part, { order: new Uint32Array(1), ties: new Uint8Array(1) });
    const expected = listed
      .map((p) => digests.get(p)!.entry)
      .filter((e): e is CatalogEntry => e !== null)
      .sort((a, b) => compareEntries(a, b, order));
    expect(fill.catalog).toEqual(expected);
  });
});
