// Starting a window under WebKitWebDriver for the benchmarks, as the end-to-end harness does.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { Builder } from "selenium-webdriver";
import { executable, freePort, homeEnv, makeHome, processTree, repoRoot, waitForDriver, waitForExit } from "../tests/e2e/harness.mjs";

export const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};

/** Starts `binary` under WebKitWebDriver, as the end-to-end harness does, with a given browser name. */
export async function startWindow({ binary, browserName, home = makeHome(), env = {}, scriptTimeoutMs = null }) {
  const port = await freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...homeEnv(home), ...env },
    stdio: "ignore",
  });
  let driver;
  const stop = async () => {
    const pids = processTree(driverProc.pid).slice(1);
    try {
      if (driver) await driver.quit();
    } catch {}
    driverProc.kill("SIGTERM");
    await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
    await waitForExit(pids);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    await waitForDriver(port, driverProc);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, "webkitgtk:browserOptions": { binary, args: [] } })
      .build();
    if (scriptTimeoutMs !== null) await driver.manage().setTimeouts({ script: scriptTimeoutMs });
    const name = binary.split("/").pop().slice(0, 15);
    const pid = processTree(driverProc.pid).find((p) => comm(p) === name);
    return { driver, home, pid, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}


export function buildBareWindow() {
  const out = join(dirname(executable), "bench_bare_window");
  const src = join(repoRoot, "bench/ratios/bare_window.c");
  if (!existsSync(out) || statSync(out).mtimeMs < statSync(src).mtimeMs) {
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("cc", ["-O2", "-o", out, src, ...flags], { stdio: "inherit" });
  }
  return out;
}
