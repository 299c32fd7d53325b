// The sync engine's file access on Node, for the fuzzer: the same contract as the shell's file
// commands (conditional writes by hash, exclusive creation, atomic replacement, renames that never
// replace). Synchronous calls, so each check-and-write is one step for the JS of this process.
import { createHash, randomBytes } from "node:crypto";
import * as fs from "node:fs";
import { dirname } from "node:path";
import { NoteStore } from "../../web/vault/noteStore";
import type { SyncFiles } from "../../web/account/syncEngine";

const sha = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");

function atomicWrite(path: string, text: string) {
  const temp = `${dirname(path)}/.${randomBytes(6).toString("hex")}.tmp`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, path);
}

export const nodeFiles: SyncFiles = {
  async exists(path) {
    return fs.existsSync(path);
  },
  async readDir(path) {
    return fs.readdirSync(path, { withFileTypes: true }).map((d) => ({ name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile() }));
  },
  async readBytes(path) {
    return new Uint8Array(fs.readFileSync(path));
  },
  async writeText(path, text) {
    atomicWrite(path, text);
  },
  async mkdir(path) {
    fs.mkdirSync(path, { recursive: true });
  },
  async rename(from, to) {
    if (fs.existsSync(to)) throw new Error(`Failed to rename ${from} to ${to}: File exists`);
    fs.renameSync(from, to);
  },
  async remove(path) {
    fs.rmSync(path);
  },
};

export function nodeNoteStore(label: string): NoteStore {
  return new NoteStore({
    async readBytes(path) {
      return new Uint8Array(fs.readFileSync(path));
    },
    async writeText(path, text, options) {
      if (options.createNew) {
        if (fs.existsSync(path)) throw new Error(`File already exists: ${path}`);
      } else if (options.expectedHash !== undefined) {
        if (!fs.existsSync(path)) throw new Error(`File was deleted on disk: ${path}`);
        if (sha(fs.readFileSync(path)) !== options.expectedHash) throw new Error(`File changed on disk: ${path}`);
      }
      atomicWrite(path, text);
    },
    deviceLabel: async () => label,
  });
}
