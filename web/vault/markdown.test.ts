import { describe, expect, it } from "vitest";
import { checkRoundTrip, markdownToHtml, MAX_NESTING, splitFrontmatter } from "./markdown";

// Marked separates blocks with line feeds; those carry no meaning for the editor.
const html = (md: string) => markdownToHtml(md).html.replace(/>\n+/g, ">").trim();

describe("splitFrontmatter", () => {
  it.each([
    ["---\ntitle: x\n---\n\n\nBody\n", "---\ntitle: x\n---\n\n\n", "Body\n"],
    ["---\n---\nbody\n", "", "---\n---\nbody\n"],
    ["---\n---\nbody\n---\nrest\n", "---\n---\nbody\n---\n", "rest\n"],
    ["---\na: 1\n----\nbody", "---\na: 1\n---", "-\nbody"],
    ["---\n\n---\nb", "---\n\n---\n", "b"],
    ["\uFEFF---\na: 1\n---\nb", "", "\uFEFF---\na: 1\n---\nb"],
    ["x\n---\na: 1\n---\n", "", "x\n---\na: 1\n---\n"],
    ["---\r\na: 1\r\n---\r\n\r\nx", "---\r\na: 1\r\n---\r\n\r\n", "x"],
    ["---\na: 1\n--- tail\nbody", "---\na: 1\n---", " tail\nbody"],
    ["---\na: 1\n---\n  \nx", "---\na: 1\n---\n", "  \nx"],
  ])("splits %j", (text, frontmatter, body) => {
    expect(splitFrontmatter(text)).toEqual({ frontmatter, body });
  });

  it("keeps the block aside and never renders it", () => {
    expect(markdownToHtml("---\ntitle: Secret\n---\nHello\n")).toEqual({
      html: "<p>Hello</p>\n",
      frontmatter: "---\ntitle: Secret\n---\n",
      blocks: [{ source: "Hello\n", html: "<p>Hello</p>\n" }],
    });
  });
});

describe("markdownToHtml", () => {
  it.each([
    // callouts
    ["> [!WARNING] Careful\n> Body", '<div class="callout" data-callout="warning" data-callout-title="Careful"><p>Body</p></div>'],
    ["> [!tip]", '<div class="callout" data-callout="tip"></div>'],
    ["> [!note]   \n> x", '<div class="callout" data-callout="note"><p>x</p></div>'],
    ["> [!note]x", "<blockquote><p>[!note]x</p></blockquote>"],
    ["> [!my-type] T", "<blockquote><p>[!my-type] T</p></blockquote>"],
    ["> [!tip2] T", "<blockquote><p>[!tip2] T</p></blockquote>"],
    ["> [!tip]+ T", "<blockquote><p>[!tip]+ T</p></blockquote>"],
    [
      "> [!note] Outer\n> > [!tip]\n> > inner\n> - item",
      '<div class="callout" data-callout="note" data-callout-title="Outer"><div class="callout" data-callout="tip"><p>inner</p></div><ul><li>item</li></ul></div>',
    ],
    ["> [!note] T\n> a\n\nafter", '<div class="callout" data-callout="note" data-callout-title="T"><p>a</p></div><p>after</p>'],
    // a paragraph ends where a block syntax begins
    ["para\n> [!note] T", '<p>para</p><div class="callout" data-callout="note" data-callout-title="T"></div>'],
    ["para\n- [ ] task", '<p>para</p><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>task</p></li></ul>'],
    ["para\n<!-- c -->", '<p>para</p><div class="twr-comment" data-twr-comment=" c ">&lt;!-- c --&gt;</div>'],
    ["para x> [!note] T", "<p>para x&gt; [!note] T</p>"],
    // task lists
    [
      "- [ ] open\n- [x] done *well*",
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>open</p></li><li data-type="taskItem" data-checked="true"><p>done <em>well</em></p></li></ul>',
    ],
    [
      "- [ ] a\n\n- [x] b",
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>a</p></li></ul><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>b</p></li></ul>',
    ],
    ["* [X] Done", '<ul data-type="taskList"><li data-type="taskItem" data-checked="true" data-box="X"><p>Done</p></li></ul>'],
    ["- [ ] ", '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p></p></li></ul>'],
    // a task line that is an item of an ordinary list keeps its box as text
    [
      "- [ ] a\n  - [ ] b",
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>a</p></li></ul><ul><li>[ ] b</li></ul>',
    ],
    ["- a\n- [X] b", "<ul><li>a</li><li>[X] b</li></ul>"],
    ["- a\n  - [ ] b", '<ul><li>a<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>b</p></li></ul></li></ul>'],
    // comments
    ["<!-- c -->more", '<div class="twr-comment" data-twr-comment=" c ">&lt;!-- c --&gt;</div><p>more</p>'],
    ["a <!-- x --> b", "<p>a <!-- x --> b</p>"],
    // wikilinks
    ["[[notes/plan]]", '<p><span class="wikilink" data-wikilink="notes/plan">plan</span></p>'],
    ["[[notes/plan|The Plan]]", '<p><span class="wikilink" data-wikilink="notes/plan" data-alias="The Plan">The Plan</span></p>'],
    ["[[a|b|c]]", '<p><span class="wikilink" data-wikilink="a" data-alias="b|c">b|c</span></p>'],
    ['[[a"b<c>&d]]', '<p><span class="wikilink" data-wikilink="a&quot;b&lt;c&gt;&amp;d">a"b&lt;c&gt;&amp;d</span></p>'],
    ["[[ spaced ]]", '<p><span class="wikilink" data-wikilink=" spaced "> spaced </span></p>'],
    ["`[[x]]` and \\[[y]]", "<p><code>[[x]]</code> and [[y]]</p>"],
    // standard constructs
    ["a\nb", "<p>a<br>b</p>"],
    ["a\r\nb\rc", "<p>a<br>b<br>c</p>"],
    ["~~gone~~", "<p><del>gone</del></p>"],
    ["```js extra\nx\n```", '<pre><code class="language-js">x\n</code></pre>'],
    ["3. a\n4. b", '<ol start="3"><li>a</li><li>b</li></ol>'],
    [
      "| a | b |\n|:-|-:|\n| 1 | 2 |",
      '<table><thead><tr><th align="left">a</th><th align="right">b</th></tr></thead><tbody><tr><td align="left">1</td><td align="right">2</td></tr></tbody></table>',
    ],
    ["| a |\n|---|\n| [[x\\|y]] |", '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td><span class="wikilink" data-wikilink="x" data-alias="y">y</span></td></tr></tbody></table>'],
  ])("%j", (md, expected) => {
    expect(html(md)).toBe(expected);
  });

  it("keeps a comment's inner text verbatim, across lines", () => {
    const div = new DOMParser().parseFromString(markdownToHtml("<!--a\n\n  *b* \\[x\\]-->").html, "text/html").body.firstElementChild!;
    expect(div.getAttribute("data-twr-comment")).toBe("a\n\n  *b* \\[x\\]");
    expect(div.textContent).toBe("<!--a\n\n  *b* \\[x\\]-->");
  });
});

describe("emphasis, strong and strikethrough", () => {
  // What marked's own rules gave, the one-pass reading keeps; the last rows are its quirks
  // around addresses, wikilinks and strong spans, which notes already show that way.
  it.each([
    ["*a **b** c*", "<p><em>a <strong>b</strong> c</em></p>"],
    ["***a***", "<p><em><strong>a</strong></em></p>"],
    ["*a **b c*", "<p>*a *<em>b c</em></p>"],
    ["~~a *b~~ c*", "<p><del>a *b</del> c*</p>"],
    ["_a *b_ c*", "<p><em>a *b</em> c*</p>"],
    ["~a ~~b~~ c~", "<p><del>a <del>b</del> c</del></p>"],
    ["snake_case_name a*b*c", "<p>snake_case_name a<em>b</em>c</p>"],
    ["*a**b*", "<p><em>a**b</em></p>"],
    ["*$**ü*t", "<p>*$**ü*t</p>"],
    ["*__*__", "<p>*<strong>*</strong></p>"],
    ["*http://x*`", '<p><em><a href="http://x">http://x</a></em>`</p>'],
    ["_see a@b.co_", '<p><em>see <a href="mailto:a@b.co">a@b.co</a></em></p>'],
    ["_a@b.co x", '<p>_<a href="mailto:a@b.co">a@b.co</a> x</p>'],
    ["*a [[b*]] c*", "<p><em>a [[b</em>]] c*</p>"],
  ])("%j", (md, expected) => {
    expect(html(md)).toBe(expected);
  });

  it("nests no deeper than the bound and keeps every word", () => {
    const depth = MAX_NESTING + 20;
    const out = html(`${"*a ".repeat(depth)}b${" c*".repeat(depth)}`);
    expect(out.match(/<em>/g)).toHaveLength(MAX_NESTING);
    expect(out.match(/\ba\b/g)).toHaveLength(depth);
    expect(out.match(/\bc\b/g)).toHaveLength(depth);
  });
});

describe("block quotes", () => {
  it.each([
    ["> a\n> > b\n> c", "<blockquote><p>a</p><blockquote><p>b<br>c</p></blockquote></blockquote>"],
    ["> > a\n> b", "<blockquote><blockquote><p>a<br>b</p></blockquote></blockquote>"],
    ["> a\n>\n> > b\n> c", "<blockquote><p>a</p><blockquote><p>b<br>c</p></blockquote></blockquote>"],
    ["> > a\n>\n> c", "<blockquote><blockquote><p>a</p></blockquote><p>c</p></blockquote>"],
    [">>> a\n> b\n\nc", "<blockquote><blockquote><blockquote><p>a<br>b</p></blockquote></blockquote></blockquote><p>c</p>"],
    ["> a\nb\n- c", "<blockquote><p>a<br>b</p></blockquote><ul><li>c</li></ul>"],
    [">\n > a", "<blockquote><p>a</p></blockquote>"],
  ])("%j", (md, expected) => {
    expect(html(md)).toBe(expected);
  });

  it("nests no deeper than the bound and keeps the text", () => {
    const out = html(`${"> ".repeat(MAX_NESTING + 5)}deep\n${"> ".repeat(3)}back`);
    expect(out.match(/<blockquote>/g)).toHaveLength(MAX_NESTING);
    expect(out).toContain("&gt; &gt; &gt; &gt; &gt; deep<br>back");
  });
});

describe("lists", () => {
  it.each([
    ["- a\n- b\n", "<ul><li>a</li><li>b</li></ul>"],
    ["- a\n  - b\n    - c\n- d", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>"],
    // A marker up to three columns past the list's own is still the list's next item.
    ["- a\n    - b\n  - c", "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>"],
    ["- a\n  - b\n  * c", "<ul><li>a<ul><li>b</li></ul><ul><li>c</li></ul></li></ul>"],
    ["1. a\n2. b\n3) c", '<ol><li>a</li><li>b</li></ol><ol start="3"><li>c</li></ol>'],
    ["- a\n+ b\n   - c\n- d", "<ul><li>a</li></ul><ul><li>b<ul><li>c</li></ul></li></ul><ul><li>d</li></ul>"],
    ["3. a\n   - b\n4. c", '<ol start="3"><li>a<ul><li>b</li></ul></li><li>c</li></ol>'],
    ["-    a\n     - b", "<ul><li>a<ul><li>b</li></ul></li></ul>"],
    // Only a list that starts at 1 interrupts an item's first line; other lines continue it.
    ["- a\n  2. b", "<ul><li>a<br>2. b</li></ul>"],
    ["- a\n  1) b\n  2) c", "<ul><li>a<ol><li>b</li><li>c</li></ol></li></ul>"],
    ["- a\n     b", "<ul><li>a<br>b</li></ul>"],
    ["- a\nb", "<ul><li>a<br>b</li></ul>"],
    ["- a\n\nb", "<ul><li>a</li></ul><p>b</p>"],
    ["- a\n\n- b", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"],
    ["- a\n\n  - b", "<ul><li><p>a</p><ul><li>b</li></ul></li></ul>"],
    ["-\n-\n- a", "<ul><li></li><li></li><li>a</li></ul>"],
    // An empty item does not interrupt an item's first line: that line is a heading.
    ["- a\n  -", "<ul><li><h2>a</h2></li></ul>"],
    ["- a\n  - b\n  -", "<ul><li>a<ul><li>b</li><li></li></ul></li></ul>"],
    ["> -\n> -", "<blockquote><ul><li></li><li></li></ul></blockquote>"],
    // Markers on one line: each opens a list inside the item before it.
    ["- - a", "<ul><li><ul><li>a</li></ul></li></ul>"],
    ["a\n* * + a", "<p>a</p><ul><li><ul><li><ul><li>a</li></ul></li></ul></li></ul>"],
    ["1. - 2) a\n\n", '<ol><li><ul><li><ol start="2"><li>a</li></ol></li></ul></li></ol>'],
    ["- 1. [ ] a", "<ul><li><ol><li>[ ] a</li></ol></li></ul>"],
    ["- - [x] a", '<ul><li><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>a</p></li></ul></li></ul>'],
    ["* - - -", "<ul><li><hr></li></ul>"],
    ["-  -    a", "<ul><li><ul><li>a</li></ul></li></ul>"],
    ["- - a\nb", "<ul><li><ul><li>a<br>b</li></ul></li></ul>"],
    ["1. - a\nb\nc\n\nd", "<ol><li><ul><li>a<br>b<br>c</li></ul></li></ol><p>d</p>"],
    ["- -     a\nb", "<ul><li><ul><li><pre><code>a\n</code></pre></li></ul></li></ul><p>b</p>"],
    ["> - - a", "<blockquote><ul><li><ul><li>a</li></ul></li></ul></blockquote>"],
    // Boxes in nested items: bulleted task lines at an item's text column are task lists of
    // their own; other boxed items keep their box as text.
    ["  - [ ] a\n  - [x] b\n    - [X] c", '<ul><li>[ ] a</li><li>[x] b<ul data-type="taskList"><li data-type="taskItem" data-checked="true" data-box="X"><p>c</p></li></ul></li></ul>'],
    ["1. [x] a\n   * [ ] b\n     - c", '<ol><li>[x] a<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>b</p></li></ul><ul><li>c</li></ul></li></ol>'],
  ])("%j", (md, expected) => {
    expect(html(md)).toBe(expected);
  });

  it("nests no deeper than the bound and keeps every item's text", () => {
    const out = html(Array.from({ length: MAX_NESTING + 12 }, (_, i) => `${"  ".repeat(i)}- w${i}`).join("\n"));
    expect(out.match(/<ul>/g)).toHaveLength(MAX_NESTING);
    expect(out).toContain(`<li>w${MAX_NESTING - 1}<br>- w${MAX_NESTING}<br>- w${MAX_NESTING + 1}<br>`);
    expect(out).toContain(`- w${MAX_NESTING + 11}</li>`);
  });
});

describe("checkRoundTrip", () => {
  it.each([
    ["plain *text* with [[link]]", []],
    ["<!-- only a comment -->\n\ntext", []],
    ["a <b>bold</b>, <u>under</u>, <em>it</em>, a<br>b and <code>c</code>", []],
    ["<https://example.com> at the start", []],
    ["[ref] and [ref][] and [x][ref]\n\n[ref]: https://example.com", []],
    ["`[^1]` and\n```\n[^2]\n```", []],
    ["    <div>indented code</div>", []],
    ["text[^1]\n\n[^1]: note", ["footnote"]],
    ["<div>block</div>", ["html"]],
    ["<br/>", ["html"]],
    ["~~~\n<div>in a tilde fence</div>\n~~~", ["html"]],
    ["[^1]\n<section>", ["footnote", "html"]],
    // what the editor would drop
    ["a <span>span</span> b", ["html"]],
    ["a <!-- inline --> b", ["html"]],
    ["  <!-- indented -->", ["html"]],
    ["</div>", ["html"]],
    ["![alt](pic.png)", ["html"]],
    ["[x](javascript:alert(1)) and [y](zotero://item)", ["html"]],
    ["[](https://example.com)", ["html"]],
    ["text\n\n[unused]: https://example.com", ["html"]],
    ["| a |\n|---|\n| b | c |", ["html"]],
    ["```js title=app.js\nx\n```", ["html"]],
    ["- [ ] task\n  - [ ] sub-task", ["html"]],
    ["- item\n- [ ] later task line", []],
    ["1. [ ] numbered", []],
    // formatting tags must close in the block that opens them
    ["x <b>y\n\nnext", ["html"]],
    ["> a <i>b</i> <s>c\n\nd", ["html"]],
    ["| a |\n|---|\n| <u>b |", ["html"]],
    ["a</b> b", ["html"]],
    ["x <b>a **b** c</b>\n\n- y <i>x</i>", []],
    // inline code whose blanks the editor would change
    ["`a  b`", ["html"]],
    ["`x\ty`", ["html"]],
    ["`  `", ["html"]],
    ["`a ` b", ["html"]],
    ["- `a  b`\n- c", ["html"]],
    ["`a b` and ` c ` and `` ` ``", []],
  ])("%j gives %j", (md, issues) => {
    expect(checkRoundTrip(md)).toEqual({ supported: issues.length === 0, issues });
  });

  it("looks only at the body", () => {
    expect(checkRoundTrip("---\nnote: <div>\n---\ntext\n").supported).toBe(true);
  });
});
