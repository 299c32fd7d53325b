// The Constellation's simulation alone, in the real engine: the page starts the layout worker of
// the build under test, hands it a generated catalogue and times frames (two steps each) sent
// one after another, with nothing drawn.
//   xvfb-run -a -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec node bench/graph/simulation.mjs [notes...]'
// TW_EXECUTABLE picks the executable (default build/tidewright); its web-dist names the worker.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { executable, homeWithVault, startApp, waitFor } from "../../tests/e2e/harness.mjs";

const counts = process.argv.slice(2).map(Number);
if (counts.length === 0) counts.push(500, 2000);
const workerFile = readdirSync(join(dirname(executable), "web-dist/workers")).find((f) => f.startsWith("layout.worker-"));

const app = await startApp({ home: homeWithVault({ "a.md": "# A\n" }).home });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 300_000 });
  await waitFor(driver, async () => (await driver.findElements(By.css('button[title="Constellation"]')))[0], { timeoutMs: 60_000 });
  for (const n of counts) {
    const r = await driver.executeAsyncScript(
      `
      const [url, n, done] = arguments;
      const catalog = Array.from({ length: n }, (_, i) => ({
        path: "/v/note-" + i + ".md", slug: "note-" + i, title: "Note " + i,
        tags: ["t" + (i % 40), "t" + ((i * 3) % 40)],
        body: [1, 2, 3].map((k) => "[[note-" + ((i * 7 + k * 13) % n) + "]]").join(" "),
      }));
      const w = new Worker(url, { type: "module" });
      const ask = (msg) => new Promise((res, rej) => { w.onmessage = (e) => e.data.kind === "positions" ? res() : rej(e.data.message); w.postMessage(msg); });
      const frame = { kind: "frame", request: { settle: false, released: [], drag: null, pointer: null } };
      (async () => {
        let t = performance.now();
        await ask({ kind: "start", catalog });
        const start = performance.now() - t;
        for (let f = 0; f < 10; f++) await ask(frame);
        const times = [];
        for (let f = 0; f < 40; f++) { t = performance.now(); await ask(frame); times.push(performance.now() - t); }
        w.terminate();
        times.sort((a, b) => a - b);
        done({ start, median: times[20], best: times[0], cores: navigator.hardwareConcurrency });
      })().catch((e) => done({ error: String(e) }));`,
      `/workers/${workerFile}`,
      n,
    );
    if (r.error) throw new Error(r.error);
    console.log(
      `${n} notes: start (seed and settle steps) ${Math.round(r.start)} ms; a frame: median ${r.median.toFixed(1)} ms (${(1000 / r.median).toFixed(1)} ticks a second), best ${r.best.toFixed(1)} ms; ${r.cores} cores`,
    );
  }
} finally {
  await app.stop();
}
