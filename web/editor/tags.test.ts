import { describe, expect, it } from "vitest";
import { load as loadYaml } from "js-yaml";
import { isValidNewTag, locateTagsField, readTags, splitInlineTags, unquote, writeTags } from "./tags";

const yamlTags = (block: string): unknown => {
  const inner = /^---\r?\n([\s\S]*?)\r?\n---/.exec(block)![1];
  return (loadYaml(inner) as { tags?: unknown } | null)?.tags;
};
const tagKeyCount = (block: string) => (block.match(/^(?:tags|"tags"|'tags')[ \t]*:/gm) ?? []).length;

describe("locating and reading the field", () => {
  it.each([
    ["inline", "---\ntitle: X\ntags: [a, b]\n---\n", ["a", "b"]],
    ["inline over lines", "---\ntags: [a,\n  b]\n---\n", ["a", "b"]],
    ["inline, quoted entries; a lone quote is an empty tag", `---\ntags: ["a b", 'c', "]\n---\n`, ["a b", "c", ""]],
    ["block", "---\ntags:\n  - a\n\t-\tb\n---\n", ["a", "b"]],
    ["block, quoted items", "---\ntags:\n  - 'x y'\n  - \"z\"\n---\n", ["x y", "z"]],
    ["missing key", "---\ntitle: X\n---\n", []],
    ["no block", "", []],
    ["empty two-line block", "---\n---\n", []],
    ["plain scalar", "---\ntags: a, b\n---\n", []],
    ["list with a comment", "---\ntags: [a] # c\n---\n", []],
    ["unindented items", "---\ntags:\n- a\n---\n", []],
    ["CRLF lines", "---\r\ntags: [a]\r\n---\r\n", []],
  ])("%s", (_name, block, tags) => {
    expect(readTags(block)).toEqual(tags);
  });

  it("gives offsets that cover exactly the field", () => {
    const block = "---\ntitle: X\ntags: [a]  \t\nz: 1\n---\n";
    const f = locateTagsField(block);
    expect(f.format).toBe("inline");
    expect(block.slice(f.start, f.end)).toBe("tags: [a]  \t");

    const list = "---\ntags:\n  - a\n  - b\nz: 1\n---\n";
    const g = locateTagsField(list);
    expect(list.slice(g.start, g.end)).toBe("tags:\n  - a\n  - b");

    const missing = "---\ntitle: X\n---\n\n";
    const h = locateTagsField(missing);
    expect(h).toEqual({ format: "missing", start: 13, end: 13 });
  });

  it("unquotes one matching pair only", () => {
    expect(unquote(`"a"`)).toBe("a");
    expect(unquote(`'a'`)).toBe("a");
    expect(unquote(`"a'`)).toBe(`"a'`);
    expect(unquote(`"`)).toBe("");
    expect(splitInlineTags(` a ,, "b" , ' `)).toEqual(["a", "b", ""]);
  });

  it("accepts new tags without separators or quotes", () => {
    expect([" x ", "", "  ", "a,b", "a[b", "a]", `a"`, "a'", "a b"].map(isValidNewTag)).toEqual([
      true, false, false, false, false, false, false, false, true,
    ]);
  });
});

describe("writing the field", () => {
  it.each([
    ["inline gains a tag, trailing blanks go", "---\ntags: [a, b]  \ntitle: X\n---\nbody", ["a", "b", "c"], "---\ntags: [a, b, c]\ntitle: X\n---\nbody"],
    ["inline over lines is written on one line", "---\ntags: [a,\nb]\n---\n", ["a", "b"], "---\ntags: [a, b]\n---\n"],
    ["block gains an item", "---\ntags:\n    - a\n  - b\nz: 1\n---\n", ["a", "b", "c"], "---\ntags:\n  - a\n  - b\n  - c\nz: 1\n---\n"],
    ["missing key is inserted before the closing line", "---\ntitle: X\n---\n", ["a"], "---\ntitle: X\ntags: [a]\n---\n"],
    ["no front matter gets a block", "", ["a"], "---\ntags: [a]\n---\n"],
    ["the root's empty block gets a block", "---\n---\n", ["a"], "---\ntags: [a]\n---\n"],
    ["last inline tag removed", "---\ntags: [a]\n---\n", [], "---\ntags: []\n---\n"],
    ["last block item removed", "---\ntags:\n  - a\n---\n", [], "---\ntags:\n---\n"],
    ["nothing to add to a note without tags", "---\ntitle: X\n---\n", [], "---\ntitle: X\n---\n"],
    ["tags are trimmed, empties dropped, order and duplicates kept", "---\ntags: []\n---\n", [" b ", "", "a", "b"], "---\ntags: [b, a, b]\n---\n"],
  ])("%s", (_name, block, tags, expected) => {
    expect(writeTags(block, tags)).toBe(expected);
  });

  it("keeps every byte outside the field, CR and trailing line breaks included", () => {
    const before = "---\r\n# keep me\r\ntitle:   'X'   # c\r\n";
    const after = "\r\nz: [1,2]\r\n---\r\n\r\n\r\n";
    const block = `${before}tags: [a, b]${after}`.replace("tags: [a, b]\r\n", "tags: [a, b]\n");
    const out = writeTags(block, ["a"]);
    expect(out).toBe(block.replace("tags: [a, b]", "tags: [a]"));
  });

  // A tag that YAML would read as something else (or choke on) is quoted; both readers give back
  // exactly the text added, in both forms.
  it.each(["a: b", "a #b", "{x", "&x", "*x", "!x", "|x", ">x", "%x", "@x", "#x", "`x", "-x", "- x", "?x", "true", "null", "~", "1.0", "0x1F", "2024-01-02", "a:b", "über"])(
    "round-trips %j",
    (tag) => {
      for (const block of ["---\ntags: [a]\n---\n", "---\ntags:\n  - a\n---\n", "---\ntitle: X\n---\n", ""]) {
        const out = writeTags(block, ["a", tag]);
        expect(tagKeyCount(out)).toBe(1);
        expect(readTags(out)).toEqual(["a", tag]);
        expect(yamlTags(out)).toEqual(["a", tag]);
      }
    },
  );

  it("plain tags stay bare", () => {
    expect(writeTags("---\ntags: []\n---\n", ["project/x", "a b", "c-d"])).toBe("---\ntags: [project/x, a b, c-d]\n---\n");
  });
});

describe("a tags key in a form the pills cannot show", () => {
  it.each([
    ["plain scalar", "---\ntags: a, b\ntitle: X\n---\n", "---\ntags: [a, b, x]\ntitle: X\n---\n"],
    ["list with a comment", "---\ntags: [a, b] # old\n---\n", "---\ntags: [a, b, x]\n---\n"],
    ["unindented items", "---\ntags:\n- a\n- b\nz: 1\n---\n", "---\ntags: [a, b, x]\nz: 1\n---\n"],
    ["bare key left by removing the last item", "---\ntags:\n---\n", "---\ntags: [x]\n---\n"],
    ["CRLF lines", "---\r\ntags: [a]\r\ntitle: X\r\n---\r\n", "---\r\ntags: [a, x]\r\ntitle: X\r\n---\r\n"],
    ["quoted key", "---\n\"tags\": [a] # c\n---\n", "---\ntags: [a, x]\n---\n"],
    ["item holding a comma", "---\ntags:\n- a, b\n---\n", "---\ntags:\n  - a, b\n  - x\n---\n"],
  ])("%s: no second key, no value dropped", (_name, block, expected) => {
    const out = writeTags(block, ["x"]);
    expect(out).toBe(expected);
    expect(tagKeyCount(out)).toBe(1);
  });

  it("an unreadable value is left alone rather than guessed", () => {
    const block = "---\ntags: [a,\nb] # c\n---\n";
    expect(writeTags(block, ["x"])).toBe(block);
  });
});

describe("adding a tag keeps the tags the note already holds, as YAML reads them", () => {
  it.each([
    ["a comment after a list item", "---\ntags:\n  - draft # until review\n  - work\n---\n", ["draft", "work"]],
    ["a quoted tag holding a comma", '---\ntags: ["a, b", c]\n---\n', ["a, b", "c"]],
    ["an escaped quote in a double-quoted item", '---\ntags:\n  - "say \\"hi\\""\n---\n', ['say "hi"']],
    ["an escape sequence in a double-quoted item", '---\ntags: ["caf\\u00e9"]\n---\n', ["café"]],
    ["a doubled quote in a single-quoted item", "---\ntags: ['it''s']\n---\n", ["it's"]],
  ])("%s", (_, block, held) => {
    expect(yamlTags(block)).toEqual(held);
    const next = writeTags(block, [...readTags(block), "new"]);
    expect(yamlTags(next)).toEqual([...held, "new"]);
    // Removing the added tag again gives the block back byte for byte.
    expect(writeTags(next, readTags(block))).toBe(block);
  });
});
