// Reader benchmark in the web view's engine (JavaScriptCore, run without a window):
//   node bench/reader/run.mjs [size] [case-name-filter]
// Each pathological input of about `size` code units (default 100 000) is read as a note is
// read on open (editor HTML and the round-trip check) and timed against ordinary prose of the
// same length; then a 1 MB note against a 100 KB one.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const size = Number(process.argv[2] ?? 100_000);
const filter = process.argv[3] ?? "";
const LIMIT_S = Number(process.env.TW_BENCH_LIMIT_S ?? 60);
const work = join(tmpdir(), "tidewright-bench-reader");
mkdirSync(work, { recursive: true });

// The engine without a window: a small runner on the system's JavaScriptCore library.
const runner = join(work, "jsc-run");
const source = join(here, "jsc-run.c");
if (!existsSync(runner) || statSync(runner).mtimeMs < statSync(source).mtimeMs) {
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "javascriptcoregtk-4.1"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("gcc", ["-O2", "-o", runner, source, ...flags], { stdio: "inherit" });
}

const bundle = join(work, "reader.js");
await build({ entryPoints: [join(here, "entry.ts")], bundle: true, format: "iife", target: "es2022", outfile: bundle, logLevel: "warning" });

/** Runs `body` (a script using TW and `time(fn)`) in a fresh engine; its printed lines. */
function runInEngine(body) {
  const script = join(work, `script-${process.pid}.js`);
  writeFileSync(
    script,
    `// The reader remembers its last readings; three copies that differ in a final line feed
     // make every run read afresh.
     function time(fn, min) {
       let best = Infinity, runs = 0, total = 0;
       while (runs < 3 || (total < (min ?? 0.3) && runs < 50)) {
         const t0 = preciseTime(); fn("\\n".repeat(runs % 3)); const t = preciseTime() - t0;
         best = Math.min(best, t); total += t; runs++;
         if (t > 5) break;
       }
       return best * 1000;
     }
     ${body}`,
  );
  const r = spawnSync(runner, [bundle, script], { encoding: "utf8", timeout: LIMIT_S * 1000 });
  if (r.error?.code === "ETIMEDOUT" || r.signal) return null;
  if (r.status !== 0) throw new Error(r.stderr);
  return r.stdout.trim();
}

const ms = (v) => (v == null ? `> ${LIMIT_S * 1000} ms` : v >= 100 ? `${v.toFixed(0)} ms` : `${v.toFixed(2)} ms`);
const rows = [];
const proseMs = Number(runInEngine(`const t = TW.prose(${size}); print(time((e) => TW.read(t + e)));`));
console.log(`prose, ${size} code units: ${ms(proseMs)}\n`);
const names = JSON.parse(runInEngine(`print(JSON.stringify(TW.cases.map((c) => c.name)));`));
for (const name of names.filter((n) => n.includes(filter))) {
  const out = runInEngine(
    `const c = TW.cases.find((c) => c.name === ${JSON.stringify(name)}); const t = c.make(${size});
     print(t.length, time((e) => TW.read(t + e)));`,
  );
  const [length, t] = out ? out.split(" ").map(Number) : [size, null];
  const ratio = t == null ? null : t / (proseMs * (length / size));
  rows.push({ name, length, t, ratio });
  console.log(`${name.padEnd(42)} ${String(length).padStart(8)}  ${ms(t).padStart(10)}  ${ratio == null ? "-" : `${ratio.toFixed(1)}×`}`);
}

if (!filter) {
  console.log("");
  const sizes = [100_000, 1_000_000];
  for (const [label, make] of [["prose", "TW.prose"], ["editor benchmark note", "TW.bigNote"]]) {
    const out = runInEngine(`for (const n of ${JSON.stringify(sizes)}) { const t = ${make}(n); print(time((e) => TW.read(t + e), 1)); }`);
    const [small, large] = out ? out.split("\n").map(Number) : [null, null];
    console.log(`${label}: 100 KB ${ms(small)}, 1 MB ${ms(large)}, ratio ${small && large ? (large / small).toFixed(1) : "-"}×`);
  }
}
