import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { VaultIndexProvider } from "../shell/vaultContext";
import { catalogEntryFor, type CatalogEntry, type VaultIndex } from "../vault";
import { memoryIndex } from "../vault/testing/fakeIndex";
import { backlinkExcerpt, findBacklinks } from "./backlinks";
import { BacklinksPanel } from "./BacklinksPanel";
import { act, render } from "./testing/render";

const note = (slug: string, text: string): CatalogEntry => catalogEntryFor("/v", `/v/${slug}.md`, text);

describe("findBacklinks", () => {
  it("counts links by full slug or last segment, trimmed, exact in case and without .md", () => {
    const catalog = [
      note("projects/plan", "# Plan\n\nLinks to itself: [[projects/plan]]"),
      note("a", "# Alpha\n\nsee [[projects/plan]]"),
      note("b", "# Beta\n\nsee [[ plan |the plan]]"),
      note("c", "# Gamma\n\nsee [[Plan]] and [[plan.md]] and [[projects/plan.md]]"),
      note("d", "# Delta\n\n`code` only [[other]]"),
    ];
    expect(findBacklinks(catalog, "/v/projects/plan.md").map((r) => r.title)).toEqual(["Alpha", "Beta"]);
    expect(findBacklinks(catalog, "/v/missing.md")).toEqual([]);
  });

  it("a note with a one-segment slug is found by that slug from anywhere", () => {
    const catalog = [note("plan", "# Plan"), note("x/y", "# Y\n\n[[plan]]"), note("z", "# Z\n\n[[projects/plan]]")];
    expect(findBacklinks(catalog, "/v/plan.md").map((r) => r.slug)).toEqual(["x/y"]);
  });

  it("sorts rows by title and ignores links past the catalogue's 2500 characters", () => {
    const catalog = [
      note("t", "# Target"),
      note("late", `# Late\n\n${"x".repeat(2600)} [[t]]`),
      note("zed", "# Zed\n\n[[t]]"),
      note("amy", "# amy\n\n[[t]]"),
    ];
    expect(findBacklinks(catalog, "/v/t.md").map((r) => r.title)).toEqual(["amy", "Zed"]);
  });
});

describe("backlinkExcerpt", () => {
  it("takes 80 characters either side, marks cuts and folds white space", () => {
    const body = `0123456789[[t]]${" word\n".repeat(50)}`.slice(0, 300);
    const excerpt = backlinkExcerpt(body, "t", "t")!;
    expect(excerpt.startsWith("0123456789[[t]]")).toBe(true);
    expect(excerpt.endsWith("…")).toBe(true);
    expect(excerpt).not.toMatch(/\s{2,}|\n/);

    const long = `${"a".repeat(100)} [[x|y]] [[t]] ${"b".repeat(100)}`;
    const e = backlinkExcerpt(long, "t", "t")!;
    expect(e).toBe(`…${"a".repeat(71)} [[x|y]] [[t]] ${"b".repeat(79)}…`);
    expect(backlinkExcerpt("no links here", "t", "t")).toBeNull();
  });
});

describe("BacklinksPanel", () => {
  let files: Map<string, string>;
  let index: VaultIndex;
  const inVault = (ui: ReactElement) => <VaultIndexProvider index={index}>{ui}</VaultIndexProvider>;

  beforeEach(async () => {
    files = new Map([
      ["/v/target.md", "# Target\n"],
      ["/v/one.md", "# One\n\nsee [[target]] here"],
    ]);
    index = memoryIndex("/v", files);
    await index.load();
  });

  /** The app writes a note: the file and the index both take it. */
  const write = (path: string, text: string) =>
    act(async () => {
      files.set(path, text);
      index.noteWritten(path, text);
    });

  it("lists the linking notes under a counted heading, follows the app's writes and opens by slug", async () => {
    const onOpen = vi.fn();
    const r = await render(inVault(<BacklinksPanel vaultPath="/v" activePath="/v/target.md" onOpen={onOpen} />));
    await vi.waitFor(() => expect(r.container.textContent).toContain("Linked from 1 note"));
    expect(r.container.textContent).not.toContain("notes");
    expect(r.container.textContent).toContain("see [[target]] here");

    await write("/v/two.md", "# Two\n\n[[target]]");
    await write("/v/three.md", "# Three\n\n[[target]]");
    await vi.waitFor(() => expect(r.container.textContent).toContain("Linked from 3 notes"));
    const buttons = [...r.container.querySelectorAll("button")];
    expect(buttons.map((b) => b.querySelector("span")!.textContent)).toEqual(["One", "Three", "Two"]);
    await act(async () => buttons[2].click());
    expect(onOpen).toHaveBeenCalledWith("two");

    await write("/v/one.md", "# One\n\nno link any more");
    await vi.waitFor(() => expect(r.container.textContent).toContain("Linked from 2 notes"));
    await r.unmount();
  });

  it("shows nothing without backlinks, and nothing for a vault the index does not hold", async () => {
    const r = await render(inVault(<BacklinksPanel vaultPath="/v" activePath="/v/one.md" onOpen={() => {}} />));
    await new Promise((res) => setTimeout(res, 20));
    expect(r.container.innerHTML).toBe("");
    await r.rerender(inVault(<BacklinksPanel vaultPath="/nowhere" activePath="/nowhere/target.md" onOpen={() => {}} />));
    await new Promise((res) => setTimeout(res, 20));
    expect(r.container.innerHTML).toBe("");
    await r.unmount();
  });
});
