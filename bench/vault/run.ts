// Vault benchmark: a generated vault of 10,000 notes (about 50 MB) behind an in-memory bridge,
// and the conversions on a 1 MB note.
//   npx vite-node bench/vault/run.ts              (DOM: jsdom, as in the unit tests)
//   npx vite-node bench/vault/run.ts -- domino    (DOM: domino, a lighter DOM for comparison)
//   npx vite-node bench/vault/run.ts -- index     (the vault index and its readers only)
import { JSDOM } from "jsdom";

const useDomino = process.argv.includes("domino");
const dom = new JSDOM("<!DOCTYPE html><html><body></body></html>");
const g = globalThis as any;
g.window = dom.window;
g.document = dom.window.document;
g.DOMParser = dom.window.DOMParser;
if (useDomino) {
  const domino = (await import("@mixmark-io/domino")).default;
  g.DOMParser = class {
    parseFromString(html: string) {
      return domino.createDocument(html);
    }
  };
}

const { MemoryFs, installMemoryBridge } = await import("../../web/vault/testing/memoryFs");
const { benchVault } = await import("./corpus");
const vault = await import("../../web/vault/index");

const NOTES = 10_000;
const VAULT = "/Users/bench/Vault";
const generated = benchVault(NOTES);
const noteText = generated.another;
const slugs = generated.notes.map((n) => n.path.replace(/\.md$/, ""));

const fs = new MemoryFs();
let bytes = 0;
for (const note of generated.notes) {
  bytes += new TextEncoder().encode(note.text).length;
  fs.addFile(`${VAULT}/${note.path}`, note.text);
}
for (const other of generated.others) fs.addFile(`${VAULT}/${other.path}`, other.bytes);
const folderCount = fs.paths().filter((p) => p.startsWith(VAULT) && fs.isDir(p) && !p.includes("/.")).length;
const bridgeCalls = installMemoryBridge(fs);

function fmtMs(ms: number): string {
  return `${ms.toFixed(1)} ms`;
}

async function timed<T>(label: string, runs: number, fn: () => Promise<T> | T): Promise<T> {
  const times: number[] = [];
  let result!: T;
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    result = await fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`${label.padEnd(34)} median ${fmtMs(times[Math.floor(times.length / 2)])}  (min ${fmtMs(times[0])}, ${runs} runs)`);
  return result;
}

console.log(`vault: ${NOTES} notes, ${(bytes / 1e6).toFixed(1)} MB, ${folderCount} folders listed (incl. root)\n`);

fs.resetCalls();
let before = bridgeCalls();
const tree = await timed("loadVaultTree", 5, () => vault.loadVaultTree(VAULT));
console.log(`  bridge calls per tree load: ${(bridgeCalls() - before) / 5} (read_vault ${fs.calls.read_vault / 5})`);

fs.resetCalls();
before = bridgeCalls();
const catalog = await timed("loadCatalog", 3, () => vault.loadCatalog(VAULT));
const perRun = (n: number) => n / 3;
console.log(
  `  bridge calls per catalogue: ${perRun(bridgeCalls() - before)} (read_vault ${perRun(fs.calls.read_vault)}, read_text_file ${perRun(fs.calls.read_text_file)}); entries ${catalog.length}; tree notes ${vault.flattenNotePaths(tree).length}`,
);
await timed("formatCatalogForPrompt", 5, () => vault.formatCatalogForPrompt(catalog));

// ------------------------------------------------------------------ the vault index and its readers

const { VaultIndex } = await import("../../web/vault/vaultIndex");
const { NoteStore } = await import("../../web/vault/noteStore");
const { findBacklinksIn } = await import("../../web/editor/backlinks");
const { rankCatalog } = await import("../../web/editor/wikilinkSuggestion");
const { SearchIndex } = await import("../../web/ui/searchIndex");

/** Median and worst of `fn` over each input. */
function perUpdate<T>(label: string, inputs: T[], fn: (input: T) => unknown) {
  // With --expose-gc, garbage of the set-up is collected first, so it does not land in a keystroke.
  (globalThis as { gc?: () => void }).gc?.();
  const times = inputs.map((input) => {
    const start = performance.now();
    fn(input);
    return performance.now() - start;
  });
  const sorted = [...times].sort((a, b) => a - b);
  const p = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`${label.padEnd(34)} median ${fmtMs(p(0.5))}  p95 ${fmtMs(p(0.95))}  max ${fmtMs(sorted[sorted.length - 1])}  (${inputs.length} updates)`);
}

console.log("");
before = bridgeCalls();
const index = new VaultIndex(VAULT, { loadTree: vault.loadVaultTree, readVault: vault.readVault });
await timed("vault index: first load", 1, () => index.load());
console.log(`  bridge calls: ${bridgeCalls() - before}; catalogue entries ${index.snapshot().catalog.length}`);

// Opening a note: the note store reads the note; backlinks and "[[" read the index.
const store = new NoteStore({ ...vault.noteStoreFiles, deviceLabel: async () => "bench-device", written: (p, t) => index.noteWritten(p, t) });
const opened = Array.from({ length: 50 }, (_, i) => `${VAULT}/${slugs[(i * 197) % NOTES]}.md`);
before = bridgeCalls();
for (const path of opened) {
  await store.read(path);
  findBacklinksIn(index.snapshot(), path);
  rankCatalog(index.snapshot().catalog, "");
}
console.log(`opening a note: ${(bridgeCalls() - before) / opened.length} bridge call(s) per open (the note's own read)`);

perUpdate("backlinks of an opened note", opened, (path) => findBacklinksIn(index.snapshot(), path));

// Search: the palette ranks the whole catalogue at every keystroke of a query.
const typed = (q: string) => Array.from(q, (_, i) => q.slice(0, i + 1));
const queries = [...typed("note 12"), ...typed("work idea"), ...typed("zebra crossing")];
const catalogNow = index.snapshot().catalog;
// The palette's search index: the joined fields at its first query, fingerprints in the background.
const search = new SearchIndex(index);
perUpdate("search: first query (palette opening)", ["x"], (q) => search.rank(q));
perUpdate('"[[": lower-casing (first use)', ["x"], (q) => rankCatalog(catalogNow, q, true));
await new Promise((resolve) => setTimeout(resolve, 2000));

for (let round = 1; round <= 3; round++) {
  perUpdate(`search ranking per keystroke (${round})`, queries, (q) => search.rank(q));
  perUpdate(`"[[" suggestions per keystroke (${round})`, ["", ...queries], (q) => rankCatalog(catalogNow, q, true));
}

// A save: the index takes the new text, and the open readers compute again.
const edits = opened.slice(0, 20).map((path, i) => [path, `${index.snapshot().text(path)}\nedited ${i} [[${slugs[i]}]]\n`] as const);
perUpdate("index update after a save", [...edits], ([path, text]) => index.noteWritten(path, text));
perUpdate("save + backlinks + search again", [...edits], ([path, text]) => {
  index.noteWritten(path, text + " ");
  const snap = index.snapshot();
  findBacklinksIn(snap, path);
  search.rank("note 1");
});

// `-- index`: the vault and its index only, without the conversions below.
if (process.argv.includes("index")) process.exit(0);

// The 1 MB note holds only what the editor supports, so the round-trip check reads all of it.
let big = "---\ntitle: big\n---\n\n";
while (big.length < 1_000_000) {
  const body = noteText(0).replace(/^---[\s\S]*?---\n/, "");
  // Fences are left out: the check pairs triple backticks across the whole note, and one
  // four-backtick fence would let it stop at the first HTML line it then sees.
  if (!body.includes("```") && vault.checkRoundTrip(body).supported) big += body + "\n";
}
console.log(`\n1 MB note: ${big.length} UTF-16 code units, supported: ${vault.checkRoundTrip(big).supported}, DOM: ${useDomino ? "domino" : "jsdom"}`);
const rendered = await timed("markdownToHtml (1 MB)", 5, () => vault.markdownToHtml(big));
await timed("checkRoundTrip (1 MB)", 5, () => vault.checkRoundTrip(big));
await timed("htmlToMarkdown (1 MB)", 5, () => vault.htmlToMarkdown(rendered.html, rendered.frontmatter));

// A note of ordinary size, converted as one save does.
let small = "";
while (small.length < 5000) {
  const body = noteText(1).replace(/^---[\s\S]*?---\n/, "");
  if (vault.checkRoundTrip(body).supported) small = body;
}
const smallHtml = vault.markdownToHtml(small).html;
console.log(`\n${small.length}-unit note, 200 runs each:`);
await timed("markdownToHtml (5 KB)", 200, () => vault.markdownToHtml(small));
await timed("checkRoundTrip (5 KB)", 200, () => vault.checkRoundTrip(small));
await timed("htmlToMarkdown (5 KB)", 200, () => vault.htmlToMarkdown(smallHtml, ""));

// The vault-wide task scan reads the tasks the index worked out per note: its first run is set
// against reading every note once, and a second run, or one after a tick, must parse only what
// changed.
{
  const tasksApi = await import("../../web/tasks/index");
  const { TASKS_FACT, taskLinesOf } = await import("../../web/tasks/vaultTasks");
  let extracted = 0;
  const extractors = { [TASKS_FACT]: (v: string, p: string, t: string) => (extracted++, taskLinesOf(v, p, t)) };
  const parsedNoteCount = (_index: unknown) => extracted;
  const paths = vault.flattenNotePaths(tree);
  console.log(`\ntask scan, ${paths.length} notes:`);
  await timed("read every note once (16 in flight)", 3, async () => {
    const queue = [...paths];
    const worker = async () => {
      for (let p = queue.shift(); p !== undefined; p = queue.shift()) await vault.readNote(p);
    };
    await Promise.all(Array.from({ length: 16 }, worker));
  });
  await timed("VaultIndex.load (tree, reads, catalogue, tasks)", 3, () => new vault.VaultIndex(VAULT, { loadTree: vault.loadVaultTree, readVault: vault.readVault, extractors }).load());
  let index!: InstanceType<typeof vault.VaultIndex>;
  let tasks: Awaited<ReturnType<typeof tasksApi.collectVaultTasks>> = [];
  const firstTimes: number[] = [];
  for (let r = 0; r < 3; r++) {
    index = new vault.VaultIndex(VAULT, { loadTree: vault.loadVaultTree, readVault: vault.readVault, extractors });
    await index.load();
    const start = performance.now();
    tasks = await tasksApi.collectVaultTasks(index);
    firstTimes.push(performance.now() - start);
  }
  firstTimes.sort((a, b) => a - b);
  console.log(`${"collectVaultTasks, first scan".padEnd(34)} median ${fmtMs(firstTimes[1])}  (min ${fmtMs(firstTimes[0])}, 3 runs); ${tasks.length} tasks`);
  const parsedFirst = parsedNoteCount(index);
  before = bridgeCalls();
  await timed("collectVaultTasks, again", 5, () => tasksApi.collectVaultTasks(index));
  console.log(`  notes parsed again: ${parsedNoteCount(index) - parsedFirst}; bridge calls: ${bridgeCalls() - before}`);

  const notes = new vault.NoteStore({
    ...vault.noteStoreFiles,
    deviceLabel: async () => "bench",
    written: (p, t) => index.noteWritten(p, t),
  });
  const open = tasks.find((t) => !t.checked)!;
  before = bridgeCalls();
  fs.resetCalls();
  await timed("setTaskChecked (one 5 KB note)", 1, () => tasksApi.setTaskChecked(notes, open, true));
  console.log(`  bridge calls: ${bridgeCalls() - before} (read_text_file ${fs.calls.read_text_file ?? 0}, write_text_file ${fs.calls.write_text_file ?? 0})`);
  await notes.idle();
  // The index rebuilds its snapshot (catalogue order, wikilink map) after any write.
  await timed("index.snapshot() after the write", 1, () => index.snapshot());
  const parsedBefore = parsedNoteCount(index);
  before = bridgeCalls();
  await timed("collectVaultTasks after the tick", 1, () => tasksApi.collectVaultTasks(index));
  console.log(`  notes parsed again: ${parsedNoteCount(index) - parsedBefore}; bridge calls: ${bridgeCalls() - before}`);
}
