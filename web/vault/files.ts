/**
 * The vault on disk: the note tree and whole-file note operations.
 *
 * Everything goes through the shell's file-system client (`../platform/fs`). Every operation
 * takes absolute paths and rejects with the shell's own error unchanged, apart from the three
 * "already exists" texts below, which are the messages the user sees.
 *
 * Reading notes that are not valid UTF-8:
 * - `readNote(path)` returns the text with each malformed sequence replaced by U+FFFD (and a
 *   leading byte-order mark dropped); it does not fail on bad bytes, so the catalogue, search
 *   and scans still see such a note.
 * - `readNoteChecked(path)` returns `{ text, validUtf8 }` for callers that must know, e.g. to
 *   open such a note read-only or in source mode.
 * - `writeNote(path, text)` never writes a lossy decode back: when `text` holds U+FFFD and the
 *   file currently on disk is not valid UTF-8, it rejects with `NoteEncodingError` (a plain,
 *   user-readable message) and the file keeps its bytes. Text without U+FFFD, or a file that is
 *   valid UTF-8 (a real U+FFFD in it), is written normally.
 */
import * as fs from "../platform/fs";
import { decodeNote, isValidUtf8 } from "./noteText";
import { baseName, joinPath } from "./paths";

export interface TreeNode {
  kind: "dir" | "file";
  name: string;
  path: string;
  children?: TreeNode[];
}

export interface DirListingEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  children?: DirListingEntry[];
}

export interface NoteContent {
  text: string;
  /** False when the bytes were not valid UTF-8 and `text` is a lossy decode. */
  validUtf8: boolean;
}

export class NoteEncodingError extends Error {
  constructor(readonly path: string) {
    super(
      `Not saved: this note is not valid UTF-8, and saving it would replace the characters that could not be read. ${path}`,
    );
    this.name = "NoteEncodingError";
  }
}

const REPLACEMENT_CHAR = "\uFFFD";

// Base sensitivity: letter case and accents do not order names; digits compare as characters.
const nameCollator = new Intl.Collator(undefined, { sensitivity: "base" });

/** Lists a folder and all its sub-folders, one folder after the other, skipping dot-entries and links. */
export async function listDirRecursive(path: string): Promise<DirListingEntry[]> {
  const entries = await fs.readDir(path);
  const out: DirListingEntry[] = [];
  for (const entry of entries) {
    if (entry.name.startsWith(".")) continue;
    if (entry.isDirectory) {
      const children = await listDirRecursive(joinPath(path, entry.name));
      out.push({ name: entry.name, isFile: false, isDirectory: true, children });
    } else if (entry.isFile) {
      out.push({ name: entry.name, isFile: true, isDirectory: false });
    }
  }
  return out;
}

const isNoteName = (name: string) => name.toLowerCase().endsWith(".md");

function buildChildren(parentPath: string, entries: DirListingEntry[]): TreeNode[] {
  const nodes: TreeNode[] = [];
  for (const entry of entries) {
    if (entry.name.startsWith(".")) continue;
    const path = joinPath(parentPath, entry.name);
    if (entry.isDirectory) {
      const children = buildChildren(path, entry.children ?? []);
      if (children.length > 0) nodes.push({ kind: "dir", name: entry.name, path, children });
    } else if (entry.isFile && isNoteName(entry.name)) {
      nodes.push({ kind: "file", name: entry.name, path });
    }
  }
  // Array.prototype.sort is stable: equal names keep the listing order.
  return nodes.sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "dir" ? -1 : 1;
    return nameCollator.compare(a.name, b.name);
  });
}

/** The shell's one-answer listing in the form `buildChildren` reads. */
function asListing(entries: { name: string; children?: unknown[] }[]): DirListingEntry[] {
  return entries.map((e) =>
    e.children
      ? { name: e.name, isFile: false, isDirectory: true, children: asListing(e.children as { name: string }[]) }
      : { name: e.name, isFile: true, isDirectory: false },
  );
}

function treeOf(vaultPath: string, entries: { name: string; children?: unknown[] }[]): TreeNode {
  return { kind: "dir", name: baseName(vaultPath), path: vaultPath, children: buildChildren(vaultPath, asListing(entries)) };
}

/** The vault as a tree of notes: folders first, names without case and accents, empty folders left out. */
export async function loadVaultTree(vaultPath: string): Promise<TreeNode> {
  return treeOf(vaultPath, await fs.readVault(vaultPath));
}

/** The tree, and the paths of the temporary files interrupted writes left in its folders. */
export async function loadVaultTreeAndLeftovers(vaultPath: string): Promise<{ tree: TreeNode; leftovers: string[] }> {
  const entries = await fs.readVault(vaultPath, { leftovers: true });
  return { tree: treeOf(vaultPath, entries), leftovers: leftoversIn(vaultPath, entries) };
}

type ListedEntry = { name: string; children?: ListedEntry[]; leftover?: boolean };

/** The paths of the temporary files a listing made with `leftovers` flagged. */
export function leftoversIn(vaultPath: string, entries: readonly ListedEntry[]): string[] {
  const leftovers: string[] = [];
  const collect = (list: readonly ListedEntry[], dir: string) => {
    for (const e of list) {
      if (e.children) collect(e.children, joinPath(dir, e.name));
      else if (e.leftover) leftovers.push(joinPath(dir, e.name));
    }
  };
  collect(entries, vaultPath);
  return leftovers;
}

/** The tree of a listing in parts (see `fs.readVaultInParts`). */
export function partedTree(vaultPath: string, listing: fs.PartedEntry[]): TreeNode {
  return treeOf(vaultPath, listing);
}

/**
 * The files of each part of a listing in parts, in the order the part sends them: a note's path,
 * or null for a file the tree does not show; and the size listed.
 */
export function filesOfParts(vaultPath: string, listing: readonly fs.PartedEntry[], parts: number): [path: string | null, size: number][][] {
  const files: [string | null, number][][] = Array.from({ length: parts }, () => []);
  const walk = (entries: readonly fs.PartedEntry[], dir: string, names: string[]) => {
    for (const e of entries) {
      const path = joinPath(dir, e.name);
      if (e.children) walk(e.children, path, [...names, e.name]);
      else if (e.size !== undefined && e.part !== undefined) files[e.part]?.push([isListedNote([...names, e.name]) ? path : null, e.size]);
    }
  };
  walk(listing, vaultPath, []);
  return files;
}

/** Whether a file of the listing, by its names below the vault, is a note the tree shows. */
export function isListedNote(names: readonly string[]): boolean {
  return isNoteName(names[names.length - 1]) && !names.some((n) => n.startsWith("."));
}

export interface VaultContents {
  tree: TreeNode;
  /** The text of every note of the tree that could be read, as `readNote` gives it. */
  texts: Map<string, string>;
}

/**
 * The tree and every note's text, read by the shell in one go. Notes are decoded while the
 * rest is still arriving; `onText` hears of each as soon as it is.
 */
export async function readVault(vaultPath: string, onText?: (path: string, text: string) => void): Promise<VaultContents> {
  const texts = new Map<string, string>();
  // The notes the tree shows, as reading them one by one would give them.
  const take = (names: readonly string[], bytes: Uint8Array) => {
    if (!isListedNote(names)) return;
    let path = vaultPath;
    for (const n of names) path = joinPath(path, n);
    const text = decodeNote(bytes).text;
    texts.set(path, text);
    onText?.(path, text);
  };
  const entries = await fs.readVault(vaultPath, { texts: true }, take);
  return { tree: treeOf(vaultPath, entries), texts };
}

/** The note's text; malformed UTF-8 becomes U+FFFD and a leading byte-order mark is dropped. */
export async function readNote(path: string): Promise<string> {
  return (await readNoteChecked(path)).text;
}

/** Like `readNote`, and tells whether the file was valid UTF-8. */
export async function readNoteChecked(path: string): Promise<NoteContent> {
  const { text, validUtf8 } = decodeNote(await fs.readTextFileBytes(path));
  return { text, validUtf8 };
}

/** Writes the whole note as UTF-8 (no byte-order mark, line endings as given). */
export async function writeNote(path: string, text: string): Promise<void> {
  if (text.includes(REPLACEMENT_CHAR)) {
    let current: Uint8Array | null = null;
    try {
      current = await fs.readTextFileBytes(path);
    } catch {
      current = null; // a new file: nothing to protect
    }
    if (current && !isValidUtf8(current)) throw new NoteEncodingError(path);
  }
  await fs.writeTextFile(path, text);
}

/** Creates a note named `name` (".md" added unless it already ends so) in `folder`, holding `text`. */
export async function createNote(folder: string, name: string, text = ""): Promise<string> {
  const fileName = name.endsWith(".md") ? name : `${name}.md`;
  const path = joinPath(folder, fileName);
  if (await fs.exists(path)) throw new Error(`File already exists: ${path}`);
  // createNew: a file that appears after the check is never overwritten.
  await fs.writeTextFile(path, text, { createNew: true });
  return path;
}

/** Creates one folder (its parent must exist). */
export async function createFolder(parent: string, name: string): Promise<string> {
  const path = joinPath(parent, name);
  if (await fs.exists(path)) throw new Error(`Folder already exists: ${path}`);
  await fs.mkdir(path, { recursive: false });
  return path;
}

/** Renames or moves a note or folder; never onto an existing entry. */
export async function renameEntry(from: string, to: string): Promise<void> {
  if (await fs.exists(to)) throw new Error(`Target already exists: ${to}`);
  await fs.rename(from, to);
}

/** Removes a file, or a folder with everything in it. Confirmation is the caller's. */
export async function deleteEntry(path: string): Promise<void> {
  await fs.remove(path, { recursive: true });
}

/** The file-system half of the note store's dependencies. */
export const noteStoreFiles = {
  readBytes: (path: string) => fs.readTextFileBytes(path),
  writeText: (path: string, text: string, options: fs.WriteOptions) => fs.writeTextFile(path, text, options),
  makeFolder: (path: string) => fs.mkdir(path, { recursive: true }),
};
