// Changes made to the open note by other programs (an in-place write, a temporary file renamed
// over it, a delete), with and without an edit waiting for its save, in the rich editor and in
// source mode: no word of either side is lost, and a notice says what happened. Also the clean-up
// of the atomic write's leftovers when the vault opens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { makeHome, settle, startApp, waitFor, stateFile } from "./harness.mjs";

const RICH = "# Rich\n\nThe words I wrote before.\n";
const SOURCE = "Words before.[^1]\n\n[^1]: A footnote keeps this note in source mode.\n";
const THEIRS = "# Theirs\n\nEvery word another program wrote.\n";
// Theirs, still a note for source mode.
const THEIRS_SOURCE = "Every word another program wrote.[^1]\n\n[^1]: Theirs.\n";
const TYPED = " Typed here";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function openOn(notes, open) {
  const home = makeHome();
  const vault = join(home, "Vault");
  for (const [rel, text] of Object.entries(notes)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
  mkdirSync(dirname(stateFile(home)), { recursive: true });
  writeFileSync(
    stateFile(home),
    JSON.stringify({ session: { vault, activeNote: open && join(vault, open), sidebarWidth: 320, sidebarCollapsed: false } }),
  );
  const app = await startApp({ home, keepHome: true });
  return { ...app, vault };
}

async function close(app) {
  await app.stop();
  rmSync(app.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 250 });
}

const conflictCopies = (vault) => readdirSync(vault).filter((n) => n.includes("(conflict from "));
const notice = (driver) =>
  driver.executeScript("const n = document.querySelector('[data-testid=\"note-notice\"] span'); return n ? n.textContent : null");

/** The open note's text as the editor shows it (rich: one line per block; source: the text area). */
function shown(driver) {
  return driver.executeScript(`
    const area = document.querySelector('[data-testid="source-textarea"]');
    if (area) return area.value;
    const pm = document.querySelector('.ProseMirror');
    return pm ? pm.innerText.split('\\n').filter((l) => l.trim() !== '').join('\\n') : null;`);
}

/** Types at the end of the text: of the text area, or of the rich editor's last block. */
async function typeAtEnd(driver, text) {
  await caretAtEnd(driver);
  await driver.actions({ async: true }).sendKeys(text).perform();
}

async function caretAtEnd(driver) {
  await driver.executeScript(`
    const area = document.querySelector('[data-testid="source-textarea"]');
    if (area) { area.focus(); area.setSelectionRange(area.value.length, area.value.length); return; }
    const pm = document.querySelector('.ProseMirror');
    pm.focus();
    const r = document.createRange();
    r.selectNodeContents(pm.lastElementChild);
    r.collapse(false);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r);`);
  await settle(driver);
}

const OUTSIDE = {
  "in-place write": (path, theirs) => writeFileSync(path, theirs),
  "temporary file renamed over": (path, theirs) => {
    const temp = join(dirname(path), ".other-editor.swp");
    writeFileSync(temp, theirs);
    renameSync(temp, path);
  },
  delete: (path) => unlinkSync(path),
};

const MODES = {
  rich: {
    file: "rich.md",
    text: RICH,
    shows: "Rich\nThe words I wrote before.",
    typed: "# Rich\n\nThe words I wrote before. Typed here\n",
    theirs: THEIRS,
    showsTheirs: "Theirs\nEvery word another program wrote.",
  },
  source: { file: "source.md", text: SOURCE, shows: SOURCE, typed: SOURCE + TYPED, theirs: THEIRS_SOURCE, showsTheirs: THEIRS_SOURCE },
};

for (const [modeName, mode] of Object.entries(MODES)) {
  for (const [change, apply] of Object.entries(OUTSIDE)) {
    test(`${modeName}: ${change} with no unsaved edit`, async () => {
      const app = await openOn({ [mode.file]: mode.text }, mode.file);
      const { driver, vault } = app;
      const path = join(vault, mode.file);
      try {
        await waitFor(driver, async () => (await shown(driver)) === mode.shows, { message: "note shown", timeoutMs: 20000 });
        apply(path, mode.theirs);
        if (change === "delete") {
          await waitFor(driver, async () => (await notice(driver)) !== null, { message: "the notice" });
          assert.equal(await notice(driver), `"${mode.file}" was deleted by another program.`);
          assert.equal(existsSync(path), false);
          assert.deepEqual(conflictCopies(vault), []);
        } else {
          await waitFor(driver, async () => (await shown(driver)) === mode.showsTheirs, { message: "their text shown" });
          await sleep(800);
          assert.equal(readFileSync(path, "utf8"), mode.theirs);
          assert.deepEqual(conflictCopies(vault), []);
        }
      } finally {
        await close(app);
      }
    });

    test(`${modeName}: ${change} while an edit waits for its save`, async () => {
      const app = await openOn({ [mode.file]: mode.text }, mode.file);
      const { driver, vault } = app;
      const path = join(vault, mode.file);
      try {
        await waitFor(driver, async () => (await shown(driver)) === mode.shows, { message: "note shown", timeoutMs: 20000 });
        if (modeName === "rich") {
          // The rich editor holds the edit for half a second: the other program writes meanwhile.
          await typeAtEnd(driver, TYPED);
          apply(path, mode.theirs);
        } else {
          // Source mode hands every change over at once: the other program writes first, and the
          // words follow (pasted, one change) before the app looks.
          await caretAtEnd(driver);
          await sleep(500);
          apply(path, mode.theirs);
          await driver.executeScript(
            `const area = document.querySelector('[data-testid="source-textarea"]');
             Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, area.value + arguments[0]);
             area.dispatchEvent(new Event("input", { bubbles: true }));`,
            TYPED,
          );
        }
        await waitFor(driver, async () => (await notice(driver)) !== null, { message: "the notice" }).catch(async (err) => {
          throw new Error(`${err.message}; copies ${conflictCopies(vault)}; shown ${JSON.stringify(await shown(driver))}`);
        });
        await waitFor(driver, () => conflictCopies(vault).length === 1, { message: "one conflict copy" }).catch((err) => {
          throw new Error(`${err.message}: ${conflictCopies(vault)}`);
        });
        const [copy] = conflictCopies(vault);
        assert.match(copy, new RegExp(`^${mode.file.replace(".md", "")} \\(conflict from [a-z]+-[a-z]+ \\d{4}-\\d\\d-\\d\\d\\)\\.md$`));
        await sleep(1000);
        assert.equal(readFileSync(join(vault, copy), "utf8"), mode.typed, "the copy holds every word typed");
        if (change === "delete") {
          assert.equal(existsSync(path), false, "a note deleted elsewhere stays deleted");
          assert.equal(await notice(driver), `"${mode.file}" was deleted by another program. Your text was kept in "${copy}", now open.`);
        } else {
          assert.equal(readFileSync(path, "utf8"), mode.theirs, "the note keeps every word of the other program");
          assert.equal(
            await notice(driver),
            `"${mode.file}" was changed by another program. It now shows that text; yours was kept in "${copy}".`,
          );
          assert.equal(await shown(driver), mode.showsTheirs);
        }
        assert.deepEqual(conflictCopies(vault), [copy]);
      } finally {
        await close(app);
      }
    });
  }
}

test("typing after an outside change goes over the new text, not the old", async () => {
  const app = await openOn({ "rich.md": RICH }, "rich.md");
  const { driver, vault } = app;
  try {
    await waitFor(driver, async () => (await shown(driver)) === MODES.rich.shows, { message: "note shown", timeoutMs: 20000 });
    writeFileSync(join(vault, "rich.md"), THEIRS);
    await waitFor(driver, async () => (await shown(driver)) === "Theirs\nEvery word another program wrote.", { message: "new text" });
    await typeAtEnd(driver, TYPED);
    const expected = "# Theirs\n\nEvery word another program wrote. Typed here\n";
    await waitFor(driver, () => readFileSync(join(vault, "rich.md"), "utf8") === expected, { message: "saved" });
    assert.deepEqual(conflictCopies(vault), []);
  } finally {
    await close(app);
  }
});

test("opening the vault removes the atomic write's leftovers and nothing else", async () => {
  const leftovers = [".alpha.md.tw-0123456789abcdef.tmp", "sub/.deep.md.tw-fedcba9876543210.tmp"];
  const kept = [".alpha.md.tw-xyz.tmp", ".alpha.md.tw-0123456789abcdef.tmp.bak", "sub/notes.tmp", ".git/.x.md.tw-0123456789abcdef.tmp"];
  const files = Object.fromEntries([...leftovers, ...kept, "alpha.md", "sub/deep.md"].map((f) => [f, "x\n"]));
  const app = await openOn(files, null);
  const { driver, vault } = app;
  try {
    await find(driver, "alpha");
    await waitFor(driver, () => leftovers.every((f) => !existsSync(join(vault, f))), { message: "leftovers removed" });
    for (const f of kept) assert.equal(existsSync(join(vault, f)), true, f);
  } finally {
    await close(app);
  }
});

async function find(driver, label) {
  return waitFor(driver, async () => {
    for (const el of await driver.findElements(By.xpath(`//aside//button[normalize-space(.)="${label}"]`))) {
      if (await el.isDisplayed()) return el;
    }
    return null;
  }, { message: `tree row ${label}`, timeoutMs: 20000 });
}
