import { describe, expect, it } from "vitest";
import { markdownToHtml } from "./markdown";
import { htmlToMarkdown, normalizeEditorHtml, unescapeMarkdown } from "./serializer";

const md = (html: string, frontmatter = "") => htmlToMarkdown(html, frontmatter);
const p = (text: string) => `<p>${text}</p>`;
const li = (html: string) => `<li><p>${html}</p></li>`;
const task = (checked: boolean, html: string) =>
  `<li data-checked="${checked}" data-type="taskItem"><label><input type="checkbox"${checked ? ' checked="checked"' : ""}><span></span></label><div><p>${html}</p></div></li>`;
const tiptapTable = (rows: string[][], header = true) =>
  `<table style="min-width: 50px;"><colgroup><col style="min-width: 25px;"><col style="min-width: 25px;"></colgroup><tbody>${rows
    .map(
      (cells, r) =>
        `<tr>${cells.map((c) => (header && r === 0 ? `<th colspan="1" rowspan="1"><p>${c}</p></th>` : `<td colspan="1" rowspan="1"><p>${c}</p></td>`)).join("")}</tr>`,
    )
    .join("")}</tbody></table>`;

describe("htmlToMarkdown: the written forms", () => {
  it.each([
    ["line break", p("a<br>b"), "a\nb\n"],
    ["bullet list", `<ul>${li("a")}${li("b")}</ul>`, "- a\n  \n- b\n"],
    ["numbered list from 3", `<ol start="3">${li("a")}${li("b")}</ol>`, "3. a\n   \n4. b\n"],
    ["nested list", `<ul><li><p>a</p><ul>${li("b")}</ul></li></ul>`, "- a\n  \n  - b\n"],
    ["heading", "<h3>Title</h3>", "### Title\n"],
    ["quote", `<blockquote>${p("a")}${p("b")}</blockquote>`, "> a\n> \n> b\n"],
    ["rule", `${p("a")}<hr>${p("b")}`, "a\n\n---\n\nb\n"],
    ["empty paragraphs collapse", `${p("a")}<p></p><p></p>${p("b")}`, "a\n\nb\n"],
    ["code block", '<pre><code class="language-js">let a = "\\[";\n</code></pre>', '```js\nlet a = "\\[";\n```\n'],
    ["code block holding a fence", "<pre><code>````\nx\n```\n</code></pre>", "`````\n````\nx\n```\n`````\n"],
    ["empty code block keeps its language", '<pre><code class="language-py"></code></pre>', "```py\n\n```\n"],
    ["code span", p("<code>a`b</code> <code>`x</code>"), "``a`b`` `` `x ``\n"],
    ["link", p('<a href="https://x.org/a b(c)" title="say &quot;hi&quot;">t</a>'), '[t](<https://x.org/a b\\(c\\)> "say \\"hi\\"")\n'],
    ["marks", p("<em>i</em> <strong>b</strong> <s>s</s> <u>u</u>"), "*i* **b** ~~s~~ <u>u</u>\n"],
    ["white space moves out of marks", p("a<em> b </em>c"), "a *b* c\n"],
    ["wikilink", p('see <span class="wikilink" data-wikilink="notes/plan" data-alias="the plan">the plan</span>.'), "see [[notes/plan|the plan]].\n"],
    ["wikilink with an empty label", p('<span data-wikilink="folder/"></span>'), "[[folder/]]\n"],
    ["tasks", `<ul data-type="taskList">${task(false, "a")}${task(true, "b <em>c</em>")}</ul>`, "- [ ] a\n- [x] b *c*\n"],
    ["an empty task splits the list", `<ul data-type="taskList">${task(false, "a")}${task(false, "")}${task(true, "c")}</ul>`, "- [ ] a\n\n- [x] c\n"],
    [
      "callout",
      `<div class="callout" data-callout="warning" data-callout-title="Heads up">${p("a")}<ul>${li("b")}</ul></div>`,
      "> [!warning] Heads up\n> a\n>\n> - b\n>\n",
    ],
    ["callout with an empty body", '<div class="callout" data-callout="warning" data-callout-title="Warning"><p></p></div>', "> [!warning] Warning\n>\n"],
    ["callout without a type", '<div class="callout" data-callout="">x</div>', "> [!info]\n> x\n"],
    ["comment", '<div class="twr-comment" data-twr-comment=" a\\-b \\[x\\] 1\\. c *d* ">&lt;!-- … --&gt;</div>', "<!-- a\\-b \\[x\\] 1\\. c *d* -->\n"],
    ["pipe table", tiptapTable([["a", "b"], ["1", "2"]]), "| a | b |\n| --- | --- |\n| 1 | 2 |\n"],
    ["table with a data first row", "<table><tbody><tr><td>a</td></tr></tbody></table>", "<table><tbody><tr><td>a</td></tr></tbody></table>\n"],
    [
      "wikilink and pipe in a cell",
      tiptapTable([["h"], ['<span data-wikilink="x" data-alias="y">y</span> a|b <code>c|d</code>']]),
      "| h |\n| --- |\n| [[x\\|y]] a\\|b `c\\|d` |\n",
    ],
  ])("%s", (_name, html, expected) => {
    expect(md(html)).toBe(expected);
  });

  it.each([
    ["asterisk, underscore, backslash", "a*b_c\\d _x", "a\\*b_c\\\\d \\_x"],
    ["brackets stay bare", "[x] and [[y]", "[x] and \\[[y]"],
    ["number at the start", "1. x", "1\\. x"],
    ["hyphen, plus, hash, quote at the start", "- a", "\\- a"],
    ["hash alone", "#", "\\#"],
    ["plus", "+ a", "\\+ a"],
    ["quote", "> a", "\\> a"],
    ["setext underline", "==", "\\=="],
    ["numbered with parenthesis", "2) x", "2\\) x"],
    ["backticks", "``", "\\`\\`"],
    ["tildes", "~a~", "\\~a\\~"],
    ["pipes", "a | b", "a \\| b"],
    ["markup", "<div> & <b>", "\\<div> & \\<b>"],
    ["entity names", "&amp; &#42;", "\\&amp; \\&#42;"],
    ["typed backslash before a hyphen", "a\\-b", "a\\\\-b"],
    ["bracket forms that would become syntax", "[a](b) [c][d] [e]: f [^g] [!h]", "[a\\](b) [c\\][d] [e\\]: f \\[^g] \\[!h]"],
  ])("escapes typed text: %s", (_name, text, expected) => {
    expect(md(p(text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")))).toBe(`${expected}\n`);
  });

  it("drops the escape of a number after other text, but not after a quote or list marker", () => {
    expect(md(p("<em>a</em>1. x"))).toBe("*a*1. x\n");
    expect(md(`<blockquote>${p("1. x")}</blockquote>`)).toBe("> 1\\. x\n");
    expect(md(`<ul>${li("1. x")}</ul><ol>${li("2. y")}</ol>`)).toBe("- 1\\. x\n  \n\n1. 2\\. y\n");
  });

  it("leaves code, comments, callout titles and wikilinks exactly as they are", () => {
    const html =
      p("<code>\\[a\\] b\\-c 1\\. d</code>") +
      '<div class="callout" data-callout="note" data-callout-title="a\\-b \\[c\\]"><p>x</p></div>' +
      p('<span data-wikilink="a\\-b" data-alias="\\[c\\]">c</span>');
    expect(md(html)).toBe("`\\[a\\] b\\-c 1\\. d`\n\n> [!note] a\\-b \\[c\\]\n> x\n\n[[a\\-b|\\[c\\]]]\n");
  });
});

describe("htmlToMarkdown: the note around the body", () => {
  it("puts the front matter back byte for byte", () => {
    const fm = "---\r\ntitle: x\r\n---\r\n\r\n";
    expect(md(p("Body"), fm)).toBe(`${fm}Body\n`);
  });

  it.each([
    ["front matter and an empty paragraph", "<p></p>", "---\na: 1\n---\n\n\n", "---\na: 1\n---\n"],
    ["no front matter and nothing", "", "", "\n"],
    ["no front matter and an empty paragraph", "<p></p>", "", "\n"],
  ])("%s", (_name, html, fm, expected) => {
    expect(md(html, fm)).toBe(expected);
  });
});

describe("htmlToMarkdown keeps what a save used to lose", () => {
  it.each([
    ["a line break in a task", `<ul data-type="taskList">${task(false, "a<br>b")}</ul>`, "- [ ] a<br>b\n"],
    ["a line break in a cell", tiptapTable([["h"], ["a<br>b"]]), "| h |\n| --- |\n| a<br>b |\n"],
    ["paragraphs in a cell", tiptapTable([["h"], ["a</p><p>b"]]), "| h |\n| --- |\n| a<br><br>b |\n"],
    ["a line break in a heading", "<h2>a<br>b</h2>", "## a<br>b\n"],
    ["a closing hash in a heading", "<h2>C #</h2>", "## C \\#\n"],
    ["a list after a list", `<ul>${li("a")}</ul><ul>${li("b")}</ul><ul data-type="taskList">${task(false, "c")}</ul>`, "- a\n  \n\n* b\n  \n\n- [ ] c\n"],
    ["a numbered list after a numbered list", `<ol>${li("a")}</ol><ol start="5">${li("b")}</ol>`, "1) a\n   \n\n5. b\n"],
    ["a box at the start of a list", `<ul>${li("[ ] not a task")}${li("[x] second")}</ul>`, "- \\[ ] not a task\n  \n- [x] second\n"],
    ["a mark next to punctuation", p('x<em>"q"</em>y <strong>Note:</strong>Text'), 'x<em>"q"</em>y <strong>Note:</strong>Text\n'],
    ["brackets in link text", p('<a href="https://x.org">[a] b</a>'), "[\\[a\\] b](https://x.org)\n"],
    ["a bang before a link", p('Wow!<a href="https://x.org">x</a>'), "Wow\\![x](https://x.org)\n"],
    ["a typed table delimiter", p("a<br>:--"), "a\n\\:--\n"],
    ["a thematic break first in the note", "<hr><h2>foo</h2><hr>", "***\n\n## foo\n\n---\n"],
    [
      "column alignment",
      '<table><tbody><tr><th style="text-align: left">a</th><th style="text-align: center">b</th><th style="text-align: right">c</th><th>d</th></tr>' +
        '<tr><td style="text-align: left">1</td><td style="text-align: center">2</td><td style="text-align: right">3</td><td>4</td></tr></tbody></table>',
      "| a | b | c | d |\n| :--- | :---: | ---: | --- |\n| 1 | 2 | 3 | 4 |\n",
    ],
    ["spaces around a line break in a cell", tiptapTable([["h"], ["ok <br> sure"]]), "| h |\n| --- |\n| ok <br> sure |\n"],
    ["a lone tilde and a word with underscores", p("~46% of snake_case"), "~46% of snake_case\n"],
    ["a tilde next to a strikethrough", p("a~ <s>b</s>"), "a\\~ ~~b~~\n"],
  ])("%s", (_name, html, expected) => {
    expect(md(html)).toBe(expected);
  });

  it.each([
    ["a list in a cell", tiptapTable([["h"], ["<ul><li><p>x</p></li></ul>"]])],
    ["a merged cell", '<table><tbody><tr><th>a</th><th>b</th></tr><tr><td colspan="2">c</td></tr></tbody></table>'],
    ["uneven rows", "<table><tbody><tr><th>a</th><th>b</th></tr><tr><td>c</td></tr></tbody></table>"],
    ["a backslash before a pipe in code", tiptapTable([["h"], ["<code>a\\|b</code>"]])],
  ])("writes a table with %s as HTML, which opens in source mode", (_name, html) => {
    const out = md(html);
    expect(out.startsWith("<table>")).toBe(true);
    expect(markdownToHtml(out).html).toContain("<table>");
  });

  it("keeps blank lines of kept HTML from ending the block", () => {
    const out = md("<table><tbody><tr><td><pre><code>a\n\n\nb</code></pre></td></tr></tbody></table>");
    expect(out).not.toMatch(/\n\n/);
    const cell = new DOMParser().parseFromString(markdownToHtml(out).html, "text/html").querySelector("code");
    expect(cell?.textContent).toBe("a\n\n\nb");
  });

  it("keeps an empty callout or code block that is the only thing in a quote", () => {
    expect(md('<blockquote><div class="callout" data-callout="tip"><p></p></div></blockquote>')).toBe("> > [!tip]\n> >\n");
    expect(md("<blockquote><pre><code></code></pre></blockquote>")).toBe("> ```\n> \n> ```\n");
  });
});

describe("normalizeEditorHtml", () => {
  it("applies the five clean-ups", () => {
    expect(
      normalizeEditorHtml(
        '<table class="t" style="min-width: 50px;"><colgroup><col></colgroup><tbody><tr><th colspan="1" rowspan="1"><p>a</p></th><td colspan="2" rowspan="1"> <p class="x">b</p> </td></tr></tbody></table>' +
          `<ul data-type="taskList">${task(true, "t")}</ul>`,
      ),
    ).toBe(
      '<table class="t"><tbody><tr><th>a</th><td colspan="2">b</td></tr></tbody></table>' +
        '<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><p>t</p></li></ul>',
    );
  });

  it('leaves text that spells colspan="1" alone', () => {
    expect(normalizeEditorHtml('<p>set colspan="1" here</p>')).toBe('<p>set colspan="1" here</p>');
  });
});

describe("unescapeMarkdown", () => {
  it.each([
    ["a 1\\. b", "a 1. b"],
    ["1\\. b", "1\\. b"],
    ["> 1\\. b", "> 1\\. b"],
    ["- 1\\. b", "- 1\\. b"],
    ["- [ ] 1\\. b", "- [ ] 1\\. b"],
    ["x 1\\. y 2\\. z", "x 1. y 2\\. z"],
    ["\\[a\\]", "[a]"],
    ["\\\\\\[a", "\\\\[a"],
    ["\\\\[[w]]", "\\\\[[w]]"],
    ["a\\-b", "a-b"],
    [" \\-b", " \\-b"],
    ["a\\\\-b", "a\\\\-b"],
    ["a\\\\\\-b", "a\\\\-b"],
  ])("%j → %j", (input, output) => {
    expect(unescapeMarkdown(input)).toBe(output);
  });
});
