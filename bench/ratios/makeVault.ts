// Writes the benchmark vault to a folder: npx vite-node bench/ratios/makeVault.ts -- DIR [notes]
// Prints a JSON line: the note count, bytes, folder count and one open task of the vault.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { benchVault } from "../vault/corpus";

const args = process.argv.slice(2).filter((a) => a !== "--");
const dir = args[0];
const count = Number(args[1] ?? 10_000);
if (!dir) throw new Error("usage: makeVault.ts DIR [notes]");

const vault = benchVault(count);
let bytes = 0;
const put = (path: string, data: string | Uint8Array) => {
  const full = join(dir, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, data);
};
for (const note of vault.notes) {
  put(note.path, note.text);
  bytes += Buffer.byteLength(note.text);
}
for (const other of vault.others) put(other.path, other.bytes);
const task = /^- \[ \] (.+)$/m.exec(vault.notes[0].text)?.[1] ?? null;
const title = /^title: (.+)$/m.exec(vault.notes[0].text)?.[1] ?? null;
console.log(JSON.stringify({ notes: vault.notes.length, bytes, folders: vault.folders.length, task, title }));
