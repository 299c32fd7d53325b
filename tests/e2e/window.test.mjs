import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, waitFor, settle } from "./harness.mjs";

test("the window shows the embedded page at the configured size and keeps its minimum", async () => {
  const app = await startApp();
  try {
    const { driver } = app;
    assert.equal(await driver.getTitle(), "Tidewright");
    const url = await driver.getCurrentUrl();
    assert.match(url, /^tidewright-app:\/\/localhost\/index\.html$/);
    const root = await driver.executeScript("return document.getElementById('root').innerText");
    assert.match(root, /Tidewright/);

    // The style sheet is served and applied: the body background is the light theme's.
    const bg = await driver.executeScript("return getComputedStyle(document.body).backgroundColor");
    assert.equal(bg, "rgb(245, 241, 232)");

    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 800);

    await driver.manage().window().setRect({ width: 600, height: 300 });
    await settle(driver);
    const shrunk = await waitFor(driver, async () => {
      const r = await driver.manage().window().getRect();
      return r.width !== 1280 ? r : null;
    }, { message: "resize" });
    assert.equal(shrunk.width, 800);
    assert.equal(shrunk.height, 500);

    await driver.manage().window().setRect({ width: 1000, height: 700 });
    const grown = await waitFor(driver, async () => {
      const r = await driver.manage().window().getRect();
      return r.width === 1000 ? r : null;
    }, { message: "resize" });
    assert.equal(grown.height, 700);
  } finally {
    await app.stop();
  }
});

test("a normal start shows no dialog and writes no install marker outside an Applications folder", async () => {
  const app = await startApp({ keepHome: true });
  try {
    assert.equal(existsSync(join(app.home, "Library/Application Support/com.tidewright.app/.install-ack")), false);
  } finally {
    await app.stop();
  }
});
