// Start-up, phase by phase, for the app and a bare WebKitGTK window started alternately in one
// session (so both see the same machine load): process start to the page's first painted frame
// (`tw:first-frame`), split where the page's own timing allows.
//   xvfb-run -a -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec node bench/startup/run.mjs [--runs 10]'
// TW_EXECUTABLE selects the build; TW_BASELINE_EXECUTABLE adds a second build to the rotation.
// See README.md beside this file.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { Builder } from "selenium-webdriver";
import { executable, freePort, homeEnv, makeHome, processTree, repoRoot, waitFor } from "../../tests/e2e/harness.mjs";
import { buildBareWindow, comm, startWindow } from "../window.mjs";

const { values: opt } = parseArgs({
  options: { runs: { type: "string", default: "10" }, json: { type: "boolean", default: false } },
});
const RUNS = Number(opt.runs);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TICK_MS = 10; // USER_HZ = 100
const wallAtBoot = () => Date.now() - Number(process.hrtime.bigint()) / 1e6;
function processStartWall(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  return wallAtBoot() + Number(s.slice(s.lastIndexOf(")") + 2).split(" ")[19]) * TICK_MS;
}
// Times in ms from process start: the navigation's start (the native side and the web
// process's spawn), the document's arrival, the scripts run (DOMContentLoaded), the first
// contentful paint, the first painted frame.
async function phases(binary, browserName) {
  const w = await startWindow({ binary, browserName });
  try {
    const t = await waitFor(
      w.driver,
      () =>
        w.driver.executeScript(`
          const m = performance.getEntriesByName('tw:first-frame')[0];
          if (!m) return null;
          const nav = performance.getEntriesByType('navigation')[0];
          const o = performance.timeOrigin;
          return {
            origin: o,
            document: o + (nav ? nav.responseEnd : 0),
            scripts: o + (nav ? nav.domContentLoadedEventStart : 0),
            painted: o + (performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? m.startTime),
            frame: o + m.startTime,
          };`),
      { timeoutMs: 60000, message: "first frame" },
    );
    const start = processStartWall(w.pid);
    return Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v - start]));
  } finally {
    await w.stop();
  }
}

const builds = [["app", executable, "Tidewright"]];
if (process.env.TW_BASELINE_EXECUTABLE) builds.push(["baseline", process.env.TW_BASELINE_EXECUTABLE, "Tidewright"]);
builds.push(["bare", buildBareWindow(), "BareWindow"]);

const cols = ["origin", "document", "scripts", "painted", "frame"];
const results = Object.fromEntries(builds.map(([n]) => [n, []]));
for (let r = 0; r < RUNS; r++) {
  // The order turns each run, so neither side always follows the other's shutdown.
  for (let i = 0; i < builds.length; i++) {
    const [name, binary, browserName] = builds[(i + r) % builds.length];
    results[name].push(await phases(binary, browserName));
  }
  const row = (n) => cols.map((c) => results[n].at(-1)[c].toFixed(0)).join("/");
  process.stderr.write(`  run ${r + 1}: ${builds.map(([n]) => `${n} ${row(n)}`).join(", ")}\n`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`\n${RUNS} runs each, medians in ms from process start (min–max of the first frame)\n`);
console.log(["", "navigation start", "document in", "scripts run", "first paint", "first frame", "range"].map((s, i) => (i ? s.padStart(17) : s.padEnd(9))).join(""));
for (const [name] of builds) {
  const rs = results[name];
  const frames = rs.map((x) => x.frame);
  console.log(
    [name.padEnd(9), ...cols.map((c) => median(rs.map((x) => x[c])).toFixed(0).padStart(17)), `${Math.min(...frames).toFixed(0)}–${Math.max(...frames).toFixed(0)}`.padStart(17)].join(""),
  );
}
const bare = median(results.bare.map((x) => x.frame));
for (const [name] of builds.slice(0, -1)) console.log(`${name}: ${(median(results[name].map((x) => x.frame)) / bare).toFixed(2)}× the bare window`);
if (opt.json) console.log(JSON.stringify(results));
