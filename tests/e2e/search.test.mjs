// The search palette in the real window: ranking over a real vault, a long result list put on
// the page as it is scrolled, keys, and opening the chosen note.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { find, homeWithVault, removeHome, startApp, waitFor } from "./harness.mjs";

const pad = (i) => String(i).padStart(2, "0");
const NOTES = {
  "Lantern.md": "# Lantern\n\nThe exact title.\n",
  "lanterns/plan.md": "---\ntitle: Plan\ntags: [lantern]\n---\nTagged only.\n",
  // The word only past the catalogue's 2,500 characters: not found by its body.
  "far.md": `# Far\n\n${"x ".repeat(1300)}lantern\n`,
  "upper.md": "# Apex\n\nA LANTERN in capitals, then more words after it.\n",
};
// Bodies long enough that the shell sends them deflated, found all the same.
const tide = "The tide went out over the flats. ".repeat(4);
for (let i = 0; i < 40; i++) NOTES[`body/b${pad(i)}.md`] = `# Body ${pad(i)}\n\nA line with a lantern in it. ${tide}\n`;

/** Titles of the rows on the page, the selected one marked with a star. */
const rows = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] [role="option"]')].map((b) =>
    b.querySelector('span').textContent + (b.getAttribute('aria-selected') === 'true' ? '*' : ''))`);

test("the palette ranks a real vault, shows a long list as it scrolls and opens the chosen note", async () => {
  const { home } = homeWithVault(NOTES);
  const app = await startApp({ home, keepHome: true });
  const { driver } = app;
  try {
    await (await find(driver, By.css('button[title^="Search"]'), "the search button")).click();
    const input = await find(driver, By.css('[role="dialog"] input'), "the palette's input");
    await waitFor(driver, async () => (await driver.findElement(By.css('[role="dialog"]')).getText()).includes("Type to search"), {
      timeoutMs: 20000,
      message: "the vault read",
    });
    await input.sendKeys("lantern");
    const first = await waitFor(driver, async () => {
      const r = await rows(driver);
      return r.length > 0 && r;
    }, { message: "results" });
    // Exact title, tag, then body matches in title order (capitals too); the far note never.
    assert.deepEqual(first.slice(0, 4), ["Lantern*", "Plan", "Apex", "Body 00"]);
    assert.ok(first.length < 30, `only what can be seen is on the page (${first.length} rows)`);

    // Scrolling to the end of the list puts the rest on the page, up to the 30th result.
    const all = await waitFor(driver, async () => {
      await driver.executeScript(`const l = document.querySelector('[role="listbox"]'); l.scrollTop = l.scrollHeight;`);
      const r = await rows(driver);
      return r.length === 30 && r;
    }, { message: "30 rows after scrolling" });
    const bodies = Array.from({ length: 27 }, (_, i) => `Body ${pad(i)}`);
    // The 31st result and beyond are never shown; the far note is no result at all.
    assert.deepEqual(all, ["Lantern*", "Plan", "Apex", ...bodies]);

    // Up from the first row selects the last; Enter opens it.
    await input.sendKeys(Key.ARROW_UP);
    await waitFor(driver, async () => (await rows(driver)).at(-1) === "Body 26*", { message: "the last row selected" });
    const visible = await driver.executeScript(`
      const l = document.querySelector('[role="listbox"]').getBoundingClientRect();
      const r = document.querySelector('[role="option"][aria-selected="true"]').getBoundingClientRect();
      return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;`);
    assert.ok(visible, "the selected row is scrolled into view");
    await input.sendKeys(Key.ENTER);
    await waitFor(driver, () => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"), { message: "palette closed" });
    await waitFor(driver, () => driver.executeScript("const pm = document.querySelector('.ProseMirror'); return !!pm && pm.textContent.includes('Body 26')"), {
      timeoutMs: 20000,
      message: "the chosen note in the editor",
    });
  } finally {
    await app.stop();
    await removeHome(home);
  }
});
