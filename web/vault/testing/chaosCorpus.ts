/**
 * Short texts made of random syntax characters and fragments (delimiters, brackets, markers,
 * line starts, the application's syntaxes): the edge cases of a reader rather than real notes.
 * The same seed always gives the same texts.
 */
import { seededRandom } from "./noteCorpus";

const FRAGS = ["*", "**", "_", "__", "~", "~~", "`", "``", "```", "[", "]", "[[", "]]", "(", ")", "![", "<", ">", "<!--", "-->", "|", "\\", "#", "- ", "* ", "+ ", "1. ", "2) ", "> ", ">", "[!note] ", "[ ] ", "[x] ", "---", "===", "    ", "  ", "\t", "a", "b c", "word", "http://x.org/a_b", "www.x.com", "a@b.co", "&amp;", "&#35;", "<b>", "</b>", "<div>", "<span>", "]: /u", "[r]", "[r]: /url 'T'", ":--", "--:", "$", "^", "ü", "日本"];
export function chaosNotes(seed: number, count: number): string[] {
  const rnd = seededRandom(seed);
  const pick = <T>(a: T[]) => a[Math.floor(rnd() * a.length)];
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const lines: string[] = [];
    const n = 1 + Math.floor(rnd() * 12);
    for (let j = 0; j < n; j++) {
      if (rnd() < 0.15) { lines.push(""); continue; }
      let s = "";
      const k = 1 + Math.floor(rnd() * 8);
      for (let m = 0; m < k; m++) s += pick(FRAGS) + (rnd() < 0.4 ? " " : "") + (rnd() < 0.5 ? pick(["a", "b", "xy", "z q"]) : "");
      lines.push(s);
    }
    out.push(lines.join("\n") + (rnd() < 0.5 ? "\n" : ""));
  }
  return out;
}
