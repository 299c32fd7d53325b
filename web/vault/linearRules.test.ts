import { Lexer } from "marked";
import { describe, expect, it } from "vitest";
import { anchored } from "./linearRules";
import { seededRandom } from "./testing/noteCorpus";

// Line starts and line bodies that decide where a paragraph or a block quote ends.
const PIECES = ["> ", ">", "   > ", "    > ", "a", "b c", "- x", "* y", "# h", "", " ", "    code", "---", "===", "- - - a", "* * *", " _ _ _ x", "1. y", "2) z", "> > z", "\t", "```", "~~~", "<div>", "<!-- c", "|a|", ":--", "[r]: /u"];

function randomTexts(seed: number, count: number): string[] {
  const rnd = seededRandom(seed);
  const piece = () => PIECES[Math.floor(rnd() * PIECES.length)];
  return Array.from({ length: count }, () => {
    const n = 1 + Math.floor(rnd() * 7);
    const lines = Array.from({ length: n }, () => piece() + (rnd() < 0.5 ? piece() : ""));
    return lines.join("\n") + (rnd() < 0.5 ? "\n" : "");
  });
}

describe("rules read as scans over lines", () => {
  const rules = Lexer.rules.block.gfm;

  it.each([
    ["paragraph", rules.paragraph],
    ["block quote", rules.blockquote],
  ])("the %s rule matches what marked's expression matches", (_name, rule) => {
    const scan = anchored(rule);
    // A rule of another shape (after an update of marked) would silently stay an expression.
    expect(scan.constructor.name).toMatch(/^(Paragraph|Quote)RegExp$/);
    const expression = new RegExp(rule.source, rule.flags);
    for (const text of randomTexts(7, 4000)) {
      expect(scan.exec(text)?.[0] ?? null, JSON.stringify(text)).toBe(expression.exec(text)?.[0] ?? null);
    }
  });

  it("reads a paragraph of more lines than the engine's expressions can repeat", () => {
    const text = "a  \n".repeat(300_000);
    expect(anchored(rules.paragraph).exec(text)?.[0]).toBe(text.slice(0, -1));
    const quote = "> -\n".repeat(300_000);
    expect(anchored(rules.blockquote).exec(quote)?.[0]).toBe(quote);
  });
});
