import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { makeHome, processTree, startApp, waitFor, settle } from "./harness.mjs";

/** The title the window manager shows for the app's window, read from X (as a task bar would). */
function windowManagerTitle(appPid) {
  const xprop = (...args) => execFileSync("xprop", args, { encoding: "utf8" });
  const ids = (xprop("-root", "_NET_CLIENT_LIST").match(/0x[0-9a-f]+/gi) ?? []);
  for (const id of ids) {
    const props = xprop("-id", id, "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME");
    if (!new RegExp(`_NET_WM_PID\\(CARDINAL\\) = ${appPid}$`, "m").test(props)) continue;
    const name = props.match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m) ?? props.match(/^WM_NAME\(\w+\) = "(.*)"$/m);
    return name ? name[1] : "";
  }
  return null;
}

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

test("the window manager shows the window as Tidewright", async () => {
  const app = await startApp();
  try {
    const [appPid] = processTree(app.driverPid).slice(1);
    const title = await waitFor(app.driver, () => windowManagerTitle(appPid), { message: "the app's window on the X server" });
    assert.equal(title, "Tidewright");
  } finally {
    await app.stop();
  }
});

test("the state file lands in the desktop's configuration folder, never under ~/Library", async () => {
  for (const [config, expected] of [
    ["", null], // unset: ~/.config
    ["ABSOLUTE", "custom/com.tidewright.app"],
  ]) {
    const home = makeHome();
    const vault = join(home, "Vault");
    mkdirSync(vault);
    writeFileSync(join(vault, "a.md"), "# A\n");
    const xdgConfig = config === "ABSOLUTE" ? join(home, "custom") : config;
    const folder = join(home, expected ?? ".config/com.tidewright.app");
    const app = await startApp({ home, env: { XDG_CONFIG_HOME: xdgConfig, TW_TEST_PICK_FOLDER: vault } });
    try {
      const { driver } = app;
      const choose = await waitFor(driver, async () => {
        for (const b of await driver.findElements(By.xpath('//button[normalize-space(.)="Choose Vudid folder"]')))
          if (await b.isDisplayed()) return b;
        return null;
      }, { message: "the welcome screen" });
      await choose.click();
      const state = join(folder, "tidewright-state.json");
      await waitFor(driver, () => existsSync(state) && JSON.parse(readFileSync(state, "utf8")).session?.vault === vault, {
        message: `the state file in ${folder}`,
      });
      assert.equal(existsSync(join(home, "Library")), false);
      if (expected) assert.equal(existsSync(join(home, ".config/com.tidewright.app")), false);
    } finally {
      await app.stop();
    }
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
