/**
 * An in-memory stand-in for the shell's file system, for tests and benchmarks.
 *
 * In a Vitest file, replace the page's file-system client with it:
 *
 *   vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);
 *   import { memoryFs } from "../vault/testing/memoryFs";
 *   beforeEach(() => memoryFs.reset());
 *   memoryFs.addFile("/v/a.md", "text");
 *
 * (the first path is relative to the test file, as for any `vi.mock`). Outside Vitest,
 * `installMemoryBridge(fs)` answers the native bridge's "plugin:fs|…" commands instead, so the
 * real client runs unchanged. `calls` counts every operation by command name.
 *
 * Behaviour follows the native side: listings keep creation order; `rename` and `createNew`
 * writes never replace an existing entry; `mkdir` without `recursive` needs the parent; paths
 * resolve "." and ".." like the operating system does.
 */

import { encodePartFrames } from "../partFrames";

export interface MemoryDirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface MemoryVaultEntry {
  name: string;
  children?: MemoryVaultEntry[];
  bytes?: Uint8Array;
  leftover?: boolean;
}

type Entry = { kind: "file"; bytes: Uint8Array } | { kind: "dir" } | { kind: "symlink" };

export class MemoryInvalidUtf8Error extends Error {
  constructor(readonly path: string, readonly lossyText: string) {
    super(`File is not valid UTF-8: ${path}`);
  }
}

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const lossyDecoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });

async function sha256HexOf(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export function normalizeFsPath(path: string): string {
  const out: string[] = [];
  for (const seg of path.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return "/" + out.join("/");
}

function parentOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "/" : path.slice(0, i);
}

function baseOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function joinFs(dir: string, name: string): string {
  return dir === "/" ? `/${name}` : `${dir}/${name}`;
}

function notFound(path: string): Error {
  return new Error(`No such file or directory (os error 2): ${path}`);
}

export class MemoryFs {
  private entries = new Map<string, Entry>();
  // Child names per folder, in creation order (the listing order).
  private children = new Map<string, Set<string>>();
  calls: Record<string, number> = {};

  constructor() {
    this.reset();
  }

  reset(): void {
    this.entries = new Map([["/", { kind: "dir" }]]);
    this.children = new Map([["/", new Set()]]);
    this.calls = {};
  }

  /** Total number of operations since the last reset or `resetCalls`. */
  get totalCalls(): number {
    return Object.values(this.calls).reduce((a, b) => a + b, 0);
  }

  resetCalls(): void {
    this.calls = {};
  }

  private count(name: string): void {
    this.calls[name] = (this.calls[name] ?? 0) + 1;
  }

  private setEntry(p: string, entry: Entry): void {
    if (!this.entries.has(p) && p !== "/") this.children.get(parentOf(p))!.add(baseOf(p));
    this.entries.set(p, entry);
    if (entry.kind === "dir" && !this.children.has(p)) this.children.set(p, new Set());
  }

  private deleteEntry(p: string): void {
    if (!this.entries.delete(p)) return;
    this.children.get(parentOf(p))?.delete(baseOf(p));
    this.children.delete(p);
  }

  /** The entry and everything below it, parents before children. */
  private subtree(p: string): string[] {
    const out = [p];
    for (let i = 0; i < out.length; i++) {
      const names = this.children.get(out[i]);
      if (names) for (const n of names) out.push(joinFs(out[i], n));
    }
    return out;
  }

  // ------------------------------------------------------------ setup (not counted)

  addDir(path: string): void {
    const p = normalizeFsPath(path);
    if (p !== "/") this.addDir(parentOf(p));
    if (!this.entries.has(p)) this.setEntry(p, { kind: "dir" });
  }

  addFile(path: string, content: string | Uint8Array): void {
    const p = normalizeFsPath(path);
    this.addDir(parentOf(p));
    this.setEntry(p, { kind: "file", bytes: typeof content === "string" ? encoder.encode(content) : content });
  }

  addSymlink(path: string): void {
    const p = normalizeFsPath(path);
    this.addDir(parentOf(p));
    this.setEntry(p, { kind: "symlink" });
  }

  has(path: string): boolean {
    return this.entries.has(normalizeFsPath(path));
  }

  isDir(path: string): boolean {
    return this.entries.get(normalizeFsPath(path))?.kind === "dir";
  }

  bytes(path: string): Uint8Array | undefined {
    const e = this.entries.get(normalizeFsPath(path));
    return e?.kind === "file" ? e.bytes : undefined;
  }

  text(path: string): string | undefined {
    const b = this.bytes(path);
    return b === undefined ? undefined : lossyDecoder.decode(b);
  }

  /** Every path held (not counted). */
  paths(): string[] {
    return [...this.entries.keys()];
  }

  // ------------------------------------------------------------ the client's operations

  async exists(path: string): Promise<boolean> {
    this.count("exists");
    return this.entries.has(normalizeFsPath(path));
  }

  async mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    this.count("mkdir");
    const p = normalizeFsPath(path);
    if (options.recursive) {
      if (this.entries.has(p) && this.entries.get(p)!.kind !== "dir") throw new Error(`File exists (os error 17): ${path}`);
      this.addDir(p);
      return;
    }
    if (this.entries.has(p)) throw new Error(`File exists (os error 17): ${path}`);
    if (this.entries.get(parentOf(p))?.kind !== "dir") throw notFound(path);
    this.setEntry(p, { kind: "dir" });
  }

  async readDir(path: string): Promise<MemoryDirEntry[]> {
    this.count("read_dir");
    const p = normalizeFsPath(path);
    if (this.entries.get(p)?.kind !== "dir") throw notFound(path);
    return [...this.children.get(p)!].map((name) => {
      const kind = this.entries.get(joinFs(p, name))!.kind;
      return { name, isDirectory: kind === "dir", isFile: kind === "file", isSymlink: kind === "symlink" };
    });
  }

  /** The shell's one-answer walk: dot-entries and links left out, notes' bytes with `texts`. */
  async readVault(
    path: string,
    options: { texts?: boolean; leftovers?: boolean } = {},
    onFile?: (names: readonly string[], bytes: Uint8Array) => void,
  ): Promise<MemoryVaultEntry[]> {
    this.count("read_vault");
    const p = normalizeFsPath(path);
    if (this.entries.get(p)?.kind !== "dir") throw notFound(path);
    const walk = (dir: string, names: string[]): MemoryVaultEntry[] => {
      const out: MemoryVaultEntry[] = [];
      for (const name of this.children.get(dir)!) {
        const child = joinFs(dir, name);
        const e = this.entries.get(child)!;
        if (name.startsWith(".")) {
          if (options.leftovers && e.kind === "file" && /^\..+\.tw-[0-9a-f]{16}\.tmp$/.test(name)) out.push({ name, leftover: true });
          continue;
        }
        if (e.kind === "dir") out.push({ name, children: walk(child, [...names, name]) });
        else if (e.kind === "file" && options.texts && name.toLowerCase().endsWith(".md")) {
          const bytes = e.bytes.slice();
          onFile?.([...names, name], bytes);
          out.push({ name, bytes });
        } else if (e.kind === "file") out.push({ name });
      }
      return out;
    };
    return walk(p, []);
  }

  /** Parts not fetched yet: the paths of their files, or chunks given as they stand. */
  private parts = new Map<string, string[] | Uint8Array[]>();
  private partKeys = 0;

  /** The shell's walk with the notes' sizes in parts (each about an even share, in listing order); the bytes are read when a part is fetched. */
  async readVaultInParts(path: string, count: number, options: { leftovers?: boolean } = {}) {
    const entries = await this.readVault(path, { texts: true, leftovers: options.leftovers });
    const files: { path: string; size: number; listed: Record<string, unknown> }[] = [];
    const out = vaultListing(entries, (bytes, listed, names) => files.push({ path: joinFs(normalizeFsPath(path), names.join("/")), size: bytes.length, listed }));
    const total = files.reduce((n, f) => n + f.size, 0);
    const parts: string[][] = Array.from({ length: count }, () => []);
    let before = 0;
    for (const f of files) {
      const middle = before + Math.floor(f.size / 2);
      const k = total === 0 ? 0 : Math.min(count - 1, Math.floor((middle * count) / total));
      f.listed.part = k;
      parts[k].push(f.path);
      before += f.size;
    }
    return { listing: out, parts: parts.map((paths) => this.holdPart(paths)), deflated: false };
  }

  /** Parts answered and not fetched yet. */
  partsHeld(): number {
    return this.parts.size;
  }

  /** Holds a part to be fetched once: the files to read then, or its chunks as they stand. */
  holdPart(part: string[] | Uint8Array[]): string {
    const key = (++this.partKeys).toString(16).padStart(32, "0");
    this.parts.set(key, part);
    return key;
  }

  /**
   * A part of `readVaultInParts`, once, as the shell's stream of frames: each file read now (so
   * a change since the listing shows), in pieces of at most 1000 bytes (which cut frames apart).
   */
  async vaultPartStream(key: string): Promise<ReadableStream<Uint8Array>> {
    const part = this.parts.get(key);
    if (!part) throw new Error("Failed to receive the answer: 404");
    this.parts.delete(key);
    let chunks: Uint8Array[];
    if (part.length > 0 && typeof part[0] !== "string") chunks = part as Uint8Array[];
    else {
      const bytes = encodePartFrames(
        (part as string[]).map((p) => {
          const e = this.entries.get(p);
          return e?.kind === "file" ? e.bytes.slice() : null;
        }),
      );
      chunks = [];
      for (let at = 0; at < bytes.length; at += 1000) chunks.push(bytes.slice(at, at + 1000));
    }
    let next = 0;
    return new ReadableStream({
      pull(c) {
        if (next >= chunks.length) return c.close();
        c.enqueue(chunks[next++]);
      },
    });
  }

  private fileBytes(path: string): Uint8Array {
    const e = this.entries.get(normalizeFsPath(path));
    if (!e || e.kind !== "file") throw notFound(path);
    return e.bytes.slice();
  }

  async readFile(path: string): Promise<Uint8Array> {
    this.count("read_file");
    return this.fileBytes(path);
  }

  async readTextFileBytes(path: string): Promise<Uint8Array> {
    this.count("read_text_file");
    return this.fileBytes(path);
  }

  async readTextFile(path: string): Promise<string> {
    this.count("read_text_file");
    const bytes = this.fileBytes(path);
    try {
      return strictDecoder.decode(bytes);
    } catch {
      throw new MemoryInvalidUtf8Error(path, lossyDecoder.decode(bytes));
    }
  }

  async writeTextFile(
    path: string,
    contents: string,
    options: { createNew?: boolean; expectedHash?: string } = {},
  ): Promise<void> {
    this.count("write_text_file");
    const p = normalizeFsPath(path);
    if (options.expectedHash !== undefined) {
      // The shell's conditional write: only over the bytes of that hash.
      const current = this.entries.get(p);
      if (!current || current.kind !== "file") throw new Error(`File was deleted on disk: ${path}`);
      if ((await sha256HexOf(current.bytes)) !== options.expectedHash) throw new Error(`File changed on disk: ${path}`);
    }
    const existing = this.entries.get(p);
    if (existing && options.createNew) throw new Error(`File already exists: ${path}`);
    if (existing && existing.kind !== "file") throw new Error(`Is a directory (os error 21): ${path}`);
    if (this.entries.get(parentOf(p))?.kind !== "dir") throw notFound(path);
    this.setEntry(p, { kind: "file", bytes: encoder.encode(contents) });
  }

  async remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    this.count("remove");
    const p = normalizeFsPath(path);
    const e = this.entries.get(p);
    if (!e) throw notFound(path);
    if (e.kind === "dir" && this.children.get(p)!.size > 0 && !options.recursive) {
      throw new Error(`Directory not empty (os error 66): ${path}`);
    }
    for (const k of this.subtree(p).reverse()) this.deleteEntry(k);
  }

  async rename(oldPath: string, newPath: string): Promise<void> {
    this.count("rename");
    const from = normalizeFsPath(oldPath);
    const to = normalizeFsPath(newPath);
    if (!this.entries.has(from)) throw notFound(oldPath);
    if (this.entries.has(to)) throw new Error(`File exists (os error 17): ${newPath}`);
    if (this.entries.get(parentOf(to))?.kind !== "dir") throw notFound(newPath);
    if (to.startsWith(from + "/")) throw new Error(`Invalid argument (os error 22): ${newPath}`);
    const moved = this.subtree(from).map((k) => [k, this.entries.get(k)!] as const);
    for (const [k] of [...moved].reverse()) this.deleteEntry(k);
    for (const [k, v] of moved) this.setEntry(to + k.slice(from.length), v);
  }
}

/** The shared instance that `fsModule` serves. */
export const memoryFs = new MemoryFs();

/** A drop-in replacement for the exports of `web/platform/fs`. */
export const fsModule = {
  InvalidUtf8Error: MemoryInvalidUtf8Error,
  MAX_VAULT_PARTS: 32,
  exists: (path: string) => memoryFs.exists(path),
  mkdir: (path: string, options?: { recursive?: boolean }) => memoryFs.mkdir(path, options),
  readDir: (path: string) => memoryFs.readDir(path),
  readVault: (path: string, options?: { texts?: boolean; leftovers?: boolean }, onFile?: (names: readonly string[], bytes: Uint8Array) => void) =>
    memoryFs.readVault(path, options, onFile),
  readVaultInParts: (path: string, parts: number, options?: { leftovers?: boolean }) => memoryFs.readVaultInParts(path, parts, options),
  vaultPartStream: (key: string) => memoryFs.vaultPartStream(key),
  readFile: (path: string) => memoryFs.readFile(path),
  readTextFileBytes: (path: string) => memoryFs.readTextFileBytes(path),
  readTextFile: (path: string) => memoryFs.readTextFile(path),
  writeTextFile: (path: string, contents: string, options?: { createNew?: boolean; expectedHash?: string }) =>
    memoryFs.writeTextFile(path, contents, options),
  remove: (path: string, options?: { recursive?: boolean }) => memoryFs.remove(path, options),
  rename: (oldPath: string, newPath: string) => memoryFs.rename(oldPath, newPath),
};

/** The shell's answer form of `read_vault`: a length, the listing as JSON, then the bytes. */
/** The listing of a `read_vault` answer, as the shell writes it; `file` sees each note that came with its bytes, in order. */
function vaultListing(
  list: MemoryVaultEntry[],
  file: (bytes: Uint8Array, listed: Record<string, unknown>, names: string[]) => void,
  names: string[] = [],
): Record<string, unknown>[] {
  return list.map((e) => {
    if (e.children) return { name: e.name, children: vaultListing(e.children, file, [...names, e.name]) };
    if (e.leftover) return { name: e.name, leftover: true };
    if (!e.bytes) return { name: e.name };
    const listed: Record<string, unknown> = { name: e.name, size: e.bytes.length };
    file(e.bytes, listed, [...names, e.name]);
    return listed;
  });
}

export function encodeVaultAnswer(entries: MemoryVaultEntry[]): Uint8Array {
  const contents: Uint8Array[] = [];
  const head = encoder.encode(JSON.stringify(vaultListing(entries, (bytes) => contents.push(bytes))));
  const out = new Uint8Array(4 + head.length + contents.reduce((n, c) => n + c.length, 0));
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  let at = 4 + head.length;
  for (const c of contents) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

interface BridgeMessage {
  cmd: string;
  args: Record<string, any>;
}

/**
 * Answers the native bridge's file-system commands from `fs`, for code that runs the real client
 * outside the app (benchmarks). Returns a function that counts bridge round trips so far.
 */
export function installMemoryBridge(fs: MemoryFs, target: any = globalThis): () => number {
  let bridgeCalls = 0;
  const handler = {
    async postMessage(message: BridgeMessage): Promise<unknown> {
      bridgeCalls++;
      const a = message.args;
      switch (message.cmd) {
        case "plugin:fs|exists":
          return fs.exists(a.path);
        case "plugin:fs|mkdir":
          return fs.mkdir(a.path, a.options);
        case "plugin:fs|read_dir":
          return fs.readDir(a.path);
        case "plugin:fs|read_vault":
          return encodeVaultAnswer(await fs.readVault(a.path, a.options ?? {}));
        case "plugin:fs|read_file":
          return fs.readFile(a.path);
        case "plugin:fs|read_text_file":
          return fs.readTextFileBytes(a.path);
        case "plugin:fs|write_text_file":
          return fs.writeTextFile(a.path, a.contents, a.options);
        case "plugin:fs|remove":
          return fs.remove(a.path, a.options);
        case "plugin:fs|rename":
          return fs.rename(a.oldPath, a.newPath);
        default:
          throw new Error(`Command ${message.cmd} not allowed`);
      }
    },
  };
  const win = (target.window ??= target);
  win.webkit = { messageHandlers: { tidewright: handler } };
  return () => bridgeCalls;
}
