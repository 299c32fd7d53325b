import { Lexer } from "marked";
import { describe, expect, it, vi } from "vitest";
import { chaosNotes } from "./testing/chaosCorpus";
import { generateNotes, seededRandom } from "./testing/noteCorpus";
import { PATHOLOGICAL_CASES } from "./testing/pathological";

// The lean loop can be switched off, so that marked's own loop reads the same texts.
const lean = vi.hoisted(() => ({ on: true }));
vi.mock("./inlineLexer", async (load) => {
  const actual = await load<typeof import("./inlineLexer")>();
  return { ...actual, readInline: (...args: Parameters<typeof actual.readInline>) => (lean.on ? actual.readInline(...args) : actual.GAVE_UP) };
});
const { markdownParser } = await import("./markdown");
const { rulesFor, textLength, TEXT_RULE } = await import("./inlineLexer");

function read(text: string, useLean: boolean): { tokens: string; html: string } {
  lean.on = useLean;
  try {
    const tokens = markdownParser.lexer(text);
    return { tokens: JSON.stringify(tokens), html: markdownParser.parser(tokens) };
  } finally {
    lean.on = true;
  }
}

// Characters and fragments that start or end inline syntax, with letters between them.
const PIECES = [
  "*", "_", "~", "~~", "~~~", "[", "]", "(", ")", "!", "<", ">", "`", "``", "&", "#", "|", "\\", "\n", " ", "  \n", "a", "b", "xy",
  "@", "a@b.co", "_a@b.co", "x_y@e.org_", "http://", "https://a.b/c_d", "www.", "www.e.org", "ftp://f.g", "mailto:", "mailto:a@b.co", "xmpp:",
  "](", "![", "[[", "]]", "[[a|b]]", "<!--", "-->", "<?", "?>", "<!X ", "<![CDATA[", "]]>", "<a>", "</a>", "<b>", "<http://a>",
  "<a@b.co>", "&#35;", "&#x41;", "&amp;", "&#0;", "\\*", "\\[", "[r]", "[r]: /u", "<u>", "\"t\"", "'t'", ":", ".", "ü", "日本", "\t",
  "[a]", "[]", "\\]", "](u)", "][", "](<u>)", "( )", "[r][]", "[a][r]", "![a](u \"t\")",
];

function randomTexts(seed: number, count: number, maxPieces: number): string[] {
  const rnd = seededRandom(seed);
  return Array.from({ length: count }, () => {
    const n = 1 + Math.floor(rnd() * maxPieces);
    let s = "";
    for (let i = 0; i < n; i++) s += PIECES[Math.floor(rnd() * PIECES.length)];
    return s;
  });
}

describe("the lean inline loop", () => {
  const corpora: [string, string[]][] = [
    ["short syntax-character texts", randomTexts(11, 20_000, 12)],
    ["longer syntax-character texts", randomTexts(12, 4_000, 60)],
    ["syntax-character notes", chaosNotes(13, 3_000)],
    ["generated notes", generateNotes(14, 300)],
    ["pathological inputs", PATHOLOGICAL_CASES.map((c) => c.make(2_000))],
  ];

  it.each(corpora)("gives marked's tokens and HTML over %s", { timeout: 120_000 }, (_name, texts) => {
    for (const text of texts) {
      const want = read(text, false);
      const got = read(text, true);
      expect(got.tokens, JSON.stringify(text)).toBe(want.tokens);
      expect(got.html, JSON.stringify(text)).toBe(want.html);
    }
  });

  it.each([
    ["a run of three tildes", "a ~~~b~~~ *c*", "<p>a ~~~b~~~ <em>c</em></p>\n"],
    ["an address after underscores", "__a@b.co x", '<p>__<a href="mailto:a@b.co">a@b.co</a> x</p>\n'],
    ["a nested run that falls back", "[~~~a *b*](u) c", '<p><a href="u">~~~a <em>b</em></a> c</p>\n'],
  ])("leaves %s to marked's loop with the same result", (_name, text, html) => {
    expect(read(text, true)).toEqual(read(text, false));
    expect(read(text, true).html).toBe(html);
  });
});

describe("the text rule as a scan", () => {
  const TEXT_PIECES = ["a", "Z", "9", " ", "  ", "\n", "\t", "\u00a0", "\u2003", "`", "``", "~", "*", "_", "\\", "<", "!", "[", "(", "-", ".", "@", "ü", "http://", "HtTpS://", "ftp://", "fTp:/", "www.", "Www.", "mailto:", "xmpp:", "mailto", "\ud83d\ude00"];
  it("is the reading of marked's own text rule", () => {
    // After an update of marked with another rule, the loop would fall back to the expression.
    expect(rulesFor(Lexer.rules.inline.breaks.text)?.text).toBe(textLength);
  });

  it("ends every text token where marked's expression ends it", { timeout: 60_000 }, () => {
    const rule = new RegExp(TEXT_RULE);
    const rnd = seededRandom(21);
    const differing: string[] = [];
    for (let i = 0; i < 50_000; i++) {
      let s = "";
      const n = 1 + Math.floor(rnd() * 10);
      for (let j = 0; j < n; j++) s += TEXT_PIECES[Math.floor(rnd() * TEXT_PIECES.length)];
      if (textLength(s) !== rule.exec(s)![0].length) differing.push(s);
    }
    expect(differing).toEqual([]);
  });
});
