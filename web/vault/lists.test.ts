import { describe, expect, it, vi } from "vitest";
import { seededRandom } from "./testing/noteCorpus";

// The one-pass list reading can be switched off, so that marked's own list rule reads the
// same texts.
const onePass = vi.hoisted(() => ({ on: true }));
vi.mock("./lists", async (load) => {
  const actual = await load<typeof import("./lists")>();
  return {
    ...actual,
    readPlainList: (...args: Parameters<typeof actual.readPlainList>) => (onePass.on ? actual.readPlainList(...args) : undefined),
    readMarkerLine: (...args: Parameters<typeof actual.readMarkerLine>) => (onePass.on ? actual.readMarkerLine(...args) : undefined),
  };
});
const { markdownParser } = await import("./markdown");

function read(text: string, useOnePass: boolean): { tokens: string; html: string } {
  onePass.on = useOnePass;
  try {
    const tokens = markdownParser.lexer(text);
    return { tokens: JSON.stringify(tokens), html: markdownParser.parser(tokens) };
  } finally {
    onePass.on = true;
  }
}

const MARKERS = ["-", "-", "-", "*", "+", "1.", "2)", "10."];
const BODIES = ["a", "b c", "*e*", "[[w]]", "", "[ ] a", "[x] b", "[X] c", "[ ]", "[x]", "[ ]a", "[x]  d", "[ ] [x] e", "[ ]\tf", "[ ] a ", "[ ] ", "[x]   ", "[ ] # g", "[ ] - h", "[y] i"];
const OTHER_LINES = ["", "text", "> q", "  more", "    code", "[r]: /u", "---"];

/** Texts of list lines, mostly item lines at random indentation, some with task boxes. */
function listTexts(seed: number, count: number): string[] {
  const rnd = seededRandom(seed);
  const pick = <T>(a: T[]) => a[Math.floor(rnd() * a.length)];
  return Array.from({ length: count }, () => {
    const n = 1 + Math.floor(rnd() * 9);
    const lines: string[] = [];
    for (let i = 0; i < n; i++) {
      if (rnd() < 0.06) {
        lines.push(pick(OTHER_LINES));
        continue;
      }
      const indent = " ".repeat(rnd() < 0.3 ? 0 : Math.floor(rnd() * 9));
      const body = pick(BODIES);
      lines.push(`${indent}${pick(MARKERS)}${body === "" ? "" : rnd() < 0.85 ? " " : "  "}${body}`);
    }
    const text = lines.join("\n") + (rnd() < 0.5 ? "\n" : "");
    return rnd() < 0.1 ? `> ${text.replace(/\n/g, "\n> ")}` : text;
  });
}

describe("lists read in one pass", () => {
  // 100 000 texts in ten runs, so that the test worker answers its runner between them.
  it.each(Array.from({ length: 10 }, (_, i) => [21 + i]))("give marked's tokens and HTML over random texts of list lines with task boxes (seed %i)", { timeout: 120_000 }, (seed) => {
    for (const text of listTexts(seed, 10_000)) {
      const want = read(text, false);
      const got = read(text, true);
      expect(got.tokens, JSON.stringify(text)).toBe(want.tokens);
      expect(got.html, JSON.stringify(text)).toBe(want.html);
    }
  });

  it.each([
    ["boxes in a nested list", "  - [ ] a\n    - [x] b\n      - [X] c\n    - d"],
    ["a box not followed by a space", "  - [ ]a\n  - [x]"],
    ["an ordered task item with nested task lines", "1. [x] a\n   - [ ] b\n   * [X] c\n     - [ ] d\n   - e"],
    ["task lines under a plain item", "- a\n  - [ ] b\n  - [x] c\n    1. [ ] d"],
    ["the pathological nesting", Array.from({ length: 120 }, (_, i) => `${"  ".repeat(i % 50)}- [ ] a`).join("\n")],
  ])("keeps marked's reading of %s", (_name, text) => {
    const got = read(text, true);
    expect(got).toEqual(read(text, false));
    expect(got.html).toContain("[");
  });
});
