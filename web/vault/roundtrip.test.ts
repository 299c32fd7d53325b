// The round-trip property: a note that may open in the rich-text editor comes back from a save
// (Markdown → editor HTML → the editor's own HTML → Markdown) unchanged after the first,
// normalising save, and without losing any word the user wrote. The editor is a headless
// instance with the note editor's schema.
import { describe, expect, it } from "vitest";
import { checkRoundTrip, markdownToHtml, splitFrontmatter } from "./markdown";
import { htmlToMarkdown } from "./serializer";
import { throughEditor } from "./testing/editorHarness";
import { generateNotes, seededRandom } from "./testing/noteCorpus";

function save(note: string): string {
  const { html, frontmatter } = markdownToHtml(note);
  return htmlToMarkdown(throughEditor(html), frontmatter);
}

const KEPT_ATTRIBUTES = ["href", "title", "src", "alt", "data-wikilink", "data-alias", "data-callout", "data-callout-title"];

/** Every word a reader of the note sees or that a link, wikilink, callout or comment holds. */
function words(note: string): string[] {
  const doc = new DOMParser().parseFromString(markdownToHtml(note).html, "text/html");
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.COMMENT_NODE) parts.push(node.nodeValue ?? "");
    if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element;
      for (const name of KEPT_ATTRIBUTES) parts.push(el.getAttribute(name) ?? "");
      parts.push(/language-(\S+)/.exec(el.getAttribute("class") ?? "")?.[1] ?? "");
      if (el.classList.contains("twr-comment")) {
        parts.push(el.getAttribute("data-twr-comment") ?? "");
        return;
      }
    }
    node.childNodes.forEach(walk);
  };
  walk(doc.body);
  return (parts.join(" ").match(/[\p{L}\p{N}]+/gu) ?? []).sort();
}

function expectRoundTrip(note: string): void {
  const first = save(note);
  expect(save(first), `second save of:\n${note}`).toBe(first);
  expect(words(first), `words of:\n${note}`).toEqual(words(note));
  const { frontmatter, body } = splitFrontmatter(note);
  if (body.trim() !== "") expect(first.startsWith(frontmatter)).toBe(true);
}

// The edge cases of the note format and of the save, as notes.
const EXAMPLES = [
  "---\ntitle: x\n---\n\n\nBody\n",
  "a\nb\n",
  "- a\n- b\n",
  "3. a\n4. b\n",
  "| a | b |\n|:--|--:|\n| [[x\\|y]] | c\\|d |\n",
  "[[notes/plan|The Plan]] in text\n",
  "> [!WARNING] Careful\n> Body\n",
  "> [!tip]\n",
  "> [!note] Warning\n>\n",
  "para\n> [!note] T\n> body\npara\n- [ ] task\npara\n<!-- c -->\n",
  "- [ ] open\n- [x] done\n\n- [ ] second block\n",
  "* [X] Done\n",
  "<!-- comment -->more text\n",
  "[[a|b|c]] and [[notes/plan]]\n",
  "a\\*b\\_c\\\\d [x] `\\[` and\n```\n\\[x\\]\n```\n",
  "1\\. not a list\n\n*a* 1\\. b\n",
  "---\na: 1\n---\n",
  // the constructs a save used to lose or alter
  "a ~~struck~~ and <u>underlined</u> and <s>s</s> <del>d</del> text\n",
  "typed a\\-b and \\\\- and c\\\\\\-d\n",
  "> 1\\. in a quote\n\n- 1\\. in a list\n\n> [!note] 1\\. title\n> 2\\. body\n",
  "<!-- a\\-b \\[x\\] 1\\. c -->\n",
  "| h |\n|---|\n| a<br>b |\n\n- [ ] task<br>second line\n\n## head<br>ing\n",
  "1. item\n\n   nested paragraph\n   - nested list\n",
  "- list\n\n+ [ ] task after a list\n",
  "- a\n- [ ] b\n\n* \\[ \\] first item box\n",
  "> > [!tip]\n> para\n",
  "```js\n```\n",
  "x<em>\"q\"</em>y and **Note:**Text\n",
  "[\\[a\\]](https://x.org) and Wow\\![x](https://x.org)\n",
  "a\n\\:--\n",
  "\\[[not a wikilink]] and \\[!not a callout\\]\n",
  "&lt;div&gt; &amp;amp; \\<b> 5 < 6 \\| \\~x\\~\n",
];

describe("round trip through the editor", () => {
  it.each(EXAMPLES)("%j", (note) => {
    expect(checkRoundTrip(note).supported).toBe(true);
    expectRoundTrip(note);
  });

  it("holds for a generated corpus", { timeout: 120_000 }, () => {
    let tried = 0;
    for (const note of generateNotes(20_24, 120)) {
      if (!checkRoundTrip(note).supported) continue;
      tried++;
      expectRoundTrip(note);
    }
    expect(tried).toBeGreaterThan(60);
  });

  it("holds for typed text in every kind of block and next to every mark", { timeout: 120_000 }, () => {
    const rnd = seededRandom(7);
    const alphabet = ["a", "b", " ", " ", "\\", "*", "_", "[", "]", "(", ")", "<", ">", "&", "|", "~", "`", "#", "-", "+", "=", "!", ":", "^", "1", ".", "x", "amp;", "div", "/", '"'];
    const typed = () => {
      let s = "";
      for (let i = 0, n = 1 + Math.floor(rnd() * 10); i < n; i++) s += alphabet[Math.floor(rnd() * alphabet.length)];
      return s.replace(/\s+/g, " ").trim() || "z";
    };
    const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const shapes: ((a: string, b: string, c: string) => string)[] = [
      (a, b) => `<p>${a}</p><p>${b}</p>`,
      (a, b) => `<p>${a}<br>${b}</p>`,
      (a) => `<h2>${a}</h2>`,
      (a, b) => `<ul><li><p>${a}</p></li><li><p>${b}</p></li></ul>`,
      (a, b) => `<ol start="3"><li><p>${a}</p></li></ol><blockquote><p>${b}</p></blockquote>`,
      (a) => `<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>${a}</p></li></ul>`,
      (a, b) => `<table><tbody><tr><th><p>${a}</p></th></tr><tr><td><p>${b}</p></td></tr></tbody></table>`,
      (a, b, c) => `<p>${a}<em>${b}</em>${c}</p>`,
      (a, b, c) => `<p>${a}<code>${b}</code>${c}</p>`,
      (a, b, c) => `<p>${a}<s>${b}</s><strong>${c}</strong></p>`,
      (a, b, c) => `<p>${a}<a href="https://x.org/a(b)">${b}</a>${c}</p>`,
      (a, b, c) => `<p>${a}<span data-wikilink="n/t" data-alias="al">al</span>${b}</p><table><tbody><tr><th><p><code>${c}</code></p></th></tr></tbody></table>`,
    ];
    const blockTexts = (html: string) => {
      const doc = new DOMParser().parseFromString(html, "text/html");
      return Array.from(doc.body.querySelectorAll("p,h2,li,th,td"))
        .filter((e) => !e.querySelector("p"))
        .map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim());
    };
    for (let i = 0; i < 400; i++) {
      const shape = shapes[Math.floor(rnd() * shapes.length)];
      const before = throughEditor(shape(esc(typed()), esc(typed()), esc(typed())));
      const written = htmlToMarkdown(before, "");
      const after = throughEditor(markdownToHtml(written).html);
      expect(blockTexts(after), `written as:\n${written}`).toEqual(blockTexts(before));
    }
  });
});

describe("what the round-trip check sends to source mode", () => {
  const rawWords = (text: string): string[] => text.match(/[\p{L}\p{N}]+/gu) ?? [];
  const lostWords = (before: string, after: string) => {
    const left = rawWords(after);
    return rawWords(before).filter((w) => {
      const i = left.indexOf(w);
      if (i === -1) return true;
      left.splice(i, 1);
      return false;
    });
  };

  // Each of these would lose words of the file in the editor; the check must report it.
  it.each([
    "an image ![alt text](picture.png) here\n",
    "a <span>wrapped</span> word\n",
    "a <!-- hidden remark --> b\n",
    "[link](zotero://select/items/ABC) text\n",
    "text\n\n[unused]: https://example.com/unused\n",
    "| a |\n|---|\n| b | extra |\n",
    "```js title=app.js\ncode\n```\n",
    "  <!-- indented remark -->\n",
  ])("%j", (note) => {
    expect(lostWords(note, save(note))).not.toEqual([]);
    expect(checkRoundTrip(note)).toEqual({ supported: false, issues: ["html"] });
  });
});
