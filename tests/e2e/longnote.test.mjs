// A long note in the real window: only the blocks near the viewport are on the page, yet typing
// anywhere, scrolling, select all and copy, and the save work on the whole note, byte for byte.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { homeWithVault, startApp, waitFor, settle } from "./harness.mjs";

// Blocks of every kind the editor holds, each with a numbered text of its own.
function longNote(blocks) {
  const kinds = [
    (i) => `## Heading ${i}`,
    (i) => `Para ${i} with *em*, **strong**, \`code\`, [a link](https://example.com/${i}) and [[notes/n${i}|alias ${i}]].`,
    (i) => `- item ${i} a\n- item ${i} b`,
    (i) => `1. step ${i}\n2. next ${i}`,
    (i) => `- [ ] task ${i}\n- [x] done ${i}`,
    (i) => `> [!tip] Callout ${i}\n> inside ${i}`,
    (i) => `<!-- comment ${i} -->`,
    (i) => `| h${i} | k |\n| --- | --- |\n| cell ${i} | x |`,
    (i) => `\`\`\`js\nconst v${i} = 1;\n\`\`\``,
    (i) => `> quote ${i}`,
  ];
  const out = [];
  for (let i = 0; i < blocks; i++) out.push(kinds[i % kinds.length](i));
  return `---\ntitle: Long\n---\n\n${out.join("\n\n")}\n\nLast paragraph END\n`;
}

const NOTE = longNote(2000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads the X clipboard the way another application would.
let clip = null;
before(() => {
  const dir = mkdtempSync(join(tmpdir(), "tw-e2e-clip-"));
  writeFileSync(
    join(dir, "clip.c"),
    `#include <gtk/gtk.h>
     #include <stdio.h>
     int main(int argc, char **argv) {
       gtk_init(&argc, &argv);
       gchar *t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
       if (t) fputs(t, stdout);
       return 0;
     }`,
  );
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("cc", ["-o", join(dir, "clip"), join(dir, "clip.c"), ...flags]);
  clip = { dir, bin: join(dir, "clip") };
});
after(() => clip && rmSync(clip.dir, { recursive: true, force: true }));

/** Scrolls the editor's pane to `fraction` of its height and waits for the page to follow. */
async function scrollTo(driver, fraction) {
  await driver.executeScript(
    `const pane = document.querySelector('[data-testid="note-editor"]');
     pane.scrollTop = (pane.scrollHeight - pane.clientHeight) * arguments[0];`,
    fraction,
  );
  await settle(driver);
  await sleep(200);
  await settle(driver);
}

/** What the middle of the pane shows: the block under it, and whether it is shown as itself. */
function underMiddle(driver) {
  return driver.executeScript(
    `const pane = document.querySelector('[data-testid="note-editor"]');
     const box = pane.getBoundingClientRect();
     const pm = document.querySelector('.ProseMirror');
     // The first block under the middle line (the space between blocks belongs to none).
     for (let y = box.top + box.height / 2; y < box.bottom; y += 8) {
       let el = document.elementFromPoint(box.left + box.width / 2, y);
       while (el && el.parentElement !== pm) el = el.parentElement;
       if (el) return { placeholder: el.classList.contains('lazy-block'), text: el.textContent };
     }
     return { none: document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.outerHTML.slice(0, 200), top: pane.scrollTop };`,
  );
}

/** The caret at the end of the first visible text node holding `pattern`; returns its text. */
function caretInView(driver, pattern) {
  return driver.executeScript(
    `const pm = document.querySelector('.ProseMirror');
     const pane = document.querySelector('[data-testid="note-editor"]').getBoundingClientRect();
     const walker = document.createTreeWalker(pm, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const r = n.parentElement.getBoundingClientRect();
       if (!new RegExp(arguments[0]).test(n.data) || r.top < pane.top + 40 || r.bottom > pane.bottom - 40) continue;
       pm.focus();
       const range = document.createRange();
       range.setStart(n, n.data.length);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       return n.data;
     }
     return null;`,
    pattern,
  );
}

test("a long note: typing at its end, middle and start, select all and copy, the saved bytes", async () => {
  const { home, vault } = homeWithVault({ "long.md": NOTE }, { activeNote: "long.md" });
  const app = await startApp({ home });
  const { driver } = app;
  const file = join(vault, "long.md");
  try {
    await waitFor(driver, () => driver.executeScript("const pm = document.querySelector('.ProseMirror'); return !!pm && pm.children.length > 1000"), {
      message: "the long note open",
      timeoutMs: 30000,
    });
    const dom = await driver.executeScript(
      "const pm = document.querySelector('.ProseMirror'); return { blocks: pm.children.length, elements: pm.getElementsByTagName('*').length, placeholders: pm.querySelectorAll('.lazy-block').length }",
    );
    assert.ok(dom.placeholders > dom.blocks - 200, `most blocks stand in as placeholders: ${JSON.stringify(dom)}`);
    assert.ok(dom.elements < dom.blocks * 1.5, `the page holds few elements: ${JSON.stringify(dom)}`);

    // The end, as Ctrl+End takes the caret there.
    const pm = await driver.findElement({ css: ".ProseMirror" });
    await pm.click();
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await settle(driver);
    await driver.actions({ async: true }).sendKeys(" end1").perform();
    await waitFor(driver, () => driver.executeScript("return document.querySelector('.ProseMirror').lastElementChild.textContent"), {
      message: "typed at the end",
    }).then(async () => {
      assert.equal(await driver.executeScript("return document.querySelector('.ProseMirror').lastElementChild.textContent"), "Last paragraph END end1");
    });

    // The middle, reached by scrolling: what is in view is shown as itself.
    await scrollTo(driver, 0.5);
    const middle = await underMiddle(driver);
    assert.equal(middle?.placeholder, false, `the middle of the note is on the page once scrolled to: ${JSON.stringify(middle)}`);
    const para = await caretInView(driver, "^Para \\d+ with $");
    assert.ok(para, "a paragraph in view");
    await settle(driver);
    await driver.actions({ async: true }).sendKeys("mid2 ").perform();

    // Back at the top.
    await scrollTo(driver, 0);
    assert.equal((await underMiddle(driver))?.placeholder, false);
    assert.ok(await caretInView(driver, "^Heading 0$"));
    await settle(driver);
    await driver.actions({ async: true }).sendKeys(" top3").perform();

    const expected = NOTE.replace("Last paragraph END", "Last paragraph END end1")
      .replace(`\n${para}*em*`, `\n${para}mid2 *em*`)
      .replace("## Heading 0\n", "## Heading 0 top3\n");
    assert.notEqual(expected, NOTE);
    await waitFor(driver, () => readFileSync(file, "utf8") === expected, { message: "the note saved", timeoutMs: 15000 }).catch(() => {
      assert.equal(readFileSync(file, "utf8"), expected);
    });

    // Select all and copy: the whole note, the blocks far from view included.
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
    await sleep(300);
    const copied = execFileSync(clip.bin, { encoding: "utf8", timeout: 10000 });
    for (const part of ["Heading 0 top3", `${para}mid2 em`, "cell 1007", "const v1998 = 1;", "Last paragraph END end1"]) {
      assert.ok(copied.includes(part), `the copy holds ${JSON.stringify(part)}`);
    }
    // Copying wrote nothing.
    await sleep(700);
    assert.equal(readFileSync(file, "utf8"), expected);

    // Typing over the whole selection replaces the whole note, far blocks included.
    await driver.actions({ async: true }).sendKeys("Z").perform();
    await waitFor(driver, () => readFileSync(file, "utf8") === "---\ntitle: Long\n---\n\nZ\n", { message: "the note replaced", timeoutMs: 15000 }).catch(() => {
      assert.equal(readFileSync(file, "utf8"), "---\ntitle: Long\n---\n\nZ\n");
    });
    assert.equal(await driver.executeScript("return document.querySelector('.ProseMirror').textContent"), "Z");
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
