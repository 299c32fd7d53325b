// Note editor benchmark in the real window: opening a 1 MB note (read, round-trip check,
// conversion, editor, first frame), the time per keystroke while typing at its end, and the
// save (the conversion after the 500 ms delay, up to the write command leaving the page).
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/editor/window.mjs [runs]
// TW_EXECUTABLE selects the build; TW_BENCH_NOTE_SIZE another note size (UTF-16 code units).
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { makeHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { bigNote } from "./bigNote.mjs";

const runs = Number(process.argv[2] ?? 3);
const KEYSTROKES = 100;

const home = makeHome();
const vault = join(home, "Vault");
mkdirSync(vault, { recursive: true });
const note = bigNote(Number(process.env.TW_BENCH_NOTE_SIZE ?? 1_000_000));
writeFileSync(join(vault, "big.md"), note);
writeFileSync(join(vault, "small.md"), "Small note.\n");
const state = join(home, ".config/com.tidewright.app/tidewright-state.json");
mkdirSync(dirname(state), { recursive: true });
writeFileSync(state, JSON.stringify({ session: { vault, activeNote: join(vault, "small.md"), sidebarWidth: 320, sidebarCollapsed: false } }));

const stats = (times) => {
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1], n: s.length };
};
const ms = (n) => `${n.toFixed(1)} ms`;
const line = (label, times) => {
  const st = stats(times);
  console.log(`${label.padEnd(44)} median ${ms(st.median)}  p95 ${ms(st.p95)}  (min ${ms(st.min)}, max ${ms(st.max)}, ${st.n} runs)`);
};

const app = await startApp({ home, keepHome: true });
const { driver } = app;
try {
  await waitFor(driver, () => driver.executeScript("return !!document.querySelector('.ProseMirror')"), { timeoutMs: 20000 });
  await driver.manage().setTimeouts({ script: 600_000 });
  // Notes when each file write leaves the page.
  await driver.executeScript(`
    // Held from the window: the handler object may otherwise be collected and handed out anew.
    const h = (window.__handler = window.webkit.messageHandlers.tidewright);
    const post = h.postMessage.bind(h);
    window.__writes = [];
    // The engine's postMessage is not writable: an assignment would do nothing, silently.
    Object.defineProperty(h, "postMessage", {
      configurable: true,
      value: (m) => {
        if (m && m.cmd === "plugin:fs|write_text_file") window.__writes.push({ at: performance.now(), length: m.args.contents.length });
        return post(m);
      },
    });`);

  const openRow = (name) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const name = arguments[0], marker = arguments[1];
       const row = [...document.querySelectorAll("aside button")].find((b) => b.textContent.trim() === name);
       const t0 = performance.now();
       row.click();
       const check = () => {
         const pm = document.querySelector(".ProseMirror");
         // The editor's document: a long note's far blocks are not on the page.
         const doc = pm && pm.editor && pm.editor.state.doc;
         const tail = doc ? [doc.lastChild, doc.maybeChild(doc.childCount - 2)].map((c) => (c ? c.textContent : "")).join(" ") : "";
         if (tail.includes(marker)) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
         else requestAnimationFrame(check);
       };
       check();`,
      name,
      name === "big" ? "END-OF-NOTE" : "Small note.",
    );

  const opens = [];
  for (let r = 0; r < runs; r++) {
    await openRow("small");
    opens.push(await openRow("big"));
  }
  console.log(`note: ${note.length} UTF-16 code units\n`);
  line("open the note (click to painted frame)", opens);

  // Keystrokes at the end of the note, through the browser's own text input.
  const keys = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const count = arguments[0];
     const pm = document.querySelector(".ProseMirror");
     pm.editor.commands.setTextSelection(pm.editor.state.doc.content.size - 1);
     pm.editor.commands.focus();
     const handled = [], framed = [];
     const frame = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
     (async () => {
       await frame();
       await new Promise((res) => setTimeout(res, 300));
       await frame();
       for (let i = 0; i < count; i++) {
         const t = performance.now();
         document.execCommand("insertText", false, i % 6 === 5 ? " " : "x");
         await new Promise((res) => setTimeout(res, 0));
         pm.getBoundingClientRect();
         handled.push(performance.now() - t);
         await frame();
         framed.push(performance.now() - t);
       }
       window.__lastKey = performance.now();
       done({ handled, framed });
     })();`,
    KEYSTROKES,
  );
  line("keystroke: input handled and laid out", keys.handled);
  line("keystroke: to the next painted frame", keys.framed);

  const write = await waitFor(driver, () => driver.executeScript("const w = window.__writes.filter((x) => x.at > window.__lastKey); return w.length ? { at: w[0].at, last: window.__lastKey, length: w[0].length } : null"), {
    timeoutMs: 120000,
  });
  console.log(`${"save: delay end to write command".padEnd(44)} ${ms(write.at - write.last - 500)}  (${write.length} UTF-16 code units written)`);
  await new Promise((r) => setTimeout(r, 1000));

  // One-word edits, each followed by its save: a word typed at the end of the note, then the
  // time from the end of the delay to the write command.
  const wordSaves = [];
  for (let i = 0; i < 15; i++) {
    await driver.executeScript(`
      const pm = document.querySelector(".ProseMirror");
      pm.editor.commands.setTextSelection(pm.editor.state.doc.content.size - 1);
      pm.editor.commands.focus();
      document.execCommand("insertText", false, " word");
      window.__lastKey = performance.now();`);
    const w = await waitFor(driver, () => driver.executeScript("const w = window.__writes.filter((x) => x.at > window.__lastKey); return w.length ? w[0].at - window.__lastKey - 500 : null"), {
      timeoutMs: 120000,
    });
    wordSaves.push(w);
    await new Promise((r) => setTimeout(r, 700));
  }
  line("save of a one-word edit: delay end to write", wordSaves);
  const text = readFileSync(join(vault, "big.md"), "utf8");
  console.log(`saved file ends with: ${JSON.stringify(text.slice(-40))}`);
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
