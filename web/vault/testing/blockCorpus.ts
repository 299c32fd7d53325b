/**
 * Short texts made of block syntax: lines of setext underlines, break marks, table rows and
 * delimiter rows, quote and list markers (several on one line), task boxes, indentation, tabs
 * and blank lines, with a few words. The edge cases of a block reader rather than real notes.
 * The same seed always gives the same texts.
 */
import { seededRandom } from "./noteCorpus";

const STARTS = ["", "", "", " ", "  ", "   ", "    ", "\t", "> ", ">", "> > ", "- ", "* ", "+ ", "1. ", "2) ", "- [ ] ", "- [x] ", "  - ", "    - ", "> - ", "- > ", "- - ", "* * ", "1. - ", "-  - ", "| ", "|", "> [!note] ", "# ", "```", "~~~", "<!-- ", "[r]: /u "];
const BODIES = ["a", "b c", "word", "a  ", "a ", "a\t", "=", "==", "---", "-", "--", "***", "* * *", "___", "|", "| a | b |", "|a|", "|-|", "|---|---|", ":--", "--:", "| :-: |", "a | b", "-|-", "1.", "x y z", "", "", " ", "[ ]", "[x]", "-->", "a.", "a, b", "www.x.com", "a_b", "*a*", "[[w]]", "&amp;", "a\\", "ü"];

export function blockNotes(seed: number, count: number): string[] {
  const rnd = seededRandom(seed);
  const pick = <T>(a: T[]) => a[Math.floor(rnd() * a.length)];
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const lines: string[] = [];
    const n = 1 + Math.floor(rnd() * 10);
    for (let j = 0; j < n; j++) {
      let s = pick(STARTS);
      if (rnd() < 0.3) s += pick(STARTS);
      if (rnd() < 0.1) for (let k = Math.floor(rnd() * 12); k > 0; k--) s += pick(["- ", "* ", "1. ", "> "]);
      s += pick(BODIES);
      if (rnd() < 0.3) s += pick([" ", "  ", pick(BODIES), ` ${pick(BODIES)}`]);
      lines.push(s);
    }
    out.push(lines.join(rnd() < 0.9 ? "\n" : "\r\n") + pick(["", "\n", "\n\n"]));
  }
  return out;
}
