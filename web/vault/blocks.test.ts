import { describe, expect, it } from "vitest";
import { markdownParser, splitIndependentBlocks } from "./markdown";
import { generateNotes } from "./testing/noteCorpus";

const whole = (body: string) => markdownParser.parse(body, { async: false }) as string;
const pieces = (body: string) =>
  splitIndependentBlocks(body)
    .map((p) => markdownParser.parse(p, { async: false }) as string)
    .join("");

// Long notes, so the splitter actually cuts; built from generated notes without the constructs
// that make it read a body whole.
function longNotes(seed: number, count: number): string[] {
  const notes = generateNotes(seed, count * 30)
    .filter((n) => !/^ {0,3}\[[^\]\n]+\]:|\[\^|^ {0,3}<(?!!--)/m.test(n))
    .slice(0, count * 8);
  const out: string[] = [];
  for (let i = 0; i < notes.length; i += 8) out.push(notes.slice(i, i + 8).join("\n\n"));
  return out;
}

describe("reading a long body in independent pieces", () => {
  it("gives the same HTML as reading it whole, over a generated corpus", { timeout: 60_000 }, () => {
    let cut = 0;
    for (const body of longNotes(7, 60)) {
      if (splitIndependentBlocks(body).length > 1) cut++;
      expect(pieces(body)).toBe(whole(body));
    }
    expect(cut).toBeGreaterThan(10);
  });

  it.each([
    ["a list that goes on after a blank line", "- a\n\n- b\n\nafter\n"],
    ["a loose numbered list", "1. a\n\n2. b\n\n   more\n\nafter\n"],
    ["a fence holding blank lines", "```\ncode\n\nnot a cut\n```\n\nafter\n"],
    ["a tilde fence", "~~~js\n\nx\n~~~\n\nafter\n"],
    ["a comment over blank lines", "<!--\nnote\n\nstill a comment\n-->\n\nafter\n"],
    ["a callout", "> [!tip] T\n> body\n\nafter\n"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |\n\nafter\n"],
    ["a task list", "- [ ] one\n\n- [x] two\n\nafter\n"],
    ["indented code", "    code\n\n    more\n\nafter\n"],
  ])("keeps %s whole", (_name, block) => {
    const filler = "Filler paragraph with [[link]] and *marks*.\n\n".repeat(120);
    const body = filler + block + filler + block;
    expect(splitIndependentBlocks(body).length).toBeGreaterThan(1);
    expect(pieces(body)).toBe(whole(body));
  });

  it("reads bodies with link definitions, footnotes or HTML blocks whole", () => {
    const filler = "Paragraph.\n\n".repeat(600);
    for (const tail of ["[x]: https://example.com\n", "a[^1]\n\n[^1]: note\n", "<div>\n\nhtml\n</div>\n"])
      expect(splitIndependentBlocks(filler + tail)).toHaveLength(1);
  });
});
