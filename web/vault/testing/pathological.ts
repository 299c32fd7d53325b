/**
 * Note texts that drive a Markdown reader into its worst cases: unmatched and nested delimiters,
 * brackets, code spans, deep containers, setext lines, tables, and the application's own
 * syntaxes. Each maker gives a text of roughly `size` UTF-16 code units. The reader tests check
 * that each reads and keeps its words; the reader benchmark times each against plain prose.
 */

export interface PathologicalCase {
  name: string;
  make: (size: number) => string;
}

/** `unit` repeated until the text is about `size` long. */
function fill(unit: string, size: number): string {
  return unit.repeat(Math.max(1, Math.ceil(size / unit.length)));
}

/** `open`, repeated, then `middle`, then `close`, repeated as often: nesting to about `size`. */
function nest(open: string, middle: string, close: string, size: number): string {
  const n = Math.max(1, Math.floor(size / (open.length + close.length)));
  return open.repeat(n) + middle + close.repeat(n);
}

/** Lines made by `line(i)` until the text is about `size` long. */
function lines(line: (i: number) => string, size: number): string {
  const out: string[] = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const l = line(i);
    out.push(l);
    length += l.length + 1;
  }
  return out.join("\n") + "\n";
}

const WORDS = ["tide", "harbour", "note", "idea", "plan", "river", "stone", "lantern", "draft", "meeting"];

/** Ordinary prose in paragraphs, the yardstick for the cases. */
export function prose(size: number): string {
  let n = 0;
  const w = (k: number) => Array.from({ length: k }, () => WORDS[n++ % WORDS.length]).join(" ");
  return lines((i) => (i % 4 === 3 ? "" : `${w(9)}, ${w(4)}.`), size);
}

export const PATHOLOGICAL_CASES: PathologicalCase[] = [
  // emphasis
  { name: "nested emphasis", make: (s) => nest("*a **a ", "b", " a** a*", s) },
  { name: "emphasis openers without closers", make: (s) => fill("*a ", s) },
  { name: "emphasis closers without openers", make: (s) => fill("a* ", s) },
  { name: "underscore openers without closers", make: (s) => fill("_a ", s) },
  { name: "mismatched openers and closers", make: (s) => fill("*a_ ", s) },
  { name: "openers and closers multiple of 3", make: (s) => "a**b" + fill("c* ", s) },
  { name: "strong openers in words", make: (s) => fill("a**b ", s) },
  { name: "delimiters inside one long word", make: (s) => fill("a*b_c~d`", s) },
  { name: "delimiters inside one long address", make: (s) => fill("a*b_c~d`", s) + "@e.org" },
  { name: "strikethrough openers", make: (s) => fill("~~a ", s) },
  { name: "nested strikethrough and emphasis", make: (s) => nest("~~*a ", "b", " a*~~", s) },
  { name: "emphasis openers and one closer at the end", make: (s) => fill("*a ", s) + "b*" },
  { name: "strong openers and one emphasis closer", make: (s) => fill("**a ", s) + "b*" },
  { name: "emphasis and underscore openers, closers at the end", make: (s) => fill("*a _b ", s) + "c* d_" },
  { name: "strikethrough openers and one closer", make: (s) => fill("~a ", s) + "b~" },
  // brackets and links
  { name: "link openers and emphasis closers", make: (s) => fill("[ a_", s) },
  { name: "unclosed link openers", make: (s) => fill("[a", s) },
  { name: "link closers without openers", make: (s) => fill("a]", s) },
  { name: "nested brackets", make: (s) => nest("[", "a", "]", s) },
  { name: "nested links", make: (s) => nest("[a ", "b", "](u)", s) },
  { name: "unclosed links with angle destination", make: (s) => fill("[a](<b", s) },
  { name: "unclosed links", make: (s) => fill("[a](b", s) },
  { name: "pattern [ (]( repeated", make: (s) => fill("[ (](", s) },
  { name: "pattern ![[]() repeated", make: (s) => fill("![[]()", s) },
  { name: "nested parentheses in a destination", make: (s) => "[a](" + nest("(", "b", ")", s) + ")" },
  { name: "reference links to many definitions", make: (s) => lines((i) => (i % 2 ? `[r${i}]: /u${i}` : `[a][r${i + 1}] [r${i + 1}]`), s) },
  { name: "unclosed reference definitions", make: (s) => fill("[a]: <", s) },
  { name: "link openers around escaped brackets", make: (s) => fill("[\\[a\\]", s) },
  { name: "an unclosed link around bracket pairs", make: (s) => "[" + fill(" [a] [[b]]", s) + "](" },
  { name: "image openers before links", make: (s) => fill("![a](b ![", s) },
  // code spans and fences
  { name: "backtick runs of growing length", make: (s) => { let t = ""; for (let i = 1; t.length < s; i++) t += "e" + "`".repeat(i); return t; } },
  { name: "unclosed code spans", make: (s) => fill("`a ``b ", s) },
  { name: "unclosed fences", make: (s) => lines((i) => (i % 2 ? "a" : "```" + "`".repeat(i % 7)), s) },
  // containers
  { name: "nested block quotes", make: (s) => ">".repeat(Math.max(1, s - 2)) + " a\n" },
  { name: "nested block quotes on many lines", make: (s) => lines((i) => "> ".repeat(i % 200) + "a", s) },
  { name: "nested block quotes with blank lines", make: (s) => lines((i) => "> ".repeat(i % 60) + (i % 3 ? "a" : ""), s) },
  { name: "nested block quotes holding lists", make: (s) => lines((i) => "> ".repeat(i % 60) + "- a", s) },
  { name: "short quote lines holding list markers", make: (s) => lines(() => "> -", s) },
  { name: "lazy lines after a quote line", make: (s) => "> a\n" + lines(() => "b", s) },
  { name: "short list items", make: (s) => lines(() => "- a", s) },
  { name: "deeply nested bullet list", make: (s) => lines((i) => "  ".repeat(i) + "- a", s) },
  { name: "deeply nested ordered list", make: (s) => lines((i) => "   ".repeat(i) + "1. a", s) },
  { name: "list markers in one line", make: (s) => fill("- ", s) + "a\n" },
  { name: "list markers in a line after a paragraph", make: (s) => "a\n" + fill("- ", s) + "a\n" },
  { name: "ordered list markers in one line", make: (s) => fill("1. ", s) + "a\n" },
  { name: "list markers in one line, then a lazy line", make: (s) => fill("- ", s) + "a\nb\n" },
  { name: "thematic-break marks in a paragraph", make: (s) => "a\n" + fill("* ", s) + "a\n" },
  { name: "quote and list markers in one line", make: (s) => fill("> - ", s) + "a\n" },
  // setext lines, thematic breaks, paragraphs
  { name: "setext heading lines", make: (s) => lines((i) => (i % 2 ? "=" : "a"), s) },
  { name: "setext dashes after text lines", make: (s) => lines((i) => (i % 3 === 2 ? "---" : "a"), s) },
  { name: "thematic breaks", make: (s) => lines(() => "* * *", s) },
  { name: "one long paragraph", make: (s) => lines((i) => `line ${i} of text`, s) },
  { name: "one long line", make: (s) => fill("word ", s) },
  { name: "long runs of spaces inside lines", make: (s) => fill("a" + " ".repeat(999) + "b\n", s) },
  { name: "hard breaks", make: (s) => lines(() => "a  ", s) },
  // tables
  { name: "table with short rows", make: (s) => "|a|\n|-|\n" + lines(() => "|b|", s) },
  { name: "table with many rows", make: (s) => "| a | b |\n|---|---|\n" + lines((i) => `| ${i} | x |`, s) },
  { name: "table with many columns", make: (s) => { const n = Math.max(1, Math.floor(s / 8)); return "|a".repeat(n) + "|\n" + "|-".repeat(n) + "|\n" + "|b".repeat(n) + "|\n"; } },
  { name: "table-like lines without a delimiter row", make: (s) => lines(() => "| a | b |", s) },
  // raw HTML and autolinks
  { name: "unclosed HTML tags", make: (s) => fill("<a ", s) },
  { name: "unclosed processing instructions", make: (s) => fill("a <? b ", s) },
  { name: "unclosed declarations", make: (s) => fill("a <!b c ", s) },
  { name: "unclosed CDATA sections", make: (s) => fill("a <![CDATA[ b ", s) },
  { name: "unclosed autolinks", make: (s) => fill("<http://a ", s) },
  { name: "bare addresses", make: (s) => fill("www.a.b http://c.d/e_f a@b.cd ", s) },
  { name: "entities", make: (s) => fill("&#35; &amp &# ", s) },
  // the application's own syntaxes
  { name: "unclosed wikilinks", make: (s) => fill("[[a ", s) },
  { name: "wikilinks with aliases", make: (s) => fill("[[a/b|c]] ", s) },
  { name: "nested wikilink openers", make: (s) => nest("[[", "a", "]]", s) },
  { name: "callouts", make: (s) => lines((i) => (i % 2 ? "> body" : "> [!note] T"), s) },
  { name: "nested callouts", make: (s) => "> ".repeat(Math.max(1, Math.floor(s / 10))) + "[!tip] a\n" },
  { name: "unclosed comments", make: (s) => lines(() => "<!-- a", s) },
  { name: "comments inside lines", make: (s) => fill("a <!-- b ", s) },
  { name: "task lines", make: (s) => lines((i) => `- [${i % 2 ? "x" : " "}] task ${i}`, s) },
  { name: "task lines nested", make: (s) => lines((i) => "  ".repeat(i % 50) + "- [ ] a", s) },
  { name: "task lines between paragraph lines", make: (s) => lines((i) => (i % 2 ? "- [ ] t" : "para"), s) },
];
