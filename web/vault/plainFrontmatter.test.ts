import { load as loadYaml } from "js-yaml";
import { describe, expect, it } from "vitest";
import { plainFrontmatter } from "./plainFrontmatter";

/** What the library makes of the text: its value, or the error it throws. */
function library(yaml: string): { value: unknown } | { error: true } {
  try {
    return { value: loadYaml(yaml) };
  } catch {
    return { error: true };
  }
}

describe("plain front matter", () => {
  it.each([
    ["title: 2024 river rêve\ntags: [work, log]\ncreated: 2024-03-01"],
    ["title: Plan"],
    ["title:   Spaces around   "],
    ["tags: work, log"],
    ["tags: []\nempty: [ ]"],
    ["tags: [a b,c ,  d]"],
    ["title: C# and F#"],
    ["link: https://example.com/a?b=c"],
    ["time: 10:30"],
    ["title: 3 things\nqty: 0.5 cups"],
    ["title: yes\nother: no\nmore: on\nword: NaN\nfar: Infinity"],
    ["title: a [b] {c}"],
    ["title: 🌊 wave ✓"],
    ["title: Ünïcode\ncreated-at: 2024-13-45"],
    ["constructor: x\ntoString: y"],
  ])("reads %j as the library does", (yaml) => {
    const fast = plainFrontmatter(yaml);
    expect(fast).toBeDefined();
    expect({ value: fast }).toEqual(library(yaml));
  });

  it.each([
    ["", "empty"],
    ["title: 'quoted'", "quotes"],
    ['title: "quoted"', "quotes"],
    ["title: x # comment", "a comment"],
    ["# comment\ntitle: x", "a comment line"],
    ["title:", "no value (maybe a block to follow)"],
    ["tags:\n  - a\n  - b", "a block list"],
    ["title: one\n  two", "a value over two lines"],
    ["title: x\n\ntags: y", "an empty line"],
    ["title: x\ntitle: y", "a key twice (the library refuses it)"],
    ["count: 12", "a number"],
    ["hex: 0x1F", "a number"],
    ["n: 12abc", "maybe a number"],
    ["v: 1e5", "a number"],
    ["v: -3", "a sign"],
    ["v: .5", "a dot"],
    ["v: .inf", "a dot"],
    ["when: 2024-03-01 10:00:00", "a timestamp"],
    ["when: 2024-3-1", "maybe a timestamp"],
    ["flag: true", "a boolean"],
    ["flag: FALSE", "a boolean"],
    ["none: null", "null"],
    ["none: ~", "null"],
    ["a: &x y", "an anchor"],
    ["a: *x", "an alias"],
    ["a: !tag y", "a tag"],
    ["a: |", "a block scalar"],
    ["a: >", "a folded scalar"],
    ["a: - b", "a dash"],
    ["a: ? b", "a question mark"],
    ["a: b: c", "a nested mapping"],
    ["a: b:", "a trailing colon"],
    ["a: {b: c}", "a flow mapping"],
    ["a: [b, [c]]", "a nested list"],
    ["a: [b, 2]", "a number in a list"],
    ["a: [b, 2024-03-01]", "a date in a list"],
    ["a: [b, ]", "an empty item"],
    ["a: [b: c]", "a colon in a list"],
    ["a: [x] y", "text after a list"],
    ["a:\tb", "a tab"],
    ["a: b\r", "a return"],
    ["a: b\u0007", "a control character"],
    ["a: \ud800", "a lone surrogate"],
    ["\ufeffa: b", "a byte-order mark"],
    ["  a: b", "indentation"],
    ["a : b", "a space before the colon"],
    ["a:b", "no space after the colon"],
    ["true: b", "a key the library reads as a boolean"],
    ["__proto__: b", "the prototype key"],
    ["<<: b", "a merge key"],
    ["9a: b", "a key beginning with a digit"],
    ["---\na: b", "a document marker"],
    ["a: b\n...", "a document end"],
  ])("leaves %j to the library (%s)", (yaml) => {
    expect(plainFrontmatter(yaml)).toBeUndefined();
  });

  it("gives the library's value for every text it reads, over random front matter", () => {
    const keys = ["title", "tags", "created", "updated", "source_title", "type", "a-b", "_x", "true", "null", "x y", "9", "__proto__"];
    const values = [
      "Plan", "2024 river rêve", "2024-03-01", "2024-02-30", "2024-03-01T10:00:00Z", "2024-03-01 10:00", "12", "-1", "0x1F", "0o17", "0b101",
      "1_000", "1.5", "1e3", ".inf", "-.Inf", ".NaN", "NaN", "true", "True", "false", "null", "Null", "~", "yes", "off", "", " ",
      "[a, b]", "[]", "[ ]", "[a,,b]", "[a, 1]", "[2024-03-01]", "[a b, c]", "[a: b]", "[[a]]", "{a: b}", "a, b", "a # b", "a#b",
      "C#", "a: b", "a:b", "a:", "'q'", '"q"', "&a x", "*a", "!t x", "|", ">", "- x", "-x", "? x", "?x", "%x", "@x", "`x`",
      "10:30", "3 things", "12abc", "abc12", "x\ty", "🌊", "é", "\u00a0x", "x\u0085y", "x\u2028y",
    ];
    let seed = 20261217;
    const next = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const pick = <T,>(xs: readonly T[]) => xs[next(xs.length)];
    let read = 0;
    for (let i = 0; i < 20000; i++) {
      const lines: string[] = [];
      for (let n = 1 + next(4); n > 0; n--) {
        const shape = next(10);
        if (shape === 0) lines.push("");
        else if (shape === 1) lines.push(`  ${pick(keys)}: ${pick(values)}`);
        else if (shape === 2) lines.push(`${pick(keys)}:${pick(["", " ", "  "])}${pick(values)}${pick(["", " ", " # c"])}`);
        else lines.push(`${pick(keys)}: ${pick(values)}`);
      }
      const yaml = lines.join("\n");
      const fast = plainFrontmatter(yaml);
      if (fast === undefined) continue;
      read++;
      expect({ value: fast }, yaml).toEqual(library(yaml));
    }
    // The texts it reads are the common ones, not a handful.
    expect(read).toBeGreaterThan(400);
  });
});

describe("lists of Unicode spaces", () => {
  // The library's white space is the blank and the tab only.
  it.each(["00a0", "3000", "2000", "1680", "205f"])("reads a list holding only U+%s as the library does (or leaves it to the library)", (hex) => {
    const yaml = `tags: [${String.fromCharCode(parseInt(hex, 16))}]`;
    expect(plainFrontmatter(yaml) ?? loadYaml(yaml)).toEqual(loadYaml(yaml));
  });
});
