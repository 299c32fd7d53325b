import { bytesFromNative, invoke, pluginKey } from "./invoke";

const k = (c: string) => pluginKey("fs", c);

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Thrown by `readTextFile` when a file's bytes are not valid UTF-8. */
export class InvalidUtf8Error extends Error {
  constructor(readonly path: string, readonly lossyText: string) {
    super(`File is not valid UTF-8: ${path}`);
  }
}

const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const lossyDecoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>(k("exists"), { path });
}

export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke<void>(k("mkdir"), { path, options });
}

/** Lists a folder without following symbolic links. */
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>(k("read_dir"), { path });
}

/** An entry of `readVault`: a folder with its entries, or a file (with its bytes when they were read). */
export interface VaultEntry {
  name: string;
  children?: VaultEntry[];
  bytes?: Uint8Array;
}

interface ListedEntry {
  name: string;
  children?: ListedEntry[];
  size?: number;
}

const utf8 = new TextDecoder();

/**
 * Lists a folder and everything below it in one answer, leaving out dot-entries, links and
 * anything that is neither a file nor a folder. With `texts`, each note's (".md") exact bytes
 * come too; a note that could not be read comes without them.
 */
export async function readVault(path: string, options: { texts?: boolean } = {}): Promise<VaultEntry[]> {
  const answer = bytesFromNative(await invoke<unknown>(k("read_vault"), { path, options }));
  // A little-endian length, the listing as JSON, then the files' bytes in listing order.
  const view = new DataView(answer.buffer, answer.byteOffset, answer.byteLength);
  const headLength = view.getUint32(0, true);
  const listing = JSON.parse(utf8.decode(answer.subarray(4, 4 + headLength))) as ListedEntry[];
  let at = 4 + headLength;
  const place = (entries: ListedEntry[]): VaultEntry[] =>
    entries.map((e) => {
      if (e.children) return { name: e.name, children: place(e.children) };
      if (e.size === undefined) return { name: e.name };
      const bytes = answer.subarray(at, at + e.size);
      at += e.size;
      return { name: e.name, bytes };
    });
  return place(listing);
}

export async function readFile(path: string): Promise<Uint8Array> {
  return bytesFromNative(await invoke<unknown>(k("read_file"), { path }));
}

/** The file's exact bytes. */
export async function readTextFileBytes(path: string): Promise<Uint8Array> {
  return bytesFromNative(await invoke<unknown>(k("read_text_file"), { path }));
}

/** Reads a text file; rejects with `InvalidUtf8Error` (carrying a lossy decode) when it is not UTF-8. */
export async function readTextFile(path: string): Promise<string> {
  const bytes = await readTextFileBytes(path);
  try {
    return strictDecoder.decode(bytes);
  } catch {
    throw new InvalidUtf8Error(path, lossyDecoder.decode(bytes));
  }
}

export interface WriteOptions {
  /** Fail with "File already exists: <path>" instead of replacing an existing file. */
  createNew?: boolean;
  /**
   * Write only while the file holds bytes of this SHA-256 (lower-case hex); otherwise fail with
   * "File changed on disk: <path>" or "File was deleted on disk: <path>".
   */
  expectedHash?: string;
}

/** Replaces the file atomically, or creates it exclusively with `createNew`. */
export function writeTextFile(path: string, contents: string, options: WriteOptions = {}): Promise<void> {
  return invoke<void>(k("write_text_file"), { path, contents, options });
}

export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke<void>(k("remove"), { path, options });
}

/** Renames; never replaces an existing target. */
export function rename(oldPath: string, newPath: string): Promise<void> {
  return invoke<void>(k("rename"), { oldPath, newPath });
}
