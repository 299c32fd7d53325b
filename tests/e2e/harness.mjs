// End-to-end harness: the real executable in a real window, driven through WebKitWebDriver,
// with a temporary HOME per app start.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const executable = process.env.TW_EXECUTABLE ?? join(repoRoot, "build", "tidewright");

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/** A temporary HOME with the XDG folders inside it. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "tw-e2e-"));
  for (const d of [".local/share", ".cache", ".config", "run"]) mkdirSync(join(home, d), { recursive: true });
  return home;
}

/** Where the app keeps its store file under a test HOME (the XDG configuration folder). */
export const stateFile = (home) => join(home, ".config/com.tidewright.app/tidewright-state.json");

/** Stores a session, so the app starts with it: `{ vault, activeNote }` and the sidebar's defaults. */
export function writeSession(home, session) {
  mkdirSync(dirname(stateFile(home)), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify({ session: { activeNote: null, sidebarWidth: 320, sidebarCollapsed: false, ...session } }));
}

/** Writes `files` (relative path → text) into HOME/Vault; returns the vault's path. */
export function writeVault(home, files) {
  const vault = join(home, "Vault");
  mkdirSync(vault, { recursive: true });
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
  return vault;
}

/** A vault of `files` under HOME, reopened at start. */
export function homeWithVault(files, { activeNote = null, home = makeHome() } = {}) {
  const vault = writeVault(home, files);
  writeSession(home, { vault, activeNote: activeNote && join(vault, activeNote) });
  return { home, vault };
}

// The web view's helper processes may still write their caches for a moment after a quit.
export async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      return rmSync(home, { recursive: true, force: true });
    } catch (err) {
      if (i === 20) throw err;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

export function homeEnv(home) {
  return {
    // Keeps the GL driver from writing a shader cache into HOME while it is being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
  };
}

/** The process and all its descendants (the app, then WebKit's web and network processes). */
export function processTree(pid) {
  let kids = [];
  try {
    kids = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {}
  return [pid, ...kids.flatMap(processTree)];
}

/** Waits, up to `timeoutMs`, for the processes `pids` to be gone. */
export async function waitForExit(pids, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (pids.some((p) => existsSync(`/proc/${p}`)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
}

/** Waits for the WebKitWebDriver `child` listening on `port` to answer. */
export async function waitForDriver(port, child, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not answer");
}

/**
 * Starts the app under WebKitWebDriver. `env` is added to the driver's environment, which
 * the app inherits. Returns { driver, home, stop() }.
 */
export async function startApp({ home = makeHome(), env = {}, keepHome = false, waitForRoot = true } = {}) {
  const port = await freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...homeEnv(home), ...env },
    stdio: ["ignore", "ignore", process.env.TW_E2E_VERBOSE ? "inherit" : "ignore"],
  });
  let driver;
  const stop = async () => {
    const appProcesses = processTree(driverProc.pid).slice(1);
    try {
      if (driver) await driver.quit();
    } catch {}
    driverProc.kill("SIGTERM");
    await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
    await waitForExit(appProcesses);
    // WebKit's helper processes may still be writing caches for a moment after the app ends.
    if (!keepHome) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    await waitForDriver(port, driverProc);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "Tidewright",
        "webkitgtk:browserOptions": { binary: executable, args: [] },
      })
      .build();
    if (waitForRoot) await waitFor(driver, () => driver.executeScript("return !!document.querySelector('#root > *')"));
    return { driver, home, stop, driverPid: driverProc.pid };
  } catch (err) {
    await stop();
    throw err;
  }
}

/** Polls `fn` until it returns a truthy value. */
export async function waitFor(driver, fn, { timeoutMs = 10000, intervalMs = 50, message = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${message}${last instanceof Error ? `: ${last.message}` : ""}`);
}

/** An XPath string literal for `s`. */
export const xpathText = (s) => (s.includes('"') ? `'${s}'` : `"${s}"`);

/** The first displayed element `by` finds, waited for. */
export async function find(driver, by, message) {
  return waitFor(driver, async () => {
    for (const el of await driver.findElements(by)) if (await el.isDisplayed()) return el;
    return null;
  }, { message });
}

/** Waits two animation frames, so a screenshot shows the latest DOM. */
export function settle(driver) {
  return driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
}

/** Calls a native command from the page and returns {ok, value} or {ok: false, error}. */
export function invokeFromPage(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.tidewright.postMessage({ cmd: arguments[0], args: arguments[1] })
       .then((value) => done({ ok: true, value: value instanceof Uint8Array ? Array.from(value) : value }),
             (err) => done({ ok: false, error: String(err && err.message !== undefined ? err.message : err) }));`,
    cmd,
    args,
  );
}
