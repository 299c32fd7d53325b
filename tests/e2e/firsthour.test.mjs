// What a new user meets in the first hour, in the real window: keys, focus, menus, messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { homeWithVault, startApp, waitFor } from "./harness.mjs";


const sidebarWidth = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=\"sidebar\"]').getBoundingClientRect().width");

async function treeRow(driver, label) {
  return waitFor(driver, async () => {
    for (const el of await driver.findElements(By.xpath(`//aside//button[normalize-space(.)="${label}"]`))) if (await el.isDisplayed()) return el;
    return null;
  }, { message: `tree row ${label}` });
}

test("Ctrl+B in the editor makes bold and leaves the sidebar; elsewhere it toggles the sidebar", async () => {
  const { home, vault } = homeWithVault({ "a.md": "Start\n" }, { activeNote: "a.md" });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const pm = await waitFor(driver, async () => (await driver.findElements(By.css(".ProseMirror")))[0], { message: "the editor" });
    await waitFor(driver, async () => (await pm.getText()) === "Start");
    const before = await sidebarWidth(driver);
    await pm.click();
    await driver.executeScript("const pm = document.querySelector('.ProseMirror'); const r = document.createRange(); r.selectNodeContents(pm); r.collapse(false); const s = getSelection(); s.removeAllRanges(); s.addRange(r);");
    await driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).sendKeys(" bold").perform();
    await waitFor(driver, () => readFileSync(join(vault, "a.md"), "utf8") === "Start** bold**\n" || readFileSync(join(vault, "a.md"), "utf8").includes("**"), {
      message: "the bold text saved",
    });
    assert.match(readFileSync(join(vault, "a.md"), "utf8"), /\*\*.*bold\*\*/);
    assert.equal(await sidebarWidth(driver), before, "the sidebar stays");

    // Outside the text, the same keys hide the sidebar.
    await (await treeRow(driver, "a")).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("b").keyUp(Key.CONTROL).perform();
    await waitFor(driver, async () => (await sidebarWidth(driver)) === 0, { message: "the sidebar hidden" });
  } finally {
    await app.stop();
  }
});

test("a new note takes the caret, so what is typed next lands in its file", async () => {
  const { home, vault } = homeWithVault({ "a.md": "A\n" });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await (await waitFor(driver, async () => (await driver.findElements(By.css('button[title="New note"]')))[0])).click();
    const input = await waitFor(driver, async () => (await driver.findElements(By.css(".fixed input")))[0], { message: "the prompt" });
    await input.sendKeys("fresh", Key.ENTER);
    await waitFor(driver, () => driver.executeScript("return document.activeElement && !!document.activeElement.closest('.ProseMirror')"), {
      message: "the caret in the new note",
    });
    await driver.actions().sendKeys("typed at once").perform();
    await waitFor(driver, () => existsSync(join(vault, "fresh.md")) && readFileSync(join(vault, "fresh.md"), "utf8") === "typed at once\n", {
      message: "the typed text in fresh.md",
    });
  } finally {
    await app.stop();
  }
});

test("a context menu at the window's bottom edge opens fully inside it", async () => {
  const { home } = homeWithVault(Object.fromEntries(Array.from({ length: 3 }, (_, i) => [`n${i}.md`, "x\n"])));
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await treeRow(driver, "n0");
    const size = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
    const area = await driver.findElement(By.css("aside .overflow-y-auto"));
    const rect = await driver.executeScript("return arguments[0].getBoundingClientRect().toJSON()", area);
    // A few pixels from the bottom-right corner of the visible tree area, which is the window's
    // bottom edge.
    const x = Math.floor(rect.right - 20 - (rect.left + rect.width / 2));
    const y = Math.floor(Math.min(rect.bottom, size[1]) - 6 - (rect.top + rect.height / 2));
    await driver.actions({ async: true }).move({ origin: area, x, y }).contextClick().perform();
    const menu = await waitFor(driver, async () => (await driver.findElements(By.css('[role="menu"]')))[0], { message: "the menu" });
    await waitFor(driver, () => driver.executeScript("return arguments[0].style.visibility !== 'hidden'", menu));
    const box = await driver.executeScript("return arguments[0].getBoundingClientRect().toJSON()", menu);
    assert.ok(box.top >= 0 && box.left >= 0, JSON.stringify(box));
    assert.ok(box.bottom <= size[1] && box.right <= size[0], `${JSON.stringify(box)} inside ${size}`);
    const labels = await driver.executeScript("return [...arguments[0].querySelectorAll('button')].map((b) => b.textContent)", menu);
    assert.ok(labels.includes("New folder"));
  } finally {
    await app.stop();
  }
});

test("a note that cannot be read says so in the shell's own words", async () => {
  const { home, vault } = homeWithVault({ "a.md": "A\n", "gone.md": "G\n" });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const row = await treeRow(driver, "gone");
    await driver.executeScript("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));");
    rmSync(join(vault, "gone.md"));
    await row.click();
    const alert = await waitFor(driver, () => driver.executeScript("return window.__alerts.shift() || null"), { message: "an alert" });
    assert.match(alert, /^Could not open ".*gone\.md":\n\n/);
    assert.doesNotMatch(alert, /Error: /);
  } finally {
    await app.stop();
  }
});

test("a failed save of the API key shows in the dialog and keeps the typed key", async () => {
  const { home } = homeWithVault({ "a.md": "A\n" });
  // No session bus: the credential store cannot be reached.
  const app = await startApp({ home, env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent" } });
  try {
    const { driver } = app;
    await (await waitFor(driver, async () => (await driver.findElements(By.css('button[title="Settings"]')))[0])).click();
    await (await waitFor(driver, async () => (await driver.findElements(By.xpath('//button[@role="tab" and normalize-space()="API Key"]')))[0])).click();
    const field = await waitFor(driver, async () => (await driver.findElements(By.css('input[type="password"]')))[0], { message: "the key field" });
    await field.sendKeys("sk-ant-typed-key");
    await driver.findElement(By.xpath('//button[normalize-space()="Save"]')).click();
    const text = await waitFor(driver, async () => {
      const els = await driver.findElements(By.css('[data-testid="api-key-error"]'));
      return els[0] ? els[0].getText() : null;
    }, { timeoutMs: 40000, message: "the error in the dialog" });
    assert.match(text, /^Could not save the API key: /);
    assert.equal(await field.getAttribute("value"), "sk-ant-typed-key");
  } finally {
    await app.stop();
  }
});
