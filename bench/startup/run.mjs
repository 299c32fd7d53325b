// Start-up benchmark: time from process start to the page's first paint, and the peak
// memory of the app's process tree (UI, web and network processes), over repeated runs.
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/startup/run.mjs [runs]
import { readFileSync } from "node:fs";
import { processTree, startApp, waitFor } from "../../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 10);
const ticksPerSecond = 100; // USER_HZ on Linux
const bootTime = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  const rest = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { startTicks: Number(rest[19]) };
}

function comm(pid) {
  return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
}

function peakKb(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : 0;
}

const firstPaint = [];
const memory = [];
const toNavigation = [];
for (let i = 0; i < runs; i++) {
  const app = await startApp();
  try {
    const pid = processTree(app.driverPid).find((p) => comm(p) === "tidewright");
    const paint = await waitFor(app.driver, () => app.driver.executeScript(`
      const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint')
             || performance.getEntriesByName('tw:first-frame')[0];
      return p ? performance.timeOrigin + p.startTime : null;`), { message: "first frame" });
    const startMs = (bootTime + stat(pid).startTicks / ticksPerSecond) * 1000;
    if (paint) firstPaint.push(paint - startMs);
    const origin = await app.driver.executeScript("return performance.timeOrigin");
    toNavigation.push(origin - startMs);
    // WebKit's helper processes are started by the UI process.
    const pids = processTree(pid);
    memory.push(pids.reduce((sum, p) => sum + peakKb(p), 0) / 1024);
  } finally {
    await app.stop();
  }
}

const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = (o, unit) => `min ${o.min.toFixed(0)} ${unit}, median ${o.median.toFixed(0)} ${unit}, max ${o.max.toFixed(0)} ${unit}`;
console.log(`runs: ${runs}`);
if (firstPaint.length) console.log(`process start -> first paint: ${fmt(summary(firstPaint), "ms")}`);
else console.log("process start -> first paint: the web view reported no paint entry");
console.log(`process start -> page navigation start: ${fmt(summary(toNavigation), "ms")}`);
console.log(`peak memory (UI + web + network processes): ${fmt(summary(memory), "MiB")}`);
