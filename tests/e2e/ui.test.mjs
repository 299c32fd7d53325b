// The settings dialog in the real window: the API key goes to the system credential store
// (a private gnome-keyring on a private session bus), never to the store file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { homeEnv, makeHome, startApp, waitFor } from "./harness.mjs";

const KEY_ATTRS = ["xdg:schema", "com.tidewright.app.ApiKey", "account", "anthropic"];
const haveKeyring = ["dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"].every((tool) => {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
});

/** A session bus of our own with an unlocked gnome-keyring on it. */
async function startKeyring(home) {
  const env = { ...process.env, ...homeEnv(home), XDG_RUNTIME_DIR: join(home, "run") };
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let keyring;
  const stop = async () => {
    for (const p of [keyring, bus]) {
      if (!p || p.exitCode !== null || p.signalCode !== null) continue;
      p.kill("SIGTERM");
      await new Promise((r) => p.once("exit", r));
    }
  };
  try {
    env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
      let out = "";
      bus.stdout.on("data", (d) => {
        out += d;
        if (out.includes("\n")) resolve(out.split("\n")[0]);
      });
      bus.once("exit", () => reject(new Error("dbus-daemon exited")));
    });
    keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("e2e-password");
    // Wait for our daemon to own the name; asking the service earlier would start another one.
    const deadline = Date.now() + 10000;
    for (;;) {
      const reply = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env },
      ).toString();
      if (reply.includes("boolean true")) break;
      if (Date.now() > deadline) throw new Error("gnome-keyring did not start");
      await new Promise((r) => setTimeout(r, 50));
    }
    return { env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR }, lookup: () => lookup(env), stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

/** The stored key, or null when there is no entry. */
function lookup(env) {
  try {
    return execFileSync("secret-tool", ["lookup", ...KEY_ATTRS], { env, stdio: ["ignore", "pipe", "ignore"] }).toString();
  } catch (err) {
    if (err.status === 1) return null;
    throw err;
  }
}

/** A home whose store file reopens a small vault, so the app starts in the main layout. */
function homeWithVault() {
  const home = makeHome();
  const vault = join(home, "Vault");
  mkdirSync(vault);
  writeFileSync(join(vault, "Welcome.md"), "# Welcome\n");
  const stateDir = join(home, ".config/com.tidewright.app");
  mkdirSync(stateDir, { recursive: true });
  writeFileSync(
    join(stateDir, "tidewright-state.json"),
    JSON.stringify({ session: { vault, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false } }, null, 2),
  );
  return { home, stateFile: join(stateDir, "tidewright-state.json") };
}

async function openSettingsTab(driver, tabLabel) {
  const settings = await waitFor(driver, () => driver.findElements(By.css('button[title="Settings"]')).then((b) => b[0]), {
    message: "the navigation rail",
  });
  await settings.click();
  const tab = await waitFor(driver, () =>
    driver.findElements(By.xpath(`//button[@role="tab" and normalize-space()="${tabLabel}"]`)).then((b) => b[0]),
  );
  await tab.click();
}

const dialogText = (driver) =>
  driver.executeScript("const d = document.querySelector('[role=dialog]'); return d ? d.innerText : ''");

test("the API key is stored trimmed in the credential store, shown masked, and removed", { skip: !haveKeyring && "no gnome-keyring" }, async () => {
  const { home, stateFile } = homeWithVault();
  const keyring = await startKeyring(home);
  let app;
  try {
    app = await startApp({ home, env: keyring.env, keepHome: true });
    const { driver } = app;
    await openSettingsTab(driver, "API Key");
    const field = await waitFor(driver, () => driver.findElements(By.css('input[type="password"]')).then((f) => f[0]), {
      message: "the key field",
    });
    const key = "sk-ant-api03-e2e-secret-value-WXYZ";
    await field.sendKeys(`  ${key}  `);
    await driver.findElement(By.xpath('//button[normalize-space()="Save"]')).click();

    const masked = "sk-ant-" + "•".repeat(16) + "WXYZ";
    await waitFor(driver, async () => (await dialogText(driver)).includes(masked), { message: "the masked key" });
    assert.equal(keyring.lookup(), key);
    assert.ok(existsSync(stateFile));
    assert.ok(!readFileSync(stateFile, "utf8").includes("sk-ant"), "the store file never holds the key");
    assert.ok(!(await dialogText(driver)).includes("e2e-secret"), "the key is never shown again");

    // Shown anew, the tab reads the key back from the credential store.
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await waitFor(driver, async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, { message: "the dialog to close" });
    await openSettingsTab(driver, "API Key");
    await waitFor(driver, async () => (await dialogText(driver)).includes(masked), { message: "the masked key again" });

    await driver.findElement(By.xpath('//button[normalize-space()="Remove"]')).click();
    await waitFor(driver, () => driver.findElements(By.css('input[type="password"]')).then((f) => f.length === 1), {
      message: "the empty field",
    });
    assert.equal(keyring.lookup(), null);

    // A short key keeps only its first character.
    await driver.findElement(By.css('input[type="password"]')).sendKeys("abc123");
    await driver.findElement(By.xpath('//button[normalize-space()="Save"]')).click();
    await waitFor(driver, async () => (await dialogText(driver)).includes("a•••••"), { message: "the short mask" });
    assert.equal(keyring.lookup(), "abc123");
  } finally {
    await app?.stop();
    await keyring.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
});

test("picking Dark applies at once and is kept in the store file", { skip: !haveKeyring && "no gnome-keyring" }, async () => {
  const { home, stateFile } = homeWithVault();
  const keyring = await startKeyring(home);
  let app;
  try {
    app = await startApp({ home, env: keyring.env, keepHome: true });
    const { driver } = app;
    await openSettingsTab(driver, "Appearance");
    const dark = await waitFor(driver, () =>
      driver.findElements(By.xpath('//button[@role="radio" and .//span[normalize-space()="Dark"]]')).then((b) => b[0]),
    );
    await waitFor(driver, () =>
      driver.executeScript("return document.querySelectorAll('[role=radio][aria-checked=true]').length === 1"),
    );
    await dark.click();
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    await waitFor(driver, () => JSON.parse(readFileSync(stateFile, "utf8")).settings?.themePreference === "dark", {
      message: "the stored theme",
    });
  } finally {
    await app?.stop();
    await keyring.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
});

/** Starts openbox on the test display unless a window manager already runs there. */
async function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  await new Promise((r) => setTimeout(r, 500));
  // Exited at once: another window manager owns the display, and maximising works through it.
  if (wm.exitCode !== null) return async () => {};
  return async () => {
    if (wm.exitCode !== null || wm.signalCode !== null) return;
    wm.kill("SIGTERM");
    await new Promise((r) => wm.once("exit", r));
  };
}

const haveOpenbox = (() => {
  try {
    execFileSync("sh", ["-c", "command -v openbox"], { stdio: "ignore" });
    return !!process.env.DISPLAY;
  } catch {
    return false;
  }
})();

test("a double-click on the title bar maximises the window once, a second one restores it", { skip: !haveOpenbox && "no openbox or display" }, async () => {
  const stopWm = await startWindowManager();
  let app;
  try {
    app = await startApp();
    const { driver } = app;
    const isMaximized = () =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.tidewright.postMessage({ cmd: "plugin:window|is_maximized", args: { label: "main" } })
           .then(done, () => done(null));`,
      );
    const bar = await waitFor(driver, () =>
      driver.findElements(By.xpath('//div[.//span[@class="gradient-text" and text()="wright"]][contains(@class,"h-9")]')).then((b) => b[0]),
      { message: "the title bar" },
    );
    assert.equal(await isMaximized(), false);
    // Counts the presses the bar sees, to show each double-click is one toggle, not two.
    await driver.executeScript(
      "window.__presses = []; document.addEventListener('mousedown', (e) => window.__presses.push(e.detail), true);",
    );

    await driver.actions().move({ origin: bar, x: 200, y: 0 }).doubleClick().perform();
    await waitFor(driver, async () => (await isMaximized()) === true, { message: "maximised" });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await isMaximized(), true, "stays maximised: the gesture toggled once");

    const barAgain = await driver.findElement(By.xpath('//div[.//span[@class="gradient-text"]][contains(@class,"h-9")]'));
    await driver.actions().move({ origin: barAgain, x: 200, y: 0 }).doubleClick().perform();
    await waitFor(driver, async () => (await isMaximized()) === false, { message: "restored" });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await isMaximized(), false, "stays restored");
    assert.deepEqual(await driver.executeScript("return window.__presses"), [1, 2, 1, 2]);
  } finally {
    await app?.stop();
    await stopWm();
  }
});
