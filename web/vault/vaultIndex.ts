/**
 * One index per open vault: the tree, every note's text, the catalogue and the wikilink map,
 * loaded once when the vault opens and kept current by the app's own writes, creations, renames
 * and deletes (by the path that changed), and re-read in the background on request. Every reader
 * of the catalogue, the tree or the wikilink map (search, backlinks, "[[" suggestions, wikilink
 * opening, tasks, boards, graph, timeline, AI, sync) reads it here.
 *
 * Readers take a snapshot (`snapshot()`), and `subscribe` tells them when to take a new one and
 * which paths changed.
 */
import { buildWikilinkMap, catalogEntryFor, flattenNotePaths, type CatalogEntry, type WikilinkMap } from "./catalog";
import type { TreeNode } from "./files";

export interface VaultIndexDeps {
  loadTree(vaultPath: string): Promise<TreeNode>;
  /** A note's text (lossy for bytes that are not UTF-8); rejects when unreadable. */
  readText(path: string): Promise<string>;
}

export interface VaultSnapshot {
  readonly vaultPath: string;
  readonly tree: TreeNode;
  /** Every readable note, sorted by title. */
  readonly catalog: readonly CatalogEntry[];
  readonly wikilinks: WikilinkMap;
  /** Bumped by every change. */
  readonly version: number;
  /** The full text of a note, as last read or written by the app. */
  text(path: string): string | undefined;
}

/** What changed: `paths` lists the notes whose text changed or that came or went; null: everything. */
export interface IndexChange {
  paths: readonly string[] | null;
}

const titleCollator = new Intl.Collator();
const byTitle = (a: CatalogEntry, b: CatalogEntry) => titleCollator.compare(a.title, b.title);

export class VaultIndex {
  private tree: TreeNode;
  private texts = new Map<string, string>();
  private entries = new Map<string, CatalogEntry>();
  private cached: VaultSnapshot | null = null;
  private version = 0;
  private listeners = new Set<(change: IndexChange) => void>();
  private loading: Promise<void> | null = null;

  constructor(
    readonly vaultPath: string,
    private readonly deps: VaultIndexDeps,
  ) {
    this.tree = { kind: "dir", name: vaultPath.slice(vaultPath.lastIndexOf("/") + 1), path: vaultPath, children: [] };
  }

  /** Loads (or re-reads) the tree and every note; the old data stays until the new is complete. */
  load(): Promise<void> {
    this.loading ??= this.loadAll().finally(() => {
      this.loading = null;
    });
    return this.loading;
  }

  snapshot(): VaultSnapshot {
    if (this.cached) return this.cached;
    const catalog = [...this.entries.values()].sort(byTitle);
    const texts = this.texts;
    this.cached = {
      vaultPath: this.vaultPath,
      tree: this.tree,
      catalog,
      wikilinks: buildWikilinkMap(catalog),
      version: this.version,
      text: (path) => texts.get(path),
    };
    return this.cached;
  }

  subscribe(listener: (change: IndexChange) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The app wrote (or created) a note with this text. */
  noteWritten(path: string, text: string): void {
    const known = this.texts.has(path);
    this.setNote(path, text);
    if (!known) return void this.reloadTree([path]);
    this.changed([path]);
  }

  /** The app renamed or moved an entry (a note or a folder). */
  entryRenamed(from: string, to: string): void {
    const paths: string[] = [];
    for (const p of [...this.texts.keys()]) {
      if (p !== from && !p.startsWith(from + "/")) continue;
      const text = this.texts.get(p)!;
      this.dropNote(p);
      const moved = to + p.slice(from.length);
      this.setNote(moved, text);
      paths.push(p, moved);
    }
    void this.reloadTree(paths);
  }

  /** The app deleted an entry (a note or a folder). */
  entryDeleted(path: string): void {
    const paths = [...this.texts.keys()].filter((p) => p === path || p.startsWith(path + "/"));
    for (const p of paths) this.dropNote(p);
    void this.reloadTree(paths);
  }

  private async loadAll(): Promise<void> {
    const tree = await this.deps.loadTree(this.vaultPath);
    const paths = flattenNotePaths(tree);
    const texts = new Map<string, string>();
    // Many reads in flight: each is one round trip to the shell.
    const queue = [...paths];
    const worker = async () => {
      for (let p = queue.shift(); p !== undefined; p = queue.shift()) {
        try {
          texts.set(p, await this.deps.readText(p));
        } catch {
          // An unreadable note is simply not listed.
        }
      }
    };
    await Promise.all(Array.from({ length: 16 }, worker));
    this.tree = tree;
    this.texts = new Map();
    this.entries = new Map();
    for (const p of paths) {
      const t = texts.get(p);
      if (t !== undefined) this.setNote(p, t);
    }
    this.changed(null);
  }

  private async reloadTree(paths: string[]): Promise<void> {
    try {
      this.tree = await this.deps.loadTree(this.vaultPath);
    } catch (err) {
      console.error("[vault] failed to list the vault", err);
    }
    this.changed(paths);
  }

  private setNote(path: string, text: string): void {
    this.texts.set(path, text);
    try {
      this.entries.set(path, catalogEntryFor(this.vaultPath, path, text));
    } catch {
      this.entries.delete(path);
    }
  }

  private dropNote(path: string): void {
    this.texts.delete(path);
    this.entries.delete(path);
  }

  private changed(paths: readonly string[] | null): void {
    this.version++;
    this.cached = null;
    for (const l of [...this.listeners]) {
      try {
        l({ paths });
      } catch (err) {
        console.error("[vault] index listener failed", err);
      }
    }
  }
}
