import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { memoryFs } from "./testing/memoryFs";
import { deflateSync } from "fflate";
import {
  buildWikilinkMap,
  catalogBodyPieces,
  catalogEntryFor,
  deriveNoteTitle,
  flattenNotePaths,
  formatCatalogForPrompt,
  loadCatalog,
  lookupWikilinkTarget,
  movedCatalogEntry,
  normalizeTags,
  parseFrontmatter,
  resolveWikilinkTarget,
  slugOf,
  storedCatalogEntry,
  trimCatalogBody,
  TRIMMED_MARKER,
  type CatalogEntry,
} from "./catalog";
import { loadVaultTree } from "./files";
import { PathOutsideVaultError } from "./paths";
import { deflatedEntries } from "./testing/nativeRecords";

const V = "/Users/ann/Vault";

beforeEach(() => memoryFs.reset());

describe("parseFrontmatter", () => {
  it.each([
    ["no block", "# Hi\n", null, "# Hi\n"],
    ["empty block", "---\n\n---\nbody", null, "body"],
    ["mapping", "---\ntitle: T\ntags: [a, b]\n---\n\nbody", { title: "T", tags: ["a", "b"] }, "body"],
    ["repeated key", "---\ntags: a\ntags: b\n---\nbody", null, "body"],
    ["malformed", "---\ntitle: [unclosed\n---\nbody", null, "body"],
    ["scalar", "---\njust text\n---\nbody", "just text", "body"],
  ])("%s", (_name, text, data, body) => {
    expect(parseFrontmatter(text)).toEqual({ data, body });
  });

  it("reads plain dates as dates", () => {
    const { data } = parseFrontmatter("---\ncreated: 2024-03-01\n---\n");
    expect((data as { created: Date }).created).toEqual(new Date(Date.UTC(2024, 2, 1)));
  });
});

describe("deriveNoteTitle", () => {
  const title = (text: string, path = `${V}/dir/file-name.MD`) => {
    const { data, body } = parseFrontmatter(text);
    return deriveNoteTitle(data, body, path);
  };

  it.each([
    ["source title first", "---\nsource_title: Source\ntitle: Front\n---\n# Heading\n", "Source"],
    ["front matter title", "---\ntitle: Front\n---\n# Heading\n", "Front"],
    ["first-level heading", "---\ntitle: ''\nsource_title: 0\n---\ntext\n#  Heading  \n", "Heading"],
    ["not a second-level heading", "## Sub\n#word\n", "file-name"],
    ["a lone hash takes the next line", "#\nNext line\n", "Next line"],
    ["file name", "plain\n", "file-name"],
    ["a date title as the date", "---\ntitle: 2024-03-01\n---\n", "2024-03-01"],
    ["a number title", "---\ntitle: 42\n---\n", "42"],
    ["a repeated key gives no front-matter title", "---\ntitle: A\ntitle: B\n---\n# H\n", "H"],
  ])("%s", (_name, text, expected) => {
    expect(title(text)).toBe(expected);
  });
});

describe("normalizeTags", () => {
  it.each([
    [["a", "b"], ["a", "b"]],
    ["a, b", ["a", "b"]],
    ["a,, ,b,", ["a", "b"]],
    [["x", 3, " y ", ""], ["x", "3", " y ", ""]],
    [null, []],
    [undefined, []],
    ["", []],
    [false, []],
    [0, []],
    [7, ["7"]],
  ])("%j → %j", (value, expected) => {
    expect(normalizeTags(value)).toEqual(expected);
  });

  it("gives the same tags for a flow list, a text and a block list", () => {
    for (const yaml of ["tags: [a, b]", "tags: 'a, b'", "tags:\n  - a\n  - b"]) {
      expect(normalizeTags((parseFrontmatter(`---\n${yaml}\n---\n`).data as { tags: unknown }).tags)).toEqual(["a", "b"]);
    }
  });
});

describe("slugs and bodies", () => {
  it.each([
    [V, `${V}/Projects/Plan.MD`, "Projects/Plan"],
    [`${V}/`, `${V}/plan.md`, "plan"],
    [V, "/elsewhere/Other.md", "Other"],
    [V, `${V}2/x.md`, "x"],
  ])("slugOf(%s, %s) = %s", (vault, path, slug) => {
    expect(slugOf(vault, path)).toBe(slug);
  });

  it("cuts bodies at 2500 UTF-16 code units", () => {
    const exact = "a".repeat(2500);
    expect(trimCatalogBody(`  ${exact}\n`)).toBe(exact);
    expect(trimCatalogBody(`${exact}b`)).toBe(`${exact}\n[…trimmed…]`);
    // An emoji is two code units: the cut counts them as the web view does.
    expect(trimCatalogBody("😀".repeat(1251)).length).toBe(2500 + "\n[…trimmed…]".length);
  });
});

describe("bodies kept deflated", () => {
  const cases: [string, string][] = [
    ["ASCII", "# Plan\n\nSee [[ideas]] and write it down.\n"],
    ["multi-byte", "Überblick 日本語 rêve 🙂 σοφία\n\nnaïve café"],
    ["cut, with the marker", "word ".repeat(700)],
    ["empty", "  \n"],
    ["at the limit, three bytes a unit", "日".repeat(2500)],
    ["cut inside a pair, kept as text", "x".repeat(2499) + "😀 tail"],
  ];

  it("read back exactly the bodies they were made from", () => {
    const entries = cases.map(([, text], i) => catalogEntryFor(V, `${V}/n${i}.md`, text));
    const stored = deflatedEntries(entries);
    expect(stored[2].body.endsWith(TRIMMED_MARKER)).toBe(true);
    // Each read inflates into the same buffer: read in one order and back again.
    const order = [...entries.keys()];
    for (const k of [...order, ...[...order].reverse()]) {
      expect(stored[k].body, cases[k][0]).toBe(entries[k].body);
      expect(catalogBodyPieces(stored[k]), cases[k][0]).toEqual(catalogBodyPieces(entries[k]));
    }
    expect(movedCatalogEntry(stored[1], `${V}/m.md`, "m", "M").body).toBe(entries[1].body);
  });

  it("refuse a body damaged on the way rather than read wrong text", () => {
    const text = "The tide came in over the flats. ".repeat(30).trim();
    const utf8 = new TextEncoder().encode(text);
    const deflated = deflateSync(utf8);
    const damaged: [string, Uint8Array, number][] = [
      ["cut short", deflated.subarray(0, deflated.length >> 1), utf8.length],
      ["a length one byte over", deflated, utf8.length + 1],
      ["a length one byte under", deflated, utf8.length - 1],
      ["bytes that are no deflate", new Uint8Array([0xff, 0xff, 0xff, 0xff]), utf8.length],
      ["no bytes at all", new Uint8Array(0), utf8.length],
    ];
    const entryOf = (bytes: Uint8Array, utf8Length: number) =>
      storedCatalogEntry(`${V}/a.md`, "a", "A", [], { bytes, start: 0, end: bytes.length, cut: false, utf8Length });
    for (const [what, bytes, length] of damaged) {
      const entry = entryOf(bytes, length);
      expect(() => entry.body, what).toThrow(/stored body is damaged/);
      expect(() => catalogBodyPieces(entry), what).toThrow(/stored body is damaged/);
    }
    expect(entryOf(deflated, utf8.length).body).toBe(text);
  });
});

describe("formatCatalogForPrompt", () => {
  it("writes one section per entry, separated by an empty line", () => {
    const catalog: CatalogEntry[] = [
      { path: "/v/a.md", slug: "a", title: "Alpha", tags: ["a", "b"], body: "first" },
      { path: "/v/b.md", slug: "dir/b", title: "Beta", tags: [], body: "second\nline" },
    ];
    expect(formatCatalogForPrompt(catalog)).toBe(
      "=== [[a]] — Alpha — tags: a, b ===\nfirst\n\n=== [[dir/b]] — Beta ===\nsecond\nline",
    );
    expect(formatCatalogForPrompt([])).toBe("");
  });
});

describe("loadCatalog", () => {
  it("lists every readable note sorted by title, reading each note once", async () => {
    memoryFs.addFile(`${V}/zeta.md`, "---\ntitle: Same\ntags: x, y\n---\n\n  body one  \n");
    memoryFs.addFile(`${V}/b/beta.md`, "# Émile\ntext");
    memoryFs.addFile(`${V}/b/c/same.md`, "---\ntitle: Same\n---\nsecond");
    memoryFs.addFile(`${V}/alpha.md`, "no heading");
    memoryFs.addFile(`${V}/b/pic.png`, "");
    memoryFs.addFile(`${V}/bad.md`, new Uint8Array([0xff]));
    memoryFs.resetCalls();

    const catalog = await loadCatalog(V);
    expect(catalog.map((e) => [e.slug, e.title])).toEqual([
      ["alpha", "alpha"],
      ["bad", "bad"],
      ["b/beta", "Émile"],
      ["b/c/same", "Same"],
      ["zeta", "Same"],
    ]);
    expect(catalog.find((e) => e.slug === "zeta")).toEqual({
      path: `${V}/zeta.md`,
      slug: "zeta",
      title: "Same",
      tags: ["x", "y"],
      body: "body one",
    });
    expect(memoryFs.calls).toEqual({ read_vault: 1, read_text_file: 5 });
  });

  it("leaves out a note that cannot be read, and fails when the vault cannot be listed", async () => {
    memoryFs.addFile(`${V}/a.md`, "A");
    memoryFs.addFile(`${V}/b.md`, "B");
    const read = memoryFs.readTextFileBytes.bind(memoryFs);
    vi.spyOn(memoryFs, "readTextFileBytes").mockImplementation(async (path) => {
      if (path.endsWith("a.md")) throw new Error("denied");
      return read(path);
    });
    expect((await loadCatalog(V)).map((e) => e.slug)).toEqual(["b"]);
    await expect(loadCatalog("/missing")).rejects.toThrow();
  });

  it("flattens the tree depth-first, sub-folders before notes", async () => {
    for (const p of ["z.md", "a/y.md", "a/b/x.md", "c/w.md"]) memoryFs.addFile(`${V}/${p}`, "");
    expect(flattenNotePaths(await loadVaultTree(V)).map((p) => p.slice(V.length + 1))).toEqual([
      "a/b/x.md",
      "a/y.md",
      "c/w.md",
      "z.md",
    ]);
  });
});

describe("wikilink resolution", () => {
  const entry = (slug: string, title: string): CatalogEntry => ({ path: `${V}/${slug}.md`, slug, title, tags: [], body: "" });

  it("prefers a full slug, then the first note in title order sharing the last segment", () => {
    const map = buildWikilinkMap([entry("archive/ideas", "A"), entry("ideas", "B"), entry("old/ideas", "C")]);
    expect(lookupWikilinkTarget(V, "ideas", map)).toBe(`${V}/ideas.md`);
    const shared = buildWikilinkMap([entry("old/ideas", "Alpha"), entry("archive/ideas", "Beta")]);
    expect(lookupWikilinkTarget(V, "ideas", shared)).toBe(`${V}/old/ideas.md`);
    expect(lookupWikilinkTarget(V, "archive/ideas", shared)).toBe(`${V}/archive/ideas.md`);
  });

  it.each([
    ["missing", `${V}/missing.md`],
    [" ideas ", `${V}/ ideas .md`],
    ["new/../note", `${V}/note.md`],
    ["/abs", `${V}//abs.md`],
  ])("resolves an unknown target %j to %s", (target, path) => {
    expect(lookupWikilinkTarget(V, target, new Map())).toBe(path);
  });

  it("never resolves outside the vault", () => {
    for (const target of ["../outside", "a/../../outside", "../../../etc/passwd"]) {
      expect(() => lookupWikilinkTarget(V, target, new Map())).toThrow(PathOutsideVaultError);
    }
  });

  it("loads the catalogue when no map is given", async () => {
    memoryFs.addFile(`${V}/deep/Plan.md`, "# Plan");
    expect(await resolveWikilinkTarget(V, "Plan")).toBe(`${V}/deep/Plan.md`);
  });
});
