import { load } from "js-yaml";
import { describe, expect, it } from "vitest";
import { createNumberedNote, slugify, yamlDoubleQuoted } from "./notes";

describe("slugify", () => {
  const words = Array.from({ length: 100 }, (_, i) => `word${i}`).join(" ");
  it.each([
    ["Agent Skills: a primer!", "agent-skills-a-primer"],
    ["  --Hello__World--  ", "hello-world"],
    ["Café au lait", "caf-au-lait"],
    ["日本語の質問", ""],
    ["", ""],
    ["What is C:\\temp \"quoted\"?", "what-is-c-temp-quoted"],
    [words, words.replace(/ /g, "-").slice(0, 60)],
    ["a".repeat(59) + " b", "a".repeat(59) + "-"],
  ])("%j → %j", (text, slug) => {
    expect(slugify(text)).toBe(slug);
    expect(slugify(text).length).toBeLessThanOrEqual(60);
  });
});

describe("yamlDoubleQuoted", () => {
  it.each([
    ["plain", "What now?"],
    ["backslash and quotes", 'Where is C:\\temp "really"?'],
    ["line breaks", "first\nsecond\r\nthird"],
    ["a front-matter fence on its own line", "a\n---\nb: c\n---"],
    ["tabs and control characters", "a\tb\u0007c\u0085d"],
    ["YAML-looking text", "key: value # not a comment, - [list] {map} & *alias !tag"],
    ["unicode line separators and emoji", "x\u2028y\u2029z 😀"],
  ])("%s: one line, and a YAML reader gives the text back", (_, text) => {
    const scalar = yamlDoubleQuoted(text);
    expect(scalar).not.toMatch(/[\n\r\u2028\u2029]/);
    expect(load(`question: ${scalar}\n`)).toEqual({ question: text });
  });
});

describe("createNumberedNote", () => {
  function fakeFolder(existing: string[], folderThere = true) {
    const files = new Map(existing.map((p) => [p, "old"]));
    const made: string[] = [];
    return {
      files,
      made,
      deps: {
        exists: async (p: string) => folderThere || made.includes(p),
        mkdir: async (p: string, o: { recursive: boolean }) => void made.push(`${p}${o.recursive ? " (recursive)" : ""}`),
        create: async (p: string, text: string) => {
          if (files.has(p)) throw new Error(`File already exists: ${p}`);
          files.set(p, text);
        },
      },
    };
  }

  it.each([
    ["a free name", [], "/v/raw/page.md"],
    ["a taken name moves to -2", ["/v/raw/page.md"], "/v/raw/page-2.md"],
    ["then -3", ["/v/raw/page.md", "/v/raw/page-2.md"], "/v/raw/page-3.md"],
  ])("%s", async (_, existing, expected) => {
    const f = fakeFolder(existing);
    expect(await createNumberedNote(f.deps, "/v/raw", "page", "new\n", { recursive: false })).toBe(expected);
    expect(f.files.get(expected)).toBe("new\n");
    for (const p of existing) expect(f.files.get(p)).toBe("old");
  });

  it("makes a missing folder, and stops at a failure that is not a taken name", async () => {
    const f = fakeFolder([], false);
    await createNumberedNote(f.deps, "/v/wiki/analyses", "a", "x", { recursive: true });
    expect(f.made).toEqual(["/v/wiki/analyses (recursive)"]);
    const failing = { ...f.deps, create: async () => Promise.reject(new Error("Permission denied")) };
    await expect(createNumberedNote(failing, "/v/x", "a", "x", { recursive: false })).rejects.toThrow("Permission denied");
  });
});
