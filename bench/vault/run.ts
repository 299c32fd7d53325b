// Vault benchmark: a generated vault of 10,000 notes (about 50 MB) behind an in-memory bridge,
// and the conversions on a 1 MB note.
//   npx vite-node bench/vault/run.ts              (DOM: jsdom, as in the unit tests)
//   npx vite-node bench/vault/run.ts -- domino    (DOM: domino, a lighter DOM for comparison)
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
console.log(`  bridge calls per tree load: ${(bridgeCalls() - before) / 5} (read_dir ${fs.calls.read_dir / 5})`);

fs.resetCalls();
before = bridgeCalls();
const catalog = await timed("loadCatalog", 3, () => vault.loadCatalog(VAULT));
const perRun = (n: number) => n / 3;
console.log(
  `  bridge calls per catalogue: ${perRun(bridgeCalls() - before)} (read_dir ${perRun(fs.calls.read_dir)}, read_text_file ${perRun(fs.calls.read_text_file)}); entries ${catalog.length}; tree notes ${vault.flattenNotePaths(tree).length}`,
);
await timed("formatCatalogForPrompt", 5, () => vault.formatCatalogForPrompt(catalog));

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
