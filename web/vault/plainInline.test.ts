import { Lexer, type Token } from "marked";
import { describe, expect, it } from "vitest";
import { readPlainInline } from "./plainInline";
import { seededRandom } from "./testing/noteCorpus";

/** Marked's own inline reading, with line feeds as breaks (as the reader reads). */
function marked(src: string): Token[] {
  return new Lexer({ gfm: true, breaks: true }).inlineTokens(src);
}

function plain(src: string): Token[] | null {
  const tokens: Token[] = [];
  return readPlainInline(src, tokens, false) ? tokens : null;
}

describe("plain inline runs", () => {
  it.each([
    "a",
    "two words",
    "  leading spaces",
    "a\nb",
    "a  \nb",
    "a \t \n  \tb",
    "a\t\nb",
    "line one, two; (three)\n   next line ending.",
    "ünïcödé 日本語 #hash = + - 1. 2)",
    "",
  ])("%j reads as marked reads it", (src) => {
    expect(plain(src)).toEqual(marked(src));
  });

  // Runs where marked's other rules or the break rule's look-ahead decide: left to marked.
  it.each(["a\n", "a\n  ", "a\n\nb", "   \nb", "go to www.example.org", "a_b", "a*b", "[x]", "a&amp;", "a@b.co", "http://x", "a\\\nb", "a\u00a0\nb", "a\rb", "<b>"])(
    "%j is left to marked",
    (src) => {
      expect(plain(src)).toBeNull();
    },
  );

  it("reads random runs of words, spaces, tabs and line ends as marked does", () => {
    const rnd = seededRandom(11);
    const pieces = ["a", "bc", " ", "  ", "\t", "\n", ".", ",", "w", "ww", "1.", "-", "#", "ü", ">", "|", "=", "(", ")"];
    let read = 0;
    for (let i = 0; i < 5000; i++) {
      let src = "";
      const n = 1 + Math.floor(rnd() * 14);
      for (let j = 0; j < n; j++) src += pieces[Math.floor(rnd() * pieces.length)];
      const got = plain(src);
      if (got === null) continue;
      read++;
      expect(got, JSON.stringify(src)).toEqual(marked(src));
    }
    // The comparison must have covered most of the runs.
    expect(read).toBeGreaterThan(2500);
  });
});
