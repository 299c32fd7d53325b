// Each speed and memory goal of the app, measured in the real window through the real
// executable, side by side with its reference in the same run, printed as ratios.
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/ratios/run.mjs [--runs 3] [--notes 10000]
//     [--note-size 1000000] [--keys 30] [--only startup,vault,editor]
// TW_EXECUTABLE selects the build (default ./build/tidewright). See README.md beside this file.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { Builder, Key } from "selenium-webdriver";
import { executable, freePort, homeEnv, makeHome, processTree, repoRoot, waitFor } from "../../tests/e2e/harness.mjs";
import { buildBareWindow, comm, startWindow } from "../window.mjs";
import { bigNote } from "../editor/bigNote.mjs";

const { values: opt } = parseArgs({
  options: {
    runs: { type: "string", default: "3" },
    notes: { type: "string", default: "10000" },
    "note-size": { type: "string", default: "1000000" },
    keys: { type: "string", default: "30" },
    only: { type: "string", default: "startup,vault,editor" },
  },
});
const RUNS = Number(opt.runs);
const NOTES = Number(opt.notes);
const NOTE_SIZE = Number(opt["note-size"]);
const KEYS = Number(opt.keys);
const ONLY = new Set(opt.only.split(","));
const LONG = 20 * 60_000;
const step = (text) => process.stderr.write(`  ${new Date().toISOString().slice(11, 19)} ${text}\n`);

// ------------------------------------------------------------------ measuring helpers

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(0.95 * s.length))];
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Process start times are clock ticks since boot; the page's times are wall-clock.
const TICK_MS = 10; // USER_HZ = 100
const wallAtBoot = () => {
  const up = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const mono = Number(process.hrtime.bigint()) / 1e6;
  // CLOCK_MONOTONIC has ns precision; /proc/uptime guards against a clock that started elsewhere.
  return Date.now() - (Math.abs(mono - up) < 1000 ? mono : up);
};
function processStartWall(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(s.slice(s.lastIndexOf(")") + 2).split(" ")[19]);
  return wallAtBoot() + ticks * TICK_MS;
}

/** Proportional set size of a process tree (shared pages counted once), and its resident size. */
function treeMemory(pid) {
  let pss = 0;
  let rss = 0;
  const each = [];
  for (const p of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
      pss += kib("Pss");
      rss += kib("Rss");
      each.push(`${comm(p)} ${(kib("Pss") / 1024).toFixed(0)} (anon ${(kib("Pss_Anon") / 1024).toFixed(0)})`);
    } catch {}
  }
  return { pss: pss / 1024, rss: rss / 1024, each };
}

// ------------------------------------------------------------------ windows

const startApp = (opts = {}) => startWindow({ binary: executable, browserName: "Tidewright", scriptTimeoutMs: LONG, ...opts });

/** The session the app restores at start, in both places the store may keep it. */
function writeSession(home, session) {
  for (const dir of [".config/com.tidewright.app"]) {
    mkdirSync(join(home, dir), { recursive: true });
    writeFileSync(join(home, dir, "tidewright-state.json"), JSON.stringify({ session }));
  }
}

// Page-side helpers, prepended to every timed script.
const PAGE = `
  const frame = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  const until = async (test, limitMs = ${LONG}) => {
    const end = performance.now() + limitMs;
    for (;;) {
      const v = test();
      if (v) return v;
      if (performance.now() > end) throw new Error("timed out in page waiting for " + test);
      await new Promise((res) => requestAnimationFrame(res));
    }
  };
  const buttonWithText = (root, text) => [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  /** One key through the page's own text input, timed to the frame painted after it. */
  const typeKey = async (ch) => {
    const t = performance.now();
    document.execCommand("insertText", false, ch);
    await frame();
    return performance.now() - t;
  };
`;
const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     ${PAGE}
     (async (...args) => { ${body} })(...[...arguments].slice(0, -1)).then(done, (e) => done({ error: String(e) + " " + (e && e.line ? "at line " + e.line : "") }));`,
    ...args,
  );
const check = (v) => {
  if (v && v.error) throw new Error(v.error);
  return v;
};

// The keys typed for a search and for its reference: real words of the vault, a key at a time.
const SEARCH_WORDS = ["lantern", "budget", "harbour"];

// ------------------------------------------------------------------ start-up and the bare window

async function startupPhase(results) {
  const bare = buildBareWindow();
  const app = [], ref = [], bareMemory = [];
  const firstFrame = async (w) => {
    const at = await waitFor(
      w.driver,
      () => w.driver.executeScript("const m = performance.getEntriesByName('tw:first-frame')[0]; return m ? performance.timeOrigin + m.startTime : null"),
      { timeoutMs: 60000, message: "first frame" },
    );
    return at - processStartWall(w.pid);
  };
  for (let r = 0; r < RUNS; r++) {
    step(`start-up run ${r + 1}`);
    let w = await startApp();
    try {
      app.push(await firstFrame(w));
    } finally {
      await w.stop();
    }
    w = await startWindow({ binary: bare, browserName: "BareWindow" });
    try {
      ref.push(await firstFrame(w));
      await sleep(3000);
      const memory = treeMemory(w.pid);
      step(`bare window memory: PSS ${memory.pss.toFixed(0)} MiB: ${memory.each.join(", ")}`);
      bareMemory.push(memory);
    } finally {
      await w.stop();
    }
  }
  results.startup = { app, ref };
  results.bareMemory = bareMemory;
}

// ------------------------------------------------------------------ the large vault

function makeVault() {
  const dir = join(tmpdir(), `tw-ratios-vault-${NOTES}`);
  const stamp = join(dir, ".bench-vault.json");
  if (!existsSync(stamp)) {
    rmSync(dir, { recursive: true, force: true });
    const out = execFileSync("npx", ["vite-node", "bench/ratios/makeVault.ts", "--", dir, String(NOTES)], { cwd: repoRoot, encoding: "utf8" });
    writeFileSync(stamp, out.trim().split("\n").pop());
  }
  return { dir, ...JSON.parse(readFileSync(stamp, "utf8")) };
}

function catEveryNote(dir) {
  const t = performance.now();
  const r = spawnSync("sh", ["-c", 'find "$0" -name "*.md" -not -path "*/.*" -print0 | xargs -0 cat > /dev/null', dir]);
  if (r.status !== 0) throw new Error(`cat failed: ${r.stderr}`);
  return performance.now() - t;
}

async function vaultPhase(results) {
  const vault = makeVault();
  console.log(`vault: ${vault.notes} notes, ${(vault.bytes / 1e6).toFixed(1)} MB, ${vault.dir}`);
  catEveryNote(vault.dir); // the page cache holds the vault for both sides
  const r = (results.vault = { open: [], tree: [], cat: [], search: [], field: [], memory: [], tasks: null });
  for (let run = 0; run < RUNS; run++) {
    step(`vault run ${run + 1}: open`);
    // The app grants a picked folder outside HOME no more than its own entries, so the vault is
    // placed inside HOME: hard links, the same files in the page cache.
    const home = makeHome();
    const dir = join(home, "Vault");
    execFileSync("cp", ["-al", vault.dir, dir]);
    rmSync(join(dir, ".bench-vault.json"));
    const w = await startApp({ home, env: { TW_TEST_PICK_FOLDER: dir } });
    try {
      const { driver } = w;
      await waitFor(driver, () => driver.executeScript(`return !!${"[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Choose Vudid folder')"}`), {
        timeoutMs: 60000,
        message: "welcome screen",
      });
      // Choose the folder; the tree painted; the search palette opened and answering.
      const open = check(
        await inPage(
          driver,
          `const t0 = performance.now();
           buttonWithText(document, "Choose Vudid folder").click();
           await until(() => { const a = document.querySelector("aside"); return a && buttonWithText(a, "area-0"); });
           await frame();
           const tree = performance.now() - t0;
           document.querySelector('button[aria-label^="Search"]').click();
           const input = await until(() => document.querySelector('[role="dialog"] input'));
           input.focus();
           document.execCommand("insertText", false, args[0]);
           await until(() => document.querySelector('[role="dialog"] [role="option"]'));
           await frame();
           return { tree, open: performance.now() - t0 };`,
          "note",
        ),
      );
      r.tree.push(open.tree);
      r.open.push(open.open);
      r.cat.push(catEveryNote(dir));
      await driver.findElement({ css: '[role="dialog"] input' }).sendKeys(Key.ESCAPE);
      await waitFor(driver, () => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"), { message: "palette closed" });

      step("reference keys");
      // Reference: the same keys in an empty text field of the same window.
      const field = check(
        await inPage(
          driver,
          `const [words] = args;
           const input = document.createElement("input");
           input.style.cssText = "position:fixed;top:8px;left:50%;z-index:9999;width:300px";
           document.body.append(input);
           const times = [];
           for (const word of words) {
             input.value = "";
             input.focus();
             await frame();
             for (const ch of word) times.push(await typeKey(ch));
           }
           input.remove();
           return times;`,
          SEARCH_WORDS,
        ),
      );
      r.field.push(...field);

      step("search keys");
      // Search: each key of each word, to the painted results.
      const search = check(
        await inPage(
          driver,
          `const [words] = args;
           document.querySelector('button[aria-label^="Search"]').click();
           const input = await until(() => document.querySelector('[role="dialog"] input'));
           const times = [];
           for (const word of words) {
             input.focus();
             input.select();
             document.execCommand("delete");
             await frame();
             for (const ch of word) times.push(await typeKey(ch));
             if (!document.querySelector('[role="dialog"] [role="option"]')) throw new Error("no results for " + word);
           }
           return times;`,
          SEARCH_WORDS,
        ),
      );
      r.search.push(...search);
      await driver.findElement({ css: '[role="dialog"] input' }).sendKeys(Key.ESCAPE);

      // Memory with the vault open, once the work of opening it has settled.
      await sleep(3000);
      const memory = treeMemory(w.pid);
      step(`memory: PSS ${memory.pss.toFixed(0)} MiB: ${memory.each.join(", ")}`);
      r.memory.push(memory);

      // The task scan, where the Tasks view shows tasks.
      if (run === 0 && vault.task) {
        const tasks = check(
          await inPage(
            driver,
            `const [task] = args;
             const t0 = performance.now();
             document.querySelector('button[aria-label="Tasks"]').click();
             const main = document.querySelector("main");
             const shown = await until(() => main.querySelector("[data-view-placeholder]") ? "placeholder" : main.textContent.includes(task) ? "tasks" : null, 120000);
             await frame();
             return { shown, ms: performance.now() - t0 };`,
            vault.task,
          ),
        );
        r.tasks = tasks.shown === "tasks" ? { ms: tasks.ms, cat: catEveryNote(dir) } : null;
      }
    } finally {
      await w.stop();
    }
  }
}

// ------------------------------------------------------------------ the long note

async function editorPhase(results) {
  const home = makeHome();
  const dir = join(home, "Vault");
  mkdirSync(dir, { recursive: true });
  const big = bigNote(NOTE_SIZE);
  writeFileSync(join(dir, "big.md"), big);
  // The same text with a footnote, which the rich editor leaves to source mode.
  writeFileSync(join(dir, "big-source.md"), big.replace("\n\n", "\n\nSource mode[^1].\n\n"));
  writeFileSync(join(dir, "small.md"), "A note of one paragraph, as short notes are, with a few words to type after. Small note.\n");
  writeSession(home, { vault: dir, activeNote: join(dir, "small.md"), sidebarWidth: 320, sidebarCollapsed: false });

  const r = (results.editor = { rich: [], source: [], bigKeys: [], smallKeys: [] });
  const w = await startApp({ home });
  try {
    const { driver } = w;
    await waitFor(driver, () => driver.executeScript("return !!document.querySelector('.ProseMirror')"), { timeoutMs: 60000, message: "editor" });
    const open = async (name) =>
      check(
        await inPage(
          driver,
          `const [name] = args;
           const marker = name === "small" ? "Small note." : "END-OF-NOTE";
           const t0 = performance.now();
           buttonWithText(document.querySelector("aside"), name).click();
           await until(() => {
             if (name === "big-source") {
               const ta = document.querySelector('[data-testid="source-textarea"]');
               return ta && ta.value.includes(marker);
             }
             const pm = document.querySelector(".ProseMirror");
             // The editor's document (a long note's far blocks are not on the page).
             const doc = pm && pm.editor && pm.editor.state.doc;
             return doc && !document.querySelector('[data-testid="source-textarea"]') &&
               [doc.lastChild, doc.maybeChild(doc.childCount - 2)].some((c) => c && c.textContent.includes(marker));
           });
           await frame();
           return performance.now() - t0;`,
          name,
        ),
      );
    for (let run = 0; run < RUNS; run++) {
      step(`editor run ${run + 1}: open`);
      await open("small");
      r.rich.push(await open("big"));
      await open("small");
      r.source.push(await open("big-source"));
    }
    // Keystrokes at the end of each note, with the caret placed as a click there would.
    const keys = async (name) => {
      step(`keys in ${name}`);
      await open(name);
      return check(
        await inPage(
          driver,
          `const [marker, count] = args;
           const pm = document.querySelector(".ProseMirror");
           // To the end of the note first, so that its last blocks are on the page.
           pm.editor.chain().setTextSelection(pm.editor.state.doc.content.size - 1).scrollIntoView().run();
           await frame();
           await frame();
           const walker = document.createTreeWalker(pm, NodeFilter.SHOW_TEXT);
           let last = null;
           while (walker.nextNode()) if (walker.currentNode.data.includes(marker)) last = walker.currentNode;
           last.parentElement.scrollIntoView({ block: "center" });
           pm.focus();
           const range = document.createRange();
           range.setStart(last, last.data.length);
           getSelection().removeAllRanges();
           getSelection().addRange(range);
           await frame();
           await new Promise((res) => setTimeout(res, 300));
           const times = [];
           for (let i = 0; i < count; i++) times.push(await typeKey(i % 6 === 5 ? " " : "x"));
           if (!pm.textContent.includes(marker + "xxxxx")) throw new Error("the keys did not reach the note");
           return times;`,
          name === "small" ? "Small note." : "END-OF-NOTE",
          KEYS,
        ),
      );
    };
    r.bigKeys = await keys("big");
    await sleep(2000); // the save of the long note
    r.smallKeys = await keys("small");
  } finally {
    await w.stop();
  }
}

// ------------------------------------------------------------------ report

function report(results) {
  const rows = [];
  const ms = (x) => (x >= 1000 ? `${(x / 1000).toFixed(2)} s` : `${x.toFixed(0)} ms`);
  const mib = (x) => `${x.toFixed(0)} MiB`;
  const row = (what, value, refName, ref, goal, fmt = ms) =>
    rows.push([what, fmt(value), refName, fmt(ref), `${(value / ref).toFixed(2)}×`, goal]);
  const v = results.vault;
  if (v) {
    row("vault open: folder chosen to tree and search answering", median(v.open), "`cat` of every note", median(v.cat), "≤ 2×");
    row("  … of which the tree painted", median(v.tree), "`cat` of every note", median(v.cat), "");
    row("search: key to painted results", median(v.search), "key in an empty text field", median(v.field), "≤ 2×");
    row("  … p95", p95(v.search), "p95", p95(v.field), "");
    if (v.tasks) row("task scan: Tasks view shown with tasks", v.tasks.ms, "`cat` of every note", v.tasks.cat, "—");
    else rows.push(["task scan", "n/a", "the Tasks view is a placeholder", "", "", ""]);
  }
  const e = results.editor;
  if (e) {
    row(`open the ${NOTE_SIZE >= 1e6 ? `${NOTE_SIZE / 1e6} MB` : `${NOTE_SIZE / 1e3} KB`} note`, median(e.rich), "the same text in source mode", median(e.source), "≤ 2×");
    row("keystroke in the long note, to the painted frame", median(e.bigKeys), "in a one-paragraph note", median(e.smallKeys), "≤ 1.5×");
    row("  … p95", p95(e.bigKeys), "p95", p95(e.smallKeys), "");
  }
  if (results.startup) row("start-up: process start to first painted frame", median(results.startup.app), "bare WebKitGTK window", median(results.startup.ref), "≤ 1.2×");
  if (v && results.bareMemory) {
    row("memory (PSS of the process tree), vault open", median(v.memory.map((m) => m.pss)), "bare window (PSS)", median(results.bareMemory.map((m) => m.pss)), "≤ 1.3×", mib);
    row("  … resident (RSS, shared pages counted per process)", median(v.memory.map((m) => m.rss)), "bare window (RSS)", median(results.bareMemory.map((m) => m.rss)), "", mib);
  }
  const head = ["goal", "app", "reference", "ref.", "ratio", "target"];
  const width = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (r) => r.map((c, i) => (i === 1 || i === 3 || i === 4 ? c.padStart(width[i]) : c.padEnd(width[i]))).join("  ");
  console.log(`\n${new Date().toISOString().slice(0, 10)}, ${RUNS} runs, medians\n`);
  console.log(line(head));
  console.log(width.map((n) => "-".repeat(n)).join("  "));
  for (const r of rows) console.log(line(r));
}

const results = {};
const t0 = Date.now();
if (ONLY.has("startup")) await startupPhase(results);
if (ONLY.has("vault")) await vaultPhase(results);
if (ONLY.has("editor")) await editorPhase(results);
report(results);
if (process.env.TW_RATIOS_JSON) writeFileSync(process.env.TW_RATIOS_JSON, JSON.stringify(results, null, 1));
console.log(`\n(${((Date.now() - t0) / 60000).toFixed(1)} min)`);
