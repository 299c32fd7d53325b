// The application shell in the real window: choosing a vault, the tree and its file operations,
// saving, and what a restart brings back. Files are checked on disk, byte for byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By, Key, Origin } from "selenium-webdriver";
import { makeHome, processTree, startApp, waitFor, settle, removeHome, stateFile, xpathText, find } from "./harness.mjs";

function readState(home) {
  const f = stateFile(home);
  return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : null;
}

function writeState(home, state) {
  const f = stateFile(home);
  mkdirSync(dirname(f), { recursive: true });
  writeFileSync(f, JSON.stringify(state, null, 2));
}

/** A vault under the home folder with a few notes (and things the tree never shows). */
function makeVault(home) {
  const vault = join(home, "Vault");
  const files = {
    "ideas.md": "# Ideas\n",
    "alpha.md": "First line.\n",
    "projects/plan.md": "# Plan\n",
    ".hidden/secret.md": "hidden\n",
    "image.png": "not a note",
  };
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
  return vault;
}

const read = (path) => readFileSync(path, "utf8");

const buttonByText = (driver, text) => find(driver, By.xpath(`//button[normalize-space(.)=${xpathText(text)}]`), `button ${text}`);
const byTitle = (driver, title) => find(driver, By.xpath(`//*[@title=${xpathText(title)}]`), `title ${title}`);
const treeRow = (driver, label) =>
  find(driver, By.xpath(`//aside//button[normalize-space(.)=${xpathText(label)}]`), `tree row ${label}`);

async function hasTreeRow(driver, label) {
  return (await driver.findElements(By.xpath(`//aside//button[normalize-space(.)=${xpathText(label)}]`))).length > 0;
}

/** Alerts are recorded in the page instead of showing native message boxes. */
async function recordAlerts(driver) {
  await driver.executeScript("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));");
}

async function nextAlert(driver) {
  return waitFor(driver, () => driver.executeScript("return window.__alerts.shift() || null"), { message: "an alert" });
}

async function menu(driver, target, item, offset) {
  const actions = driver.actions({ async: true });
  if (offset) await actions.move({ origin: target, x: offset.x, y: offset.y }).contextClick().perform();
  else await actions.contextClick(target).perform();
  const entry = await find(driver, By.xpath(`//div[@role="menu"]//button[normalize-space(.)=${xpathText(item)}]`), `menu ${item}`);
  await entry.click();
}

async function answerPrompt(driver, text) {
  const input = await find(driver, By.css(".fixed input"), "the prompt");
  // The default name is selected, so typing replaces it.
  await input.sendKeys(text, Key.ENTER);
  await waitFor(driver, async () => (await driver.findElements(By.css(".fixed input"))).length === 0, { message: "prompt closed" });
}

async function emptyTreeArea(driver) {
  return find(driver, By.css("aside .overflow-y-auto"), "the tree");
}

function activeRow(driver) {
  return driver.executeScript(
    "const row = document.querySelector('aside button[aria-current=\"true\"]'); return row ? row.textContent.trim() : null",
  );
}

async function editorText(driver) {
  const els = await driver.findElements(By.css(".ProseMirror"));
  return els.length ? els[0].getText() : null;
}

async function sidebarWidth(driver) {
  return driver.executeScript("return document.querySelector('[data-testid=\"sidebar\"]').getBoundingClientRect().width");
}

test("a vault is chosen, edited through the tree with its alerts, and comes back after a restart", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  let app = await startApp({ home, keepHome: true, env: { TW_TEST_PICK_FOLDER: vault } });
  try {
    let { driver } = app;
    await (await buttonByText(driver, "Choose Vudid folder")).click();
    await treeRow(driver, "ideas");
    await recordAlerts(driver);

    // The tree: folders first, notes without ".md", nothing hidden or non-note.
    const rows = await driver.executeScript(
      "return [...document.querySelectorAll('aside button')].map(b => b.textContent.trim()).filter(Boolean)",
    );
    assert.deepEqual(rows.slice(rows.indexOf("projects")), ["projects", "alpha", "ideas"]);
    // The session is stored a moment after the tree shows.
    await waitFor(driver, () => readState(home)?.session?.vault === vault, { message: "session stored" });
    assert.deepEqual(readState(home).session, { vault, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false });

    // New note with a taken name, then with a name that would leave the vault, then a fresh one.
    await menu(driver, await emptyTreeArea(driver), "New note", { x: 0, y: 150 });
    await answerPrompt(driver, "ideas");
    assert.equal(await nextAlert(driver), `Error: File already exists: ${vault}/ideas.md`);
    assert.equal(read(join(vault, "ideas.md")), "# Ideas\n");

    await (await byTitle(driver, "New note")).click();
    await answerPrompt(driver, "../outside");
    assert.equal(await nextAlert(driver), 'Error: A name cannot contain "/": ../outside');
    assert.equal(existsSync(join(home, "outside.md")), false);

    await (await byTitle(driver, "New note")).click();
    await answerPrompt(driver, "fresh");
    await treeRow(driver, "fresh");
    assert.equal(read(join(vault, "fresh.md")), "");
    await waitFor(driver, async () => (await activeRow(driver)) === "fresh", { message: "fresh open" });

    // Folders: a taken name alerts; a new empty folder is made on disk but stays out of the tree.
    await menu(driver, await emptyTreeArea(driver), "New folder", { x: 0, y: 150 });
    await answerPrompt(driver, "projects");
    assert.equal(await nextAlert(driver), `Error: Folder already exists: ${vault}/projects`);
    await menu(driver, await emptyTreeArea(driver), "New folder", { x: 0, y: 150 });
    await answerPrompt(driver, "archive");
    await waitFor(driver, () => existsSync(join(vault, "archive")), { message: "archive folder" });
    assert.equal(await hasTreeRow(driver, "archive"), false);

    // Rename onto a taken name, then to a free one: the open note follows.
    await menu(driver, await treeRow(driver, "fresh"), "Rename");
    await answerPrompt(driver, "ideas");
    assert.equal(await nextAlert(driver), `Error: Target already exists: ${vault}/ideas.md`);
    await menu(driver, await treeRow(driver, "fresh"), "Rename");
    await answerPrompt(driver, "thoughts");
    await treeRow(driver, "thoughts");
    assert.equal(existsSync(join(vault, "fresh.md")), false);
    assert.equal(read(join(vault, "thoughts.md")), "");
    await waitFor(driver, () => readState(home)?.session.activeNote === `${vault}/thoughts.md`, { message: "session follows rename" });

    // Delete asks first; the open note goes and the pane empties.
    await menu(driver, await treeRow(driver, "thoughts"), "Delete");
    const dialogText = await (await find(driver, By.xpath('//*[contains(text(), "This cannot be undone.")]'), "confirm")).getText();
    assert.equal(dialogText, 'Delete note "thoughts.md"? This cannot be undone.');
    await (await buttonByText(driver, "Delete")).click();
    await waitFor(driver, () => !existsSync(join(vault, "thoughts.md")), { message: "deleted" });
    await find(driver, By.xpath('//*[text()="Pick a note on the left, or right-click to create one."]'), "empty pane");
    // The session is written after the pane empties.
    await waitFor(driver, () => readState(home)?.session.activeNote === null, { message: "session forgets the deleted note" });

    // Open a note in a folder, widen the sidebar, then quit.
    await (await treeRow(driver, "projects")).click();
    await (await treeRow(driver, "plan")).click();
    await waitFor(driver, async () => (await activeRow(driver)) === "plan", { message: "plan open" });
    const handle = await find(driver, By.css('[data-testid="sidebar-resize"]'), "resize handle");
    await driver
      .actions({ async: true })
      .move({ origin: handle })
      .press()
      .move({ origin: Origin.POINTER, x: 40, y: 0 })
      .move({ origin: Origin.POINTER, x: 40, y: 0 })
      .release()
      .perform();
    await waitFor(driver, async () => (await sidebarWidth(driver)) === 400, { message: "sidebar 400 wide" });
    await waitFor(driver, () => readState(home)?.session.sidebarWidth === 400, { message: "width stored" });
    assert.deepEqual(readState(home).session, {
      vault,
      activeNote: `${vault}/projects/plan.md`,
      sidebarWidth: 400,
      sidebarCollapsed: false,
    });

    await app.stop();
    app = await startApp({ home, keepHome: true });
    driver = app.driver;
    await waitFor(driver, async () => (await activeRow(driver)) === "plan", { message: "plan open after restart" });
    assert.equal(await sidebarWidth(driver), 400);
    assert.equal(await hasTreeRow(driver, "plan"), true); // its folder is open again
    await waitFor(driver, async () => (await editorText(driver)) === "Plan", { message: "plan in the editor" });
    assert.equal(read(join(vault, "projects/plan.md")), "# Plan\n"); // opening writes nothing
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

/** Starts the app with alpha.md open and the caret at the end of its text. */
async function startWithAlphaOpen() {
  const home = makeHome();
  const vault = makeVault(home);
  writeState(home, { session: { vault, activeNote: `${vault}/alpha.md`, sidebarWidth: 320, sidebarCollapsed: false } });
  const app = await startApp({ home, keepHome: true });
  const { driver } = app;
  await waitFor(driver, async () => (await editorText(driver)) === "First line.", { message: "Alpha in the editor" });
  const editor = await driver.findElement(By.css(".ProseMirror"));
  await editor.click();
  await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  return { app, home, vault, driver, editor };
}

test("a pending edit lands in its own note when another note opens at once", async () => {
  const { app, home, vault, driver, editor } = await startWithAlphaOpen();
  try {
    const ideas = await treeRow(driver, "ideas");
    // Type and switch within the editor's save delay.
    await editor.sendKeys(" typed");
    await ideas.click();
    await waitFor(driver, async () => (await editorText(driver)) === "Ideas", { message: "Ideas in the editor" });
    await waitFor(driver, () => read(join(vault, "alpha.md")) === "First line. typed\n", { message: "the edit on disk" });
    assert.equal(read(join(vault, "ideas.md")), "# Ideas\n");
    await settle(driver);
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(read(join(vault, "ideas.md")), "# Ideas\n");
    assert.equal(read(join(vault, "alpha.md")), "First line. typed\n");
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("closing the window right after typing still writes the edit", async () => {
  const { app, home, vault, driver, editor } = await startWithAlphaOpen();
  try {
    await editor.sendKeys(" closing");
    // Within the editor's save delay: the window closes and the process ends.
    await driver.close();
    await waitFor(driver, () => read(join(vault, "alpha.md")) === "First line. closing\n", { message: "the edit on disk" });
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("being told to stop right after typing still writes the edit", async () => {
  for (const signal of ["SIGTERM", "SIGINT"]) {
    const { app, home, vault, driver, editor } = await startWithAlphaOpen();
    try {
      const [appPid] = processTree(app.driverPid).slice(1);
      await editor.sendKeys(` ${signal}`);
      // Within the editor's save delay: the process is told to stop, as a logout or `kill` would.
      process.kill(appPid, signal);
      await waitFor(driver, () => !existsSync(`/proc/${appPid}`) || read(`/proc/${appPid}/stat`).split(" ")[2] === "Z", {
        message: "the process ended",
        timeoutMs: 15000,
      });
      assert.equal(read(join(vault, "alpha.md")), `First line. ${signal}\n`, signal);
    } finally {
      await app.stop();
      await removeHome(home);
    }
  }
});

test("a stored note that is gone opens the vault without it; a stored vault that is gone shows the welcome screen", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  writeState(home, { session: { vault, activeNote: `${vault}/gone.md`, sidebarWidth: 280, sidebarCollapsed: false } });
  let app = await startApp({ home, keepHome: true });
  try {
    let { driver } = app;
    await find(driver, By.xpath('//*[text()="Pick a note on the left, or right-click to create one."]'), "empty pane");
    assert.equal(await activeRow(driver), null);
    await waitFor(driver, () => readState(home)?.session.activeNote === null, { message: "session without the note" });
    assert.deepEqual(readState(home).session, { vault, activeNote: null, sidebarWidth: 280, sidebarCollapsed: false });
    await app.stop();

    rmSync(vault, { recursive: true, force: true });
    const before = read(stateFile(home));
    app = await startApp({ home, keepHome: true });
    driver = app.driver;
    await buttonByText(driver, "Choose Vudid folder");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(read(stateFile(home)), before);
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("the theme choice is applied at once and kept", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  writeState(home, { session: { vault, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false } });
  let app = await startApp({ home, keepHome: true });
  const isDark = (driver) => driver.executeScript("return document.documentElement.classList.contains('dark')");
  try {
    let { driver } = app;
    await (await byTitle(driver, "Settings")).click();
    await (await buttonByText(driver, "Appearance")).click();
    const dark = await find(driver, By.xpath('//*[@role="radio"][.//*[normalize-space(text())="Dark"]]'), "Dark option");
    await dark.click();
    await waitFor(driver, () => isDark(driver), { message: "dark page" });
    await waitFor(driver, () => readState(home)?.settings?.themePreference === "dark", { message: "stored" });
    assert.equal(JSON.stringify(readState(home).settings), '{"themePreference":"dark"}');
    await app.stop();

    app = await startApp({ home, keepHome: true });
    driver = app.driver;
    await treeRow(driver, "ideas");
    assert.equal(await isDark(driver), true);
    const bg = await driver.executeScript("return getComputedStyle(document.body).backgroundColor");
    assert.notEqual(bg, "rgb(245, 241, 232)");
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("a note changed on disk while another view was shown is read again before the editor shows it", async () => {
  const home = makeHome();
  const vault = makeVault(home);
  writeState(home, { session: { vault, activeNote: `${vault}/alpha.md`, sidebarWidth: 320, sidebarCollapsed: false } });
  const app = await startApp({ home, keepHome: true });
  try {
    const { driver } = app;
    await waitFor(driver, async () => (await editorText(driver)) === "First line.", { message: "alpha in the editor" });
    await (await byTitle(driver, "Tasks")).click();
    await waitFor(driver, async () => (await editorText(driver)) === null, { message: "editor hidden" });
    writeFileSync(join(vault, "alpha.md"), "- [x] ticked elsewhere\n");
    await (await byTitle(driver, "Editor")).click();
    await waitFor(driver, async () => (await editorText(driver)) === "ticked elsewhere", { message: "the new text" });
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(read(join(vault, "alpha.md")), "- [x] ticked elsewhere\n");
    // The next keystroke goes over the fresh text, never back to the old one.
    await driver.executeScript(
      `const pm = document.querySelector('.ProseMirror'); pm.focus();
       const walker = document.createTreeWalker(pm, NodeFilter.SHOW_TEXT);
       let n = walker.nextNode();
       while (n && !n.data.includes('ticked elsewhere')) n = walker.nextNode();
       const r = document.createRange(); r.setStart(n, n.data.length); r.collapse(true);
       const s = getSelection(); s.removeAllRanges(); s.addRange(r);`,
    );
    await driver.actions({ async: true }).sendKeys("!").perform();
    await waitFor(driver, () => read(join(vault, "alpha.md")) === "- [x] ticked elsewhere!\n", {
      message: "the keystroke saved over the fresh text",
    }).catch(() => assert.equal(read(join(vault, "alpha.md")), "- [x] ticked elsewhere!\n"));
  } finally {
    await app.stop();
    await removeHome(home);
  }
});
