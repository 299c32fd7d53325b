import { bytesFromNative, heldStream, invoke, invokeByteStream, NativeError, pluginKey } from "./invoke";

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
  /** A temporary file left by an interrupted write (listed with `leftovers`). */
  leftover?: boolean;
}

interface ListedEntry {
  name: string;
  children?: ListedEntry[];
  size?: number;
  leftover?: boolean;
}

const utf8 = new TextDecoder();

interface PendingFile {
  entry: VaultEntry;
  names: string[];
  start: number;
  end: number;
}

/** The listing at the head of a `read_vault` answer, once all of it is there. */
function takeListing(head: Uint8Array): { body: Uint8Array; listing: VaultEntry[]; files: PendingFile[] } | null {
  if (head.length < 4) return null;
  const headLength = new DataView(head.buffer, head.byteOffset, 4).getUint32(0, true);
  if (head.length < 4 + headLength) return null;
  const files: PendingFile[] = [];
  let at = 4 + headLength;
  const place = (entries: ListedEntry[], names: string[]): VaultEntry[] =>
    entries.map((e) => {
      if (e.children) return { name: e.name, children: place(e.children, [...names, e.name]) };
      const entry: VaultEntry = e.leftover ? { name: e.name, leftover: true } : { name: e.name };
      if (e.size !== undefined) {
        files.push({ entry, names: [...names, e.name], start: at, end: at + e.size });
        at += e.size;
      }
      return entry;
    });
  const listing = place(JSON.parse(utf8.decode(head.subarray(4, 4 + headLength))) as ListedEntry[], []);
  return { body: new Uint8Array(at), listing, files };
}

/**
 * Lists a folder and everything below it in one answer, leaving out dot-entries, links and
 * anything that is neither a file nor a folder. With `texts`, each note's (".md") exact bytes
 * come too; a note that could not be read comes without them. With `leftovers`, the temporary
 * files of interrupted writes are listed too (flagged), in folders that are listed. `onFile` is called with each
 * file's names below `path` and its bytes as soon as they have arrived, in listing order.
 */
export async function readVault(
  path: string,
  options: { texts?: boolean; leftovers?: boolean } = {},
  onFile?: (names: readonly string[], bytes: Uint8Array) => void,
): Promise<VaultEntry[]> {
  const stream = await invokeByteStream(k("read_vault"), { path, options });
  // A little-endian length, the listing as JSON, then the files' bytes in listing order.
  let head = new Uint8Array(0);
  let whole: { body: Uint8Array; listing: VaultEntry[]; files: PendingFile[] } | null = null;
  let filled = 0;
  let next = 0;
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (!whole) {
      const joined = new Uint8Array(head.length + value.length);
      joined.set(head);
      joined.set(value, head.length);
      head = joined;
      whole = takeListing(head);
      if (!whole) continue;
      filled = Math.min(head.length, whole.body.length);
      whole.body.set(head.subarray(0, filled));
    } else {
      const take = Math.min(whole.body.length - filled, value.length);
      whole.body.set(value.subarray(0, take), filled);
      filled += take;
    }
    const { body, files } = whole;
    for (; next < files.length && files[next].end <= filled; next++) {
      const f = files[next];
      f.entry.bytes = body.subarray(f.start, f.end);
      onFile?.(f.names, f.entry.bytes);
    }
  }
  if (!whole || filled < whole.body.length) throw new NativeError("Failed to receive the answer: it ended early");
  return whole.listing;
}

/** A listed entry of `readVaultInParts`: "part" says which part holds a file's bytes. */
export interface PartedEntry {
  name: string;
  children?: PartedEntry[];
  size?: number;
  part?: number;
  /** A temporary file left by an interrupted write (listed with `leftovers`). */
  leftover?: boolean;
}

/** The most parts `readVaultInParts` makes. */
export const MAX_VAULT_PARTS = 32;

/**
 * Like `readVault` with texts, but answered once the folders are listed: the notes' bytes come
 * in `parts` parts of about equal size by the sizes listed, each to be fetched once with
 * `vaultPartStream` (from a worker too) while the shell is still reading it. A part is a frame
 * per file it lists, in listing order (see `web/vault/partFrames.ts`): the file as it was read,
 * which may differ from the size listed, or a mark for one that could not be read.
 * `deflated`: the parts travel deflated (where the engine can inflate them), which
 * `vaultPartStream` is to be told. `digest`: a note the shell can digest comes as its digest
 * record (`web/vault/nativeDigest.ts`), without its task lines when `tasks` is false; "tasks":
 * as the record of its task lines alone (`web/vault/nativeTasks.ts`).
 */
export async function readVaultInParts(
  path: string,
  parts: number,
  options: { leftovers?: boolean; digest?: boolean | "tasks"; tasks?: boolean } = {},
): Promise<{ listing: PartedEntry[]; parts: string[]; deflated: boolean }> {
  // The engine's pipe to the page costs per chunk: deflated, notes take about a third of them.
  const deflate = typeof DecompressionStream !== "undefined";
  // A little-endian length, then the head as JSON.
  const answer = bytesFromNative(await invoke<unknown>(k("read_vault"), { path, options: { texts: true, parts, deflate, ...options } }));
  const length = new DataView(answer.buffer, answer.byteOffset, 4).getUint32(0, true);
  return { ...JSON.parse(utf8.decode(answer.subarray(4, 4 + length))), deflated: deflate };
}

/** The frames of one part of `readVaultInParts` as they arrive; callable from a worker. */
export async function vaultPartStream(key: string, deflated = false): Promise<ReadableStream<Uint8Array>> {
  const stream = await heldStream(key);
  return deflated ? (stream as ReadableStream<BufferSource>).pipeThrough(new DecompressionStream("deflate-raw")) : stream;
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
