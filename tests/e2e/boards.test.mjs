// Kanban boards in the real window: a new board from the tree's context menu, cards dragged between
// and within columns, colours, column deletes through the confirm dialog, priorities from the card
// menu, and a tick from the Tasks view kept by the next board change. Files are checked on disk,
// byte for byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { makeHome, startApp, waitFor, removeHome, stateFile, xpathText, find } from "./harness.mjs";

const TEMPLATE = [
  "---",
  "kanban-plugin: basic",
  "---",
  "",
  "## To Do",
  "",
  "- [ ] Write first card",
  "- [ ] Add another one",
  "- [ ] Drag to next column when ready",
  "",
  "## In Progress",
  "",
  "- [ ] Something you're working on",
  "",
  "## Done",
  "",
  "- [x] Created your first board",
  "",
].join("\n");

const read = (path) => readFileSync(path, "utf8");

function writeState(home, session) {
  const f = stateFile(home);
  mkdirSync(dirname(f), { recursive: true });
  writeFileSync(f, JSON.stringify({ session: { sidebarWidth: 320, sidebarCollapsed: false, ...session } }, null, 2));
}

/** Starts the app on a vault holding `files`, with `open` (a vault-relative path) as the active note. */
async function startOnVault(files, open = null) {
  const home = makeHome();
  const vault = join(home, "Vault");
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
  mkdirSync(vault, { recursive: true });
  writeState(home, { vault, activeNote: open && join(vault, open) });
  const app = await startApp({ home, keepHome: true });
  await app.driver.executeScript("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));");
  return {
    ...app,
    vault,
    async stop() {
      await app.stop();
      await removeHome(home);
    },
  };
}

const card = (driver, text) => find(driver, By.css(`[data-card][data-card-text=${JSON.stringify(text)}]`), `card ${text}`);
const column = (driver, title) => find(driver, By.css(`[data-column=${JSON.stringify(title)}]`), `column ${title}`);

/** The card texts of every column, as the page shows them. */
function shownBoard(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('[data-column]')].map((c) =>
      [c.dataset.column, [...c.querySelectorAll('[data-card]')].map((k) => k.dataset.cardText)]);`);
}

async function waitForFile(driver, path, expected, message) {
  await waitFor(driver, () => existsSync(path) && read(path) === expected, { message });
}

async function noAlerts(driver) {
  assert.deepEqual(await driver.executeScript("return window.__alerts"), []);
}

/**
 * Drags one card onto another with the pointer, through WebDriver's actions. Returns whether the
 * page saw the drop.
 */
async function pointerDrag(driver, from, to, { upperHalf = true } = {}) {
  await driver.executeScript(`
    window.__drops = 0;
    document.addEventListener('drop', () => window.__drops++, { capture: true, once: true });`);
  const rect = await to.getRect();
  const y = Math.round(upperHalf ? -rect.height / 4 : rect.height / 4);
  await driver
    .actions({ async: true })
    .move({ origin: from })
    .press()
    .move({ origin: from, x: 0, y: 10, duration: 100 })
    .move({ origin: to, x: 0, y, duration: 300 })
    .move({ origin: to, x: 2, y, duration: 100 })
    .release()
    .perform();
  await new Promise((r) => setTimeout(r, 300));
  return (await driver.executeScript("return window.__drops")) > 0;
}

/**
 * The same drag as real DragEvents with one DataTransfer, dispatched in the page at the points
 * the pointer would pass.
 */
async function eventDrag(driver, from, to, { upperHalf = true } = {}) {
  await driver.executeScript(
    `const [from, to, upper] = arguments;
     const dt = new DataTransfer();
     const at = (el, y) => { const r = el.getBoundingClientRect(); return { clientX: r.left + r.width / 2, clientY: y(r), bubbles: true, cancelable: true, dataTransfer: dt }; };
     const mid = (r) => r.top + r.height / 2;
     const target = (r) => upper ? r.top + r.height / 4 : r.bottom - r.height / 4;
     from.dispatchEvent(new DragEvent('dragstart', at(from, mid)));
     window.__dragTypes = [...dt.types];
     window.__dragData = dt.getData('application/x-tidewright-card');
     to.dispatchEvent(new DragEvent('dragenter', at(to, target)));
     to.dispatchEvent(new DragEvent('dragover', at(to, target)));
     to.dispatchEvent(new DragEvent('drop', at(to, target)));
     from.dispatchEvent(new DragEvent('dragend', at(from, mid)));`,
    from,
    to,
    upperHalf,
  );
}

function todayUtc() {
  return new Date().toISOString().slice(0, 10);
}

test("a new board from the context menu: cards dragged across and within columns, a colour set and cleared", async () => {
  const app = await startOnVault({ "ideas.md": "# Ideas\n" });
  const { driver, vault } = app;
  try {
    const tree = await find(driver, By.css("aside .overflow-y-auto"), "the tree");
    await driver.actions({ async: true }).move({ origin: tree, x: 0, y: 150 }).contextClick().perform();
    await (await find(driver, By.xpath(`//div[@role="menu"]//button[normalize-space(.)="New Kanban board"]`), "menu entry")).click();
    const boardPath = join(vault, `Kanban Board ${todayUtc()}.md`);
    await waitForFile(driver, boardPath, TEMPLATE, "the new board file");
    await card(driver, "Write first card");
    assert.deepEqual(await shownBoard(driver), [
      ["To Do", ["Write first card", "Add another one", "Drag to next column when ready"]],
      ["In Progress", ["Something you're working on"]],
      ["Done", ["Created your first board"]],
    ]);

    // A card dragged onto the upper half of the card in Done lands above it.
    const moved = TEMPLATE.replace("- [ ] Add another one\n", "").replace("- [x] Created", "- [ ] Add another one\n- [x] Created");
    const pointer = await pointerDrag(driver, await card(driver, "Add another one"), await card(driver, "Created your first board"));
    if (!pointer) {
      // WebKitWebDriver's pointer actions start an HTML drag but never deliver its dragover and
      // drop: the page gets real DragEvents instead.
      await eventDrag(driver, await card(driver, "Add another one"), await card(driver, "Created your first board"));
      // (A DataTransfer made by a script keeps the effect "none"; the unit tests check "move".)
      assert.deepEqual(await driver.executeScript("return [window.__dragTypes, window.__dragData]"), [
        ["application/x-tidewright-card"],
        "1",
      ]);
    }
    await waitForFile(driver, boardPath, moved, "the card moved to Done on disk");
    assert.deepEqual((await shownBoard(driver))[2], ["Done", ["Add another one", "Created your first board"]]);

    // Within one column: the first card to the lower half of the last.
    const drag = pointer ? pointerDrag : eventDrag;
    await drag(driver, await card(driver, "Write first card"), await card(driver, "Drag to next column when ready"), { upperHalf: false });
    const reordered = moved.replace("- [ ] Write first card\n- [ ] Drag to next column when ready\n", "- [ ] Drag to next column when ready\n- [ ] Write first card\n");
    await waitForFile(driver, boardPath, reordered, "the reorder on disk");
    assert.deepEqual((await shownBoard(driver))[0], ["To Do", ["Drag to next column when ready", "Write first card"]]);

    // Back where they were, then a colour set and cleared gives the template back byte for byte.
    await drag(driver, await card(driver, "Drag to next column when ready"), await card(driver, "Write first card"), { upperHalf: false });
    await drag(driver, await card(driver, "Add another one"), await card(driver, "Drag to next column when ready"));
    await waitForFile(driver, boardPath, TEMPLATE, "the cards back in place");
    const colour = async () => {
      await (await column(driver, "To Do")).findElement(By.css('[title="Column actions"]')).click();
      await (await find(driver, By.css('[aria-label="Set color to Peach"]'), "Peach swatch")).click();
    };
    await colour();
    await waitForFile(driver, boardPath, TEMPLATE.replace("basic\n", 'basic\ntidewright_colors:\n  "To Do": "#fed7aa"\n'), "the colour on disk");
    await colour();
    await waitForFile(driver, boardPath, TEMPLATE, "the colour cleared");
    await noAlerts(driver);
  } finally {
    await app.stop();
  }
});

test("deleting a column with cards asks: Cancel keeps it, Delete removes it", async () => {
  const app = await startOnVault({ "board.md": TEMPLATE }, "board.md");
  const { driver, vault } = app;
  const boardPath = join(vault, "board.md");
  try {
    const askToDelete = async () => {
      await (await column(driver, "To Do")).findElement(By.css('[title="Column actions"]')).click();
      await (await find(driver, By.xpath('//button[normalize-space(.)="Delete column"]'), "Delete column")).click();
      return find(driver, By.xpath('//p[normalize-space(.)=\'Delete "To Do" and its 3 card(s)?\']'), "the question");
    };
    const question = await askToDelete();
    await (await find(driver, By.xpath('//button[normalize-space(.)="Cancel"]'), "Cancel")).click();
    await waitFor(driver, async () => !(await question.isDisplayed().catch(() => false)), { message: "dialog closed" });
    assert.equal(read(boardPath), TEMPLATE);
    assert.equal((await shownBoard(driver)).length, 3);

    await askToDelete();
    await (await find(driver, By.xpath('//button[normalize-space(.)="Delete"]'), "Delete")).click();
    await waitForFile(driver, boardPath, TEMPLATE.replace(/## To Do[\s\S]*?## In/, "## In"), "the column deleted on disk");
    assert.deepEqual((await shownBoard(driver)).map(([t]) => t), ["In Progress", "Done"]);
    await noAlerts(driver);
  } finally {
    await app.stop();
  }
});

test("a priority from the card menu; a tick from the Tasks view survives the next board change", async () => {
  const app = await startOnVault({ "board.md": TEMPLATE }, "board.md");
  const { driver, vault } = app;
  const boardPath = join(vault, "board.md");
  try {
    const target = await card(driver, "Write first card");
    await driver.actions({ async: true }).move({ origin: target }).perform();
    await target.findElement(By.css('[title="Card actions"]')).click();
    await (await find(driver, By.xpath('//div[@role="menu"]//button[contains(., "Highest")]'), "Highest")).click();
    const prioritised = TEMPLATE.replace("- [ ] Write first", "- [ ] 🔺 Write first");
    await waitForFile(driver, boardPath, prioritised, "the priority on disk");
    const shown = await card(driver, "🔺 Write first card");
    assert.equal(await shown.findElement(By.css('[aria-label="Priority: Highest"]')).getText(), "!");
    assert.equal(await shown.findElement(By.css("[data-card-label]")).getText(), "Write first card");

    // The Tasks view ticks a card of the board.
    await (await find(driver, By.css('nav [title="Tasks"]'), "the Tasks view")).click();
    await (await find(driver, By.css(`[data-tasks-view] input[type="checkbox"][aria-label="Something you're working on"]`), "the task")).click();
    const ticked = prioritised.replace("- [ ] Something", "- [x] Something");
    await waitForFile(driver, boardPath, ticked, "the tick on disk");

    // Back to the board: it shows the tick, and its next change keeps it.
    await (await find(driver, By.css('nav [title="Editor"]'), "the editor view")).click();
    await waitFor(driver, async () => (await (await card(driver, "Something you're working on")).findElement(By.css('input[type="checkbox"]')).isSelected()), { message: "the tick on the board" });
    await (await column(driver, "Done")).findElement(By.css('[title="Column actions"]')).click();
    await (await find(driver, By.css('[aria-label="Set color to Mint"]'), "Mint")).click();
    await waitForFile(driver, boardPath, ticked.replace("basic\n", 'basic\ntidewright_colors:\n  "Done": "#bbf7d0"\n'), "the colour beside the tick");
    await noAlerts(driver);
  } finally {
    await app.stop();
  }
});
