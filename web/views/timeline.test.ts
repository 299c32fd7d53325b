import { describe, expect, it } from "vitest";
import { parseFrontmatter } from "../vault/catalog";
import type { TreeNode } from "../vault/files";
import type { VaultSnapshot } from "../vault/vaultIndex";
import { firstHeading, groupByMonth, previewParagraph, tagChipColor, TIMELINE_FACT, timelineItemOf, timelineSources, toTimelineItem } from "./timeline";

const V = "/v";

function snapshotOf(files: Record<string, string>): VaultSnapshot {
  const children: TreeNode[] = Object.keys(files).map((name) => ({ kind: "file", name, path: `${V}/${name}` }));
  return {
    vaultPath: V,
    tree: { kind: "dir", name: "v", path: V, children },
    catalog: [],
    wikilinks: new Map(),
    version: 1,
    loaded: true,
    fact: <T,>(name: string, p: string) => {
      const text = files[p.slice(V.length + 1)];
      if (name !== TIMELINE_FACT || text === undefined) return undefined;
      try {
        return (timelineItemOf(V, p, text) ?? undefined) as T | undefined;
      } catch {
        return undefined; // as the index leaves out a note an extractor cannot handle
      }
    },
    entry: () => undefined,
    linkersOf: () => [],
  };
}

function item(text: string, name = "n.md") {
  const { data, body } = parseFrontmatter(text);
  return toTimelineItem(`${V}/${name}`, data as Record<string, unknown>, body);
}

describe("timeline items", () => {
  it("a YAML date is that day at midnight UTC, written back as its date", () => {
    const it1 = item("---\ntype: source\ncreated: 2026-04-01\n---\n");
    expect(it1).toMatchObject({ created: "2026-04-01", createdMs: Date.UTC(2026, 3, 1) });
  });

  it.each([
    ["updated stands in for a missing created", "updated: 2025-01-02", Date.UTC(2025, 0, 2)],
    ["a date-time with a zone", "created: '2025-01-02T10:00:00+02:00'", Date.UTC(2025, 0, 2, 8)],
    ["a year and month", "created: '2025-03'", Date.UTC(2025, 2, 1)],
  ])("%s", (_, line, ms) => {
    expect(item(`---\ntype: source\n${line}\n---\n`)?.createdMs).toBe(ms);
  });

  it.each([
    ["no date at all", "title: x"],
    ["an empty created", "created: ''"],
    ["text that is no ISO date", "created: someday"],
  ])("%s gives no item", (_, line) => {
    expect(item(`---\ntype: source\n${line}\n---\n`)).toBeNull();
  });

  it("titles by source_title of any kind, then the first heading, then the file name", () => {
    expect(item("---\ncreated: 2025-01-01\nsource_title: 2024-05-06\n---\n# H")?.title).toBe("2024-05-06");
    expect(item("---\ncreated: 2025-01-01\nsource_title: [a, b]\n---\n")?.title).toBe('["a","b"]');
    expect(item("---\ncreated: 2025-01-01\ntitle: ignored\n---\n# Heading\n")?.title).toBe("Heading");
    expect(item("---\ncreated: 2025-01-01\n---\nno heading", "Paper.MD")?.title).toBe("Paper");
    expect(item("---\ncreated: 2025-01-01\nauthor: {name: x}\n---\n")?.author).toBe('{"name":"x"}');
  });

  it("previews the first paragraph without headings, cut at 180", () => {
    expect(previewParagraph("# Title\n\n## Summary\n\nFirst line\nsecond line\n\nMore")).toBe("First line second line");
    expect(previewParagraph("x".repeat(200))).toBe("x".repeat(180));
    expect(firstHeading("#\nNext line")).toBe("Next line");
    expect(firstHeading("## Two")).toBeNull();
  });

  it("colours tags by their hash", () => {
    expect(tagChipColor("abc")).toBe("hsla(234, 40%, 85%, 0.6)");
  });
});

describe("timelineSources", () => {
  it("lists only exact sources, newest first, equal instants in tree order", () => {
    const items = timelineSources(
      snapshotOf({
        "a.md": "---\ntype: source\ncreated: 2026-04-01\n---\nA",
        "b.md": "---\ntype: Source\ncreated: 2026-05-01\n---\n",
        "c.md": "---\ntype: source\ncreated: 2026-05-01\n---\n",
        "d.md": "---\ntype: source\ncreated: 2026-04-01\n---\n",
        "e.md": "---\ntype: [source\n---\n",
        "f.md": "no front matter",
      }),
    );
    expect(items.map((i) => i.path.slice(3))).toEqual(["c.md", "a.md", "d.md"]);
  });

  it("groups by local month, newest first", () => {
    const items = timelineSources(
      snapshotOf({
        "a.md": "---\ntype: source\ncreated: 2026-04-10\n---\n",
        "b.md": "---\ntype: source\ncreated: 2026-04-20\n---\n",
        "c.md": "---\ntype: source\ncreated: 2026-02-15\n---\n",
      }),
    );
    const groups = groupByMonth(items, "en-US");
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ["April 2026", 2],
      ["February 2026", 1],
    ]);
  });
});
