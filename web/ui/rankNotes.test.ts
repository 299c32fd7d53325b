import { describe, expect, it } from "vitest";
import type { CatalogEntry } from "../vault";
import { rankNotes, snippetParts } from "./rankNotes";

function entry(title: string, extra: Partial<CatalogEntry> = {}): CatalogEntry {
  const slug = extra.slug ?? `notes/${title.toLowerCase().replace(/\s+/g, "-")}`;
  return { path: `/v/${slug}.md`, slug, title, tags: [], body: "", ...extra };
}
const titles = (list: CatalogEntry[]) => list.map((e) => e.title);

describe("rankNotes", () => {
  it("gives nothing for an empty or blank query", () => {
    const catalog = [entry("Idea")];
    expect(rankNotes(catalog, "")).toEqual([]);
    expect(rankNotes(catalog, "   ")).toEqual([]);
  });

  it("orders exact title, title prefix, title infix, tags, slug, body", () => {
    const catalog = [
      entry("Body only", { slug: "b1", body: "an idea in passing" }),
      entry("Slug only", { slug: "x/idea-slug" }),
      entry("Tagged", { slug: "t1", tags: ["idea"] }),
      entry("My idea", { slug: "m1" }),
      entry("Ideas", { slug: "i2" }),
      entry("Idea", { slug: "i1" }),
      entry("Unrelated", { slug: "u1", body: "nothing here" }),
    ];
    expect(titles(rankNotes(catalog, "idea"))).toEqual(["Idea", "Ideas", "My idea", "Tagged", "Slug only", "Body only"]);
  });

  it("adds the points of every test that matches", () => {
    // Prefix, slug, tags and body together (810) still rank below an exact title (1000).
    const all = entry("Ideas", { slug: "ideas", tags: ["ideas"], body: "ideas" });
    const exact = entry("Idea", { slug: "zzz" });
    expect(titles(rankNotes([all, exact], "idea"))).toEqual(["Idea", "Ideas"]);
    // An infix title (300) with slug and tags (300 more) beats a bare prefix (500).
    const infixPlus = entry("My idea", { slug: "my-idea", tags: ["idea"] });
    const prefix = entry("Idea board", { slug: "b" });
    expect(titles(rankNotes([prefix, infixPlus], "idea"))).toEqual(["My idea", "Idea board"]);
  });

  it("trims and lower-cases the query but matches case-insensitively", () => {
    const catalog = [entry("Roadmap Q3"), entry("Other", { body: "ROADMAP notes" })];
    expect(titles(rankNotes(catalog, "  ROADMAP "))).toEqual(["Roadmap Q3", "Other"]);
  });

  it("matches a query across two tags joined with a blank", () => {
    const both = entry("Both", { slug: "a", tags: ["deep", "work"] });
    const reversed = entry("Reversed", { slug: "b", tags: ["work", "deep"] });
    expect(titles(rankNotes([both, reversed], "deep work"))).toEqual(["Both"]);
  });

  it("breaks ties by title and keeps catalogue order for equal titles", () => {
    const first = entry("Ideas", { slug: "one", path: "/v/one.md" });
    const second = entry("Ideas", { slug: "two", path: "/v/two.md" });
    const alpha = entry("Idea A", { slug: "c" });
    const ranked = rankNotes([first, second, alpha], "idea");
    expect(ranked.map((e) => e.path)).toEqual([alpha.path, "/v/one.md", "/v/two.md"]);
    expect(rankNotes([second, first], "idea").map((e) => e.path)).toEqual(["/v/two.md", "/v/one.md"]);
  });

  it("keeps at most 30 results", () => {
    const catalog = Array.from({ length: 31 }, (_, i) => entry(`Note ${String(i).padStart(2, "0")}`, { body: "needle" }));
    const ranked = rankNotes(catalog, "needle");
    expect(ranked).toHaveLength(30);
    expect(ranked.at(-1)!.title).toBe("Note 29");
  });

  it("sees only the catalogue's trimmed body", () => {
    const body = "x".repeat(2500) + "\n[…trimmed…]";
    expect(rankNotes([entry("Long", { slug: "l", body })], "trimmed")).toHaveLength(1);
  });
});

describe("snippetParts", () => {
  it("cuts 40 characters before and 80 after the match, with ellipses where cut", () => {
    const body = "a".repeat(50) + "Needle" + "b".repeat(100);
    const parts = snippetParts(body, "needle")!;
    expect(parts.before).toBe("a".repeat(40));
    expect(parts.match).toBe("Needle");
    expect(parts.after).toBe("b".repeat(80));
    expect(parts.leadingEllipsis).toBe(true);
    expect(parts.trailingEllipsis).toBe(true);
  });

  it("shows no ellipsis when the excerpt reaches both ends", () => {
    expect(snippetParts("short needle text", "needle")).toEqual({
      before: "short ",
      match: "needle",
      after: " text",
      leadingEllipsis: false,
      trailingEllipsis: false,
    });
  });

  it("gives nothing when the query does not occur (a trailing blank counts)", () => {
    expect(snippetParts("needle", "needle ")).toBeNull();
    expect(snippetParts("needle", "")).toBeNull();
  });
});
