// The note editor in the real window: typing and saving, the program's nodes, "[[" completion,
// backlinks, tags, source mode, copying and links. Files are checked on disk, byte for byte.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { makeHome, startApp, waitFor, settle, stateFile, writeVault, xpathText, find } from "./harness.mjs";

// ------------------------------------------------------------------ fixtures

// A note with every construct the rich editor holds, already in the form a save writes.
const RICH_NOTE = readFileSync(new URL("../fixtures/rich-note.md", import.meta.url), "utf8");

const NOTES = {
  "alpha.md": "---\ntitle: Alpha\ncreated: 2024-03-01\n---\n\nFirst line.\n",
  "rich.md": RICH_NOTE,
  "projects/plan.md": "# Plan\n\nThe plan itself.\n",
  "linker.md": "# Linker\n\nBefore the link, see [[projects/plan]] for details and more words after it.\n",
  "other.md": "# Other\n\nAlso [[plan|the plan]] here.\n",
  "inline-tags.md": "---\ntitle: Inline\ntags: [one, two]\nz: 1\n---\nBody of inline.\n",
  "block-tags.md": "---\ntags:\n  - one\n  - two\nz: 1\n---\nBody of block.\n",
  "copy.md": "---\ntitle: Hidden FM\n---\n# Copy me\n\n> [!note] Heads\n> Inside *it* & [[a/b]]\n\n- [x] done\n- [ ] open\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n",
  "no-fm.md": "Body without front matter.\n",
  "footnote.md": "Text with a note.[^1]\n\n[^1]: The footnote.\n",
  "raw.md": "<div class=\"x\">raw html</div>\n\nText.\n",
  "links.md": "Visit [the site](https://example.com/page?a=1) now.\n",
  "unsafe.md": 'Safe <b onmouseover="window.__ran=1">bold</b> text.\n',
};

const makeVault = (home) => writeVault(home, NOTES);

function writeSession(home, vault, note) {
  const f = stateFile(home);
  mkdirSync(dirname(f), { recursive: true });
  writeFileSync(
    f,
    JSON.stringify({ session: { vault, activeNote: note ? `${vault}/${note}` : null, sidebarWidth: 320, sidebarCollapsed: false } }),
  );
}

const read = (vault, rel) => readFileSync(join(vault, rel), "utf8");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const treeRow = (driver, label) =>
  find(driver, By.xpath(`//aside//button[normalize-space(.)=${xpathText(label)}]`), `tree row ${label}`);

/** Waits until `get()` gives `expected`; on a timeout, reports what it gave last. */
async function waitEq(driver, get, expected, message) {
  let last;
  try {
    await waitFor(driver, async () => {
      last = await get();
      return JSON.stringify(last) === JSON.stringify(expected);
    }, { message, timeoutMs: 10000 });
  } catch {
    assert.deepEqual(last, expected, `timed out waiting for ${message}`);
  }
}

/** The editor's text, one line per block. */
function editorText(driver) {
  return driver.executeScript(
    "const pm = document.querySelector('.ProseMirror'); return pm ? pm.innerText.split('\\n').filter((l) => l.trim() !== '').join('\\n') : null",
  );
}

/** Opens the app on `note` and waits until the editor (or source mode) shows it. */
async function openOn(note, { env = {} } = {}) {
  const home = makeHome();
  const vault = makeVault(home);
  writeSession(home, vault, note);
  const app = await startApp({ home, keepHome: true, env });
  await waitFor(app.driver, () => app.driver.executeScript("return !!document.querySelector('.ProseMirror, [data-testid=\"source-mode\"]')"), {
    message: `${note} open`,
    timeoutMs: 20000,
  });
  return { ...app, vault };
}

async function close(app) {
  await app.stop();
  for (let i = 0; i < 20; i++) {
    try {
      rmSync(app.home, { recursive: true, force: true });
      return;
    } catch {
      await sleep(250);
    }
  }
}

/** Puts the caret at the end of the first text node holding `text`, by script (no scrolling games). */
async function caretAfter(driver, text) {
  const ok = await driver.executeScript(
    `const pm = document.querySelector('.ProseMirror');
     pm.focus();
     const walker = document.createTreeWalker(pm, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const i = n.data.indexOf(arguments[0]);
       if (i >= 0) {
         const r = document.createRange();
         r.setStart(n, i + arguments[0].length);
         r.collapse(true);
         const s = getSelection(); s.removeAllRanges(); s.addRange(r);
         return true;
       }
     }
     return false;`,
    text,
  );
  assert.ok(ok, `text not in the editor: ${text}`);
  await settle(driver);
}

async function typeKeys(driver, ...keys) {
  await driver.actions({ async: true }).sendKeys(...keys).perform();
}

/** Waits until the file holds `expected`, then checks it stays so past another save delay. */
async function fileBecomes(driver, vault, rel, expected) {
  await waitFor(driver, () => read(vault, rel) === expected, { message: `${rel} saved`, timeoutMs: 10000 }).catch((err) => {
    assert.equal(read(vault, rel), expected, err.message);
  });
  await sleep(800);
  assert.equal(read(vault, rel), expected);
}

// ------------------------------------------------------------------ clipboard reader

// Reads the X clipboard the way another application would, in the test's display.
let clipboardTool = null;
const CLIPBOARD_C = `
#include <gtk/gtk.h>
#include <stdio.h>
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkClipboard *cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  for (int i = 1; i < argc; i++) {
    GtkSelectionData *d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(argv[i], FALSE));
    if (!d || gtk_selection_data_get_length(d) < 0) { printf("%s\\t-\\n", argv[i]); continue; }
    gint len; const guchar *data = gtk_selection_data_get_data_with_length(d, &len);
    gchar *b64 = g_base64_encode(data, len);
    printf("%s\\t%s\\n", argv[i], b64);
    g_free(b64);
    gtk_selection_data_free(d);
  }
  return 0;
}
`;

before(() => {
  const dir = mkdtempSync(join(tmpdir(), "tw-e2e-clip-"));
  writeFileSync(join(dir, "clip.c"), CLIPBOARD_C);
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("cc", ["-o", join(dir, "clip"), join(dir, "clip.c"), ...flags]);
  clipboardTool = { dir, bin: join(dir, "clip") };
});

after(() => {
  if (clipboardTool) rmSync(clipboardTool.dir, { recursive: true, force: true });
});

function readClipboard(...targets) {
  const out = execFileSync(clipboardTool.bin, targets, { encoding: "utf8", timeout: 10000 });
  const result = {};
  for (const line of out.trim().split("\n")) {
    const [target, b64] = line.split("\t");
    result[target] = b64 === "-" ? null : Buffer.from(b64, "base64").toString("utf8");
  }
  return result;
}

// ------------------------------------------------------------------ tests

test("typing in a note saves it once after the delay, front matter byte for byte", async () => {
  const app = await openOn("alpha.md");
  try {
    const { driver, vault } = app;
    await waitEq(driver, () => editorText(driver), "First line.", "alpha shown");
    // Opening and clicking into the note writes nothing.
    await (await driver.findElement(By.css(".ProseMirror"))).click();
    await sleep(900);
    assert.equal(read(vault, "alpha.md"), NOTES["alpha.md"]);

    await caretAfter(driver, "First line.");
    await typeKeys(driver, " And more");
    await sleep(150);
    assert.equal(read(vault, "alpha.md"), NOTES["alpha.md"]); // not before the delay
    await fileBecomes(driver, vault, "alpha.md", "---\ntitle: Alpha\ncreated: 2024-03-01\n---\n\nFirst line. And more\n");
    await find(driver, By.xpath('//*[normalize-space(text())="Saved"]'), "Saved");

    // Typing and undoing back to the saved text writes nothing more.
    const before = read(vault, "alpha.md");
    await typeKeys(driver, "xyz");
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
    await sleep(900);
    assert.equal(await editorText(driver), "First line. And more");
    assert.equal(read(vault, "alpha.md"), before);
  } finally {
    await close(app);
  }
});

test("a rich note survives an unrelated edit byte for byte; its nodes show as they should", async () => {
  const app = await openOn("rich.md");
  try {
    const { driver, vault } = app;
    await waitFor(driver, async () => ((await editorText(driver)) ?? "").includes("a quote"), { message: "rich shown" });

    const shown = await driver.executeScript(`
      const pm = document.querySelector('.ProseMirror');
      const callouts = [...pm.querySelectorAll('.callout')];
      return {
        heading: callouts.map((c) => getComputedStyle(c, '::before').content),
        comment: pm.querySelector('.twr-comment').textContent,
        links: [...pm.querySelectorAll('.wikilink')].map((w) => w.textContent),
        taskRow: getComputedStyle(pm.querySelector('li[data-type="taskItem"]')).display,
        checked: [...pm.querySelectorAll('li[data-type="taskItem"] input')].map((i) => i.checked),
      };`);
    assert.deepEqual(shown.heading, ['"Mind the gap"', '"tip"']);
    assert.equal(shown.comment, "<!-- a comment\nover two lines -->");
    assert.deepEqual(shown.links, ["the plan", "plan", "x", "alias"]);
    assert.equal(shown.taskRow, "flex");
    assert.deepEqual(shown.checked, [false, true]);

    await caretAfter(driver, "Second line after a break");
    await typeKeys(driver, " Edited");
    await fileBecomes(driver, vault, "rich.md", RICH_NOTE.replace("Second line after a break.", "Second line after a break Edited."));

    // Ticking a task box is an edit like any other.
    await (await driver.findElement(By.css('li[data-type="taskItem"] input'))).click();
    await fileBecomes(
      driver,
      vault,
      "rich.md",
      RICH_NOTE.replace("Second line after a break.", "Second line after a break Edited.").replace("- [ ] open task", "- [x] open task"),
    );
  } finally {
    await close(app);
  }
});

test("a note in another Markdown dialect keeps its own forms after an edit", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  writeFileSync(join(vault, "dialect.md"), "Title\n=====\n\n* one\n* two\n\n__strong__ and _em_\n");
  writeSession(home, vault, "dialect.md");
  const app = await startApp({ home, keepHome: true });
  try {
    const { driver } = app;
    await waitFor(driver, async () => ((await editorText(driver)) ?? "").includes("strong"), { message: "shown" });
    await sleep(900);
    assert.equal(read(vault, "dialect.md"), "Title\n=====\n\n* one\n* two\n\n__strong__ and _em_\n"); // opening changes nothing
    await caretAfter(driver, "two");
    await typeKeys(driver, "!");
    await fileBecomes(driver, vault, "dialect.md", "Title\n=====\n\n* one\n* two!\n\n__strong__ and _em_\n");
  } finally {
    await close({ ...app, home });
  }
});

// Written the way people write notes elsewhere, with Windows line ends.
const RELEASE_NOTES = [
  "Release notes",
  "=============",
  "",
  "Shipped on time, see [the plan][plan] and [docs].",
  "",
  "Changes",
  "-------",
  "",
  "* Faster sync",
  "* Fewer prompts",
  "",
  "| Area   | Before | After |",
  "|:-------|:------:|------:|",
  "| sync   |  12 s  |   3 s |",
  "| open   |  2 s   |   1 s |",
  "",
  "[plan]: https://example.com/plan",
  "[docs]: https://example.com/docs",
  "",
].join("\r\n");

test("typing one word rewrites only its own line, in the note's forms and line ends", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  writeFileSync(join(vault, "release.md"), RELEASE_NOTES);
  writeSession(home, vault, "release.md");
  const app = await startApp({ home, keepHome: true });
  try {
    const { driver } = app;
    await waitFor(driver, async () => ((await editorText(driver)) ?? "").includes("Fewer prompts"), { message: "shown" });
    await caretAfter(driver, "Fewer prompts");
    await typeKeys(driver, " now");
    const once = RELEASE_NOTES.replace("Fewer prompts", "Fewer prompts now");
    await fileBecomes(driver, vault, "release.md", once);

    await caretAfter(driver, "Shipped");
    await typeKeys(driver, " early");
    await fileBecomes(driver, vault, "release.md", once.replace("Shipped", "Shipped early"));
  } finally {
    await close({ ...app, home });
  }
});

test('"[[" completes from the vault, Escape dismisses, and a clicked link opens its note', async () => {
  const app = await openOn("no-fm.md");
  try {
    const { driver, vault } = app;
    await waitEq(driver, () => editorText(driver), "Body without front matter.", "shown");
    await caretAfter(driver, "front matter.");
    await typeKeys(driver, " [[");
    const popupRows = () =>
      driver.executeScript(
        "const p = document.querySelector('[data-testid=\"wikilink-popup\"]'); return p ? [...p.children].map((c) => c.textContent) : null",
      );
    await waitFor(driver, async () => (await popupRows()) !== null, { message: "popup" });
    // The first popup of a run may come before the catalogue; the list fills at the next key.
    await typeKeys(driver, "pl");
    await sleep(1500);
    await typeKeys(driver, "a");
    await waitEq(driver, popupRows, ["Planprojects/plan"], "Plan offered");
    const box = await (await driver.findElement(By.css('[data-testid="wikilink-popup"]'))).getRect();
    const caret = await driver.executeScript("const r = getSelection().getRangeAt(0).getBoundingClientRect(); return { x: r.left, y: r.bottom };");
    assert.ok(box.y >= caret.y && box.y <= caret.y + 12, `popup at ${box.y}, caret bottom ${caret.y}`);
    await typeKeys(driver, Key.ENTER);
    await waitFor(driver, async () => (await driver.findElements(By.css('[data-testid="wikilink-popup"]'))).length === 0, { message: "closed" });
    await typeKeys(driver, "next");
    await fileBecomes(driver, vault, "no-fm.md", "Body without front matter. [[projects/plan]] next\n");

    // Escape dismisses this "[[" for as long as typing goes on after it.
    await typeKeys(driver, " [[pl");
    await waitFor(driver, async () => (await popupRows()) !== null, { message: "popup again" });
    await typeKeys(driver, Key.ESCAPE);
    await waitFor(driver, async () => (await driver.findElements(By.css('[data-testid="wikilink-popup"]'))).length === 0, { message: "dismissed" });
    await typeKeys(driver, "an");
    await sleep(300);
    assert.equal((await driver.findElements(By.css('[data-testid="wikilink-popup"]'))).length, 0);

    // Typing a whole link makes a node; clicking a node opens its note.
    await typeKeys(driver, " [[other|Other note]]");
    await waitFor(driver, async () => (await driver.findElements(By.xpath('//span[@class="wikilink" and text()="Other note"]'))).length === 1, {
      message: "typed link node",
    });
    await fileBecomes(driver, vault, "no-fm.md", "Body without front matter. [[projects/plan]] next \\[[plan [[other|Other note]]\n");
    await (await driver.findElement(By.xpath('//span[@class="wikilink" and text()="plan"]'))).click();
    await waitEq(driver, () => editorText(driver), "Plan\nThe plan itself.", "plan opened");
  } finally {
    await close(app);
  }
});

test("backlinks are listed with their excerpts and open the linking note", async () => {
  const app = await openOn("projects/plan.md");
  try {
    const { driver } = app;
    const panel = await find(driver, By.css('[data-testid="backlinks"]'), "backlinks");
    await waitFor(driver, () => driver.executeScript("return arguments[0].querySelector('h2').textContent", panel).then((t) => t === "Linked from 3 notes"), {
      message: "three backlinks",
    });
    const rows = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=\"backlinks\"] button')].map((b) => [...b.children].map((c) => c.textContent))",
    );
    assert.deepEqual(rows, [
      ["Linker", "linker", "# Linker Before the link, see [[projects/plan]] for details and more words after it."],
      ["Other", "other", "# Other Also [[plan|the plan]] here."],
      [
        "Rich",
        "rich",
        '… Some *emphasis*, **strong** and `code`, a [link](https://example.com "t") and [[projects/plan|the plan]]. Second line after a break. > [!warning] Mind the gap > Inside the callout wit…',
      ],
    ]);
    await (await driver.findElement(By.xpath('//*[@data-testid="backlinks"]//button[.//span[text()="Other"]]'))).click();
    await waitEq(driver, () => editorText(driver), "Other\nAlso the plan here.", "other opened");
  } finally {
    await close(app);
  }
});

async function tagInput(driver) {
  return find(driver, By.css('[data-testid="tags-input"]'), "tags input");
}
const pills = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-testid=\"tag-pill\"]')].map((p) => p.textContent)");

test("tags are added and removed in the inline and the block form", async () => {
  const app = await openOn("inline-tags.md");
  try {
    const { driver, vault } = app;
    await waitFor(driver, async () => JSON.stringify(await pills(driver)) === '["one","two"]', { message: "inline pills" });
    const input = await tagInput(driver);
    await input.sendKeys("three,");
    await fileBecomes(driver, vault, "inline-tags.md", "---\ntitle: Inline\ntags: [one, two, three]\nz: 1\n---\nBody of inline.\n");
    await input.sendKeys("needs: quotes", Key.ENTER);
    await fileBecomes(driver, vault, "inline-tags.md", "---\ntitle: Inline\ntags: [one, two, three, 'needs: quotes']\nz: 1\n---\nBody of inline.\n");
    await waitFor(driver, async () => (await pills(driver)).includes("needs: quotes"), { message: "quoted pill" });
    await input.sendKeys(Key.BACK_SPACE);
    await input.sendKeys(Key.BACK_SPACE);
    await fileBecomes(driver, vault, "inline-tags.md", "---\ntitle: Inline\ntags: [one, two]\nz: 1\n---\nBody of inline.\n");
    // The remove button shows on hover.
    const pill = await driver.findElement(By.xpath('//*[@data-testid="tag-pill"][normalize-space(.)="one"]'));
    await driver.actions({ async: true }).move({ origin: pill }).perform();
    await (await driver.findElement(By.css('button[title="Remove one"]'))).click();
    await fileBecomes(driver, vault, "inline-tags.md", "---\ntitle: Inline\ntags: [two]\nz: 1\n---\nBody of inline.\n");

    // A pending body edit and a tag change at once: both reach the file.
    await caretAfter(driver, "Body of inline.");
    await typeKeys(driver, " Typed");
    await (await tagInput(driver)).sendKeys("fast", Key.ENTER);
    await fileBecomes(driver, vault, "inline-tags.md", "---\ntitle: Inline\ntags: [two, fast]\nz: 1\n---\nBody of inline. Typed\n");
    assert.equal(await editorText(driver), "Body of inline. Typed");

    await (await treeRow(driver, "block-tags")).click();
    await waitFor(driver, async () => JSON.stringify(await pills(driver)) === '["one","two"]', { message: "block pills" });
    await (await tagInput(driver)).sendKeys("three", Key.ENTER);
    await fileBecomes(driver, vault, "block-tags.md", "---\ntags:\n  - one\n  - two\n  - three\nz: 1\n---\nBody of block.\n");
    for (let i = 0; i < 3; i++) {
      await (await tagInput(driver)).sendKeys(Key.BACK_SPACE);
      await sleep(150);
    }
    await fileBecomes(driver, vault, "block-tags.md", "---\ntags:\nz: 1\n---\nBody of block.\n");
    // The bare key left behind is not doubled when a tag comes back.
    await (await tagInput(driver)).sendKeys("again", Key.ENTER);
    await fileBecomes(driver, vault, "block-tags.md", "---\ntags: [again]\nz: 1\n---\nBody of block.\n");

    await (await treeRow(driver, "no-fm")).click();
    await waitEq(driver, () => editorText(driver), "Body without front matter.", "no-fm shown");
    assert.equal(await (await tagInput(driver)).getAttribute("placeholder"), "add tags…");
    await (await tagInput(driver)).sendKeys("first", Key.ENTER);
    await fileBecomes(driver, vault, "no-fm.md", "---\ntags: [first]\n---\nBody without front matter.\n");
    assert.equal(await editorText(driver), "Body without front matter.");
  } finally {
    await close(app);
  }
});

test("notes with footnotes or raw HTML open in source mode, and its writes end equal to the text area", async () => {
  const app = await openOn("footnote.md");
  try {
    const { driver, vault } = app;
    const banner = async () => (await find(driver, By.css('[data-testid="source-mode"] > div'), "banner")).getText();
    assert.equal(
      await banner(),
      "Source mode — this note uses syntax the WYSIWYG editor can't round-trip safely (footnote). Edits are written as plain text.",
    );
    const area = await find(driver, By.css('[data-testid="source-textarea"]'), "text area");
    assert.equal(await area.getAttribute("value"), NOTES["footnote.md"]);
    await driver.executeScript("const t = arguments[0]; t.focus(); t.setSelectionRange(t.value.length, t.value.length);", area);
    await typeKeys(driver, "More text typed quickly in source mode.");
    const expected = `${NOTES["footnote.md"]}More text typed quickly in source mode.`;
    await fileBecomes(driver, vault, "footnote.md", expected);

    await (await treeRow(driver, "raw")).click();
    await waitFor(driver, async () => (await banner()).includes("(html)"), { message: "raw in source mode" });
    assert.equal(await (await find(driver, By.css('[data-testid="source-textarea"]'), "area")).getAttribute("value"), NOTES["raw.md"]);
    await sleep(600);
    assert.equal(read(vault, "footnote.md"), expected);
    assert.equal(read(vault, "raw.md"), NOTES["raw.md"]);
  } finally {
    await close(app);
  }
});

// What the Markdown reader makes of copy.md, in the bare page of the formatted copy.
const COPY_HTML =
  '<!DOCTYPE html><html><body><h1>Copy me</h1>\n<div class="callout" data-callout="note" data-callout-title="Heads"><p>Inside <em>it</em> &amp; <span class="wikilink" data-wikilink="a/b">b</span></p>\n</div>\n<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li><li data-type="taskItem" data-checked="false"><p>open</p></li></ul>\n<table>\n<thead>\n<tr>\n<th>A</th>\n<th>B</th>\n</tr>\n</thead>\n<tbody><tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody></table>\n</body></html>';
const COPY_TEXT = "Copy me\n\nInside it & b\n\n• done\n\n• open\n\nA\nB\n\n1\n2";

test("the copy buttons put the exact forms on the clipboard", async () => {
  const app = await openOn("copy.md");
  try {
    const { driver } = app;
    await waitFor(driver, async () => ((await editorText(driver)) ?? "").includes("Copy me"), { message: "copy.md shown" });
    // Records the forms the page hands to the clipboard, byte for byte.
    await driver.executeScript(`
      const Item = window.ClipboardItem;
      window.__handed = [];
      window.ClipboardItem = class extends Item {
        constructor(parts, options) {
          super(parts, options);
          window.__handed.push(Promise.all(Object.entries(parts).map(async ([t, p]) => [t, await (await p).text()])));
        }
      };`);
    const handed = () =>
      driver.executeAsyncScript("const done = arguments[arguments.length - 1]; Promise.all(window.__handed.splice(0)).then((items) => done(items.map((i) => Object.fromEntries(i))));");

    const md = await find(driver, By.css('[data-testid="copy-markdown"]'), "copy as markdown");
    assert.equal(await md.getAttribute("title"), "Copy as markdown");
    await md.click();
    await waitFor(driver, async () => (await md.getText()).toLowerCase() === "copied", { message: "Copied" });
    assert.deepEqual(await handed(), [{ "text/plain": NOTES["copy.md"] }]);
    assert.equal(readClipboard("UTF8_STRING").UTF8_STRING, NOTES["copy.md"]);
    await waitFor(driver, async () => (await md.getText()).toLowerCase() === "copy as markdown", { message: "label back", timeoutMs: 3000 });

    const formatted = await driver.findElement(By.css('[data-testid="copy-formatted"]'));
    await formatted.click();
    await waitFor(driver, async () => (await formatted.getText()).toLowerCase() === "copied", { message: "Copied" });
    assert.deepEqual(await handed(), [{ "text/html": COPY_HTML, "text/plain": COPY_TEXT }]);
    // What other applications get: the plain text exactly; the HTML as the web view rewrites any
    // page's HTML on its way out (inline styles added, the page wrapper dropped), markers intact.
    const out = readClipboard("text/html", "UTF8_STRING");
    assert.equal(out.UTF8_STRING, COPY_TEXT);
    for (const marker of ['data-callout="note" data-callout-title="Heads"', 'data-wikilink="a/b"', 'data-type="taskList"', 'data-checked="true"', "<th>A</th>"]) {
      assert.ok(out["text/html"].includes(marker), marker);
    }
    assert.ok(!out["text/html"].includes("Hidden FM"));
  } finally {
    await close(app);
  }
});

test("a pending edit followed at once by a note switch lands in its own note", async () => {
  const app = await openOn("alpha.md");
  try {
    const { driver, vault } = app;
    await waitEq(driver, () => editorText(driver), "First line.", "alpha shown");
    const other = await treeRow(driver, "other");
    await caretAfter(driver, "First line.");
    await typeKeys(driver, " Switched");
    await other.click();
    await waitEq(driver, () => editorText(driver), "Other\nAlso the plan here.", "other shown");
    await fileBecomes(driver, vault, "alpha.md", "---\ntitle: Alpha\ncreated: 2024-03-01\n---\n\nFirst line. Switched\n");
    assert.equal(read(vault, "other.md"), NOTES["other.md"]);
  } finally {
    await close(app);
  }
});

test("a link in a note opens in the system browser once; the window stays put; note markup never runs", async () => {
  const bin = mkdtempSync(join(tmpdir(), "tw-e2e-bin-"));
  const record = join(bin, "opened");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${record}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const app = await openOn("links.md", { env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    const { driver, vault } = app;
    const url = await driver.getCurrentUrl();
    const link = await find(driver, By.css('.ProseMirror a[href="https://example.com/page?a=1"]'), "link");
    await link.click();
    await waitFor(driver, () => existsSync(record), { message: "xdg-open called" });
    await sleep(700);
    assert.deepEqual(readFileSync(record, "utf8").trim().split("\n"), ["https://example.com/page?a=1"]);
    assert.equal(await driver.getCurrentUrl(), url);
    assert.equal(read(vault, "links.md"), NOTES["links.md"]);

    // Markup with handlers is not something the rich editor can hold: the note shows as text.
    await (await treeRow(driver, "unsafe")).click();
    const area = await find(driver, By.css('[data-testid="source-textarea"]'), "source mode");
    assert.equal(await area.getAttribute("value"), NOTES["unsafe.md"]);
    await driver.actions({ async: true }).move({ origin: area }).perform();
    await sleep(200);
    assert.equal(await driver.executeScript("return window.__ran ?? null"), null);
    assert.equal(await driver.executeScript("return document.querySelectorAll('[onmouseover]').length"), 0);
  } finally {
    await close(app);
    rmSync(bin, { recursive: true, force: true });
  }
});
