// The Constellation and the Timeline in the real window, over a real vault.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { homeWithVault, startApp, waitFor } from "./harness.mjs";


async function showView(driver, title) {
  const button = await waitFor(driver, async () => {
    const els = await driver.findElements(By.css(`nav button[title="${title}"], button[title="${title}"]`));
    return els[0] ?? null;
  }, { message: `rail button ${title}` });
  await button.click();
}

const text = (driver, css) =>
  driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null`, css);

test("the Constellation counts the notes and a click on a dot opens its note", async () => {
  const { home, vault } = homeWithVault({
    "Alpha.md": "# Alpha\n\nSee [[Beta]].\n",
    "Beta.md": "# Beta\n\nThe second note.\n",
    "notes/Gamma.md": "---\ntags: [x]\n---\n# Gamma\n",
  });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await showView(driver, "Constellation");
    await waitFor(driver, async () => ((await text(driver, "[data-testid=constellation]")) ?? "").includes("3 notes · drag a dot · scroll to zoom"), {
      message: "the footer",
    });
    // The dots drift, further between two WebDriver steps the more frames the window draws; the
    // one under the pointer holds still. So the pointer goes to the dot until its tooltip shows,
    // as a user's would, and then clicks.
    const beta = By.css(`circle[data-note="${join(vault, "Beta.md")}"]`);
    await waitFor(driver, async () => {
      await driver.actions({ async: true }).move({ origin: await driver.findElement(beta) }).perform();
      await new Promise((r) => setTimeout(r, 100));
      return ((await text(driver, "[data-testid=constellation-tooltip]")) ?? "") === "Beta";
    }, { message: "Beta's tooltip" });
    await driver.actions({ async: true }).press().release().perform();
    await waitFor(driver, async () => ((await text(driver, ".ProseMirror")) ?? "").includes("The second note."), {
      message: "Beta in the editor",
    });
  } finally {
    await app.stop();
  }
});

test("the Timeline groups sources by month, newest first, and shows its empty state", async () => {
  const { home, vault } = homeWithVault({
    "raw/one.md": "---\ntype: source\ncreated: 2026-04-10\nsource_title: One\nauthor: Ann\ntags: [a, b, c, d, e, f, g]\n---\nFirst words.\n",
    "raw/two.md": "---\ntype: source\ncreated: 2026-04-20\n---\n# Two\n",
    "raw/three.md": "---\ntype: source\ncreated: 2026-02-15T12:00:00Z\n---\n# Three\n",
    "plain.md": "# Not a source\n",
  });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await showView(driver, "Timeline");
    const months = await waitFor(driver, async () => {
      const got = await driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=timeline-month]')].map((s) =>
           [s.querySelector('h2').textContent, [...s.querySelectorAll('[data-testid=timeline-card]')].map((c) => c.querySelector('[data-testid=timeline-title]').textContent)])`,
      );
      return got.length ? got : null;
    }, { message: "the month groups" });
    assert.equal(months.length, 2);
    assert.deepEqual(months.map((m) => m[1]), [["Two", "One"], ["Three"]]);
    const chips = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=timeline-card]')][1].querySelectorAll('[data-testid=tag-chip]').length",
    );
    assert.equal(chips, 6);
    await (await driver.findElements(By.css("[data-testid=timeline-card]")))[0].click();
    await waitFor(driver, async () => ((await text(driver, ".ProseMirror")) ?? "").includes("Two"), { message: "the note opens" });
  } finally {
    await app.stop();
  }

  const empty = homeWithVault({ "plain.md": "# Just a note\n" });
  const app2 = await startApp({ home: empty.home });
  try {
    await showView(app2.driver, "Timeline");
    await waitFor(app2.driver, async () => ((await text(app2.driver, "main")) ?? "").includes("Your river is empty."), {
      message: "the empty state",
    });
  } finally {
    await app2.stop();
  }
});
