/**
 * One index per open vault: the tree, every note's text, the catalogue and the wikilink map,
 * loaded once when the vault opens and kept current by the app's own writes, creations, renames
 * and deletes (by the path that changed), and re-read in the background on request. Every reader
 * of the catalogue, the tree or the wikilink map (search, backlinks, "[[" suggestions, wikilink
 * opening, tasks, boards, graph, timeline, AI, sync) reads it here.
 *
 * Readers take a snapshot (`snapshot()`), and `subscribe` tells them when to take a new one and
 * which paths changed. A snapshot never changes once taken (apart from `text`, which reads the
 * latest text), so React can compare snapshots and their catalogues by identity.
 *
 * What a snapshot holds equals what a fresh load computes: the catalogue in the order of
 * `loadCatalog` (by title, equal titles in tree order) and the wikilink map built from it.
 */
import { buildWikilinkMap, catalogBodyPieces, catalogEntryFor, flattenNotePaths, type CatalogEntry, type WikilinkMap } from "./catalog";
import type { TreeNode } from "./files";
import { linkTargets } from "./links";
import { inSlices } from "./slices";

export { linkTargets };

export interface VaultIndexDeps {
  loadTree(vaultPath: string): Promise<TreeNode>;
  /**
   * The tree and the text of every readable note in it (lossy for bytes that are not UTF-8),
   * in one go; rejects when the vault cannot be listed.
   */
  readVault(
    vaultPath: string,
    onText?: (path: string, text: string) => void,
  ): Promise<{ tree: TreeNode; texts: ReadonlyMap<string, string> }>;
  /** Background re-reads start at most this often (ms); default 5 s. */
  minRefreshInterval?: number;
  now?: () => number;
}

export interface VaultSnapshot {
  readonly vaultPath: string;
  readonly tree: TreeNode;
  /** Every readable note, sorted by title (equal titles in tree order). */
  readonly catalog: readonly CatalogEntry[];
  readonly wikilinks: WikilinkMap;
  /** Bumped by every change. */
  readonly version: number;
  /** False until the first load has completed. */
  readonly loaded: boolean;
  /** The full text of a note, as last read or written by the app. */
  text(path: string): string | undefined;
  /** The catalogue entry of a note. */
  entry(path: string): CatalogEntry | undefined;
  /**
   * Paths of the notes whose catalogue body holds a wikilink whose trimmed target is exactly
   * `target` (what the backlinks panel looks for), in no particular order.
   */
  linkersOf(target: string): readonly string[];
}

/** What changed: `paths` lists the notes whose text changed or that came or went; null: everything. */
export interface IndexChange {
  paths: readonly string[] | null;
}

type Op =
  | { kind: "written"; path: string; text: string }
  | { kind: "renamed"; from: string; to: string }
  | { kind: "deleted"; path: string };

interface NoteFacts {
  entry: CatalogEntry | null;
  targets: Set<string>;
}

const titleCollator = new Intl.Collator();
const isAtOrInside = (p: string, entry: string) => p === entry || p.startsWith(entry + "/");

export class VaultIndex {
  private tree: TreeNode;
  private texts = new Map<string, string>();
  private entries = new Map<string, CatalogEntry>();
  /** Position of each note in tree order; the tie-break of equal titles. */
  private treeOrder = new Map<string, number>();
  private catalog: CatalogEntry[] = [];
  private catalogShared = false;
  private targetsOf = new Map<string, Set<string>>();
  private linkers = new Map<string, Set<string>>();
  private cached: VaultSnapshot | null = null;
  private version = 0;
  private loaded = false;
  private listeners = new Set<(change: IndexChange) => void>();
  private loading: Promise<void> | null = null;
  /** The app's own changes made while a load runs, laid over its result. */
  private opsDuringLoad: Op[] | null = null;
  private lastLoadAt = -Infinity;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private treeReload: Promise<void> | null = null;
  private treeReloadAgain = false;
  private disposed = false;
  /** While a load fills fresh maps no snapshot can see them, so link sets change in place. */
  private filling = false;

  /** `tree`: the vault's listing when the caller already has one (shown until the load ends). */
  constructor(
    readonly vaultPath: string,
    private readonly deps: VaultIndexDeps,
    tree?: TreeNode,
  ) {
    this.tree = tree ?? { kind: "dir", name: vaultPath.slice(vaultPath.lastIndexOf("/") + 1), path: vaultPath, children: [] };
  }

  /** Resolves once the first load has completed (starting it when nobody has). */
  ready(): Promise<void> {
    if (this.loaded) return Promise.resolve();
    return this.loading ?? this.load();
  }

  /** Lists the vault again now (after a file operation); resolves when the new tree is in. */
  listTree(): Promise<void> {
    return this.reloadTree([]);
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  /** Loads (or re-reads) the tree and every note; the old data stays until the new is complete. */
  load(): Promise<void> {
    this.loading ??= this.loadAll().finally(() => {
      this.loading = null;
      this.lastLoadAt = this.now();
    });
    return this.loading;
  }

  /**
   * Asks for a background re-read (the window regained focus, an outside change was seen). Runs
   * at once when the last load is old enough, else once when it becomes so; requests in between
   * share that one run.
   */
  refresh(): void {
    if (this.disposed || this.refreshTimer !== null) return;
    if (this.loading) {
      // One more after the running load: it may have listed the vault before the change.
      this.refreshTimer = setTimeout(() => {
        this.refreshTimer = null;
        void this.loading?.finally(() => this.refresh());
      }, 0);
      return;
    }
    const wait = Math.max(0, this.lastLoadAt + (this.deps.minRefreshInterval ?? 5000) - this.now());
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      if (this.disposed) return;
      this.load().catch((err) => console.error("[vault] failed to re-read the vault", err));
    }, wait);
  }

  /** Stops background work (the vault was closed). */
  dispose(): void {
    this.disposed = true;
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.listeners.clear();
  }

  snapshot(): VaultSnapshot {
    if (this.cached) return this.cached;
    const catalog = this.catalog;
    this.catalogShared = true;
    const texts = this.texts;
    const entries = this.entries;
    let wikilinks: WikilinkMap | null = null;
    // Frozen copies of the link sets would cost a pass over the vault per change; the sets are
    // replaced (never changed) when a note changes, so a snapshot's view of them stays put.
    const linkers = new Map(this.linkers);
    this.cached = {
      vaultPath: this.vaultPath,
      tree: this.tree,
      catalog,
      get wikilinks() {
        return (wikilinks ??= buildWikilinkMap(catalog as CatalogEntry[]));
      },
      version: this.version,
      loaded: this.loaded,
      text: (path) => texts.get(path),
      entry: (path) => entries.get(path),
      linkersOf: (target) => [...(linkers.get(target) ?? [])],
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
    if (!isAtOrInside(path, this.vaultPath) || path === this.vaultPath) return;
    this.opsDuringLoad?.push({ kind: "written", path, text });
    if (this.texts.get(path) === text) return;
    const known = this.texts.has(path);
    if (!known && !path.toLowerCase().endsWith(".md")) return;
    this.setNote(path, text);
    if (!known) return void this.reloadTree([path]);
    this.changed([path]);
  }

  /** The app renamed or moved an entry (a note or a folder). */
  entryRenamed(from: string, to: string): void {
    this.opsDuringLoad?.push({ kind: "renamed", from, to });
    const paths = this.applyRename(from, to);
    void this.reloadTree(paths);
  }

  /** The app deleted an entry (a note or a folder). */
  entryDeleted(path: string): void {
    this.opsDuringLoad?.push({ kind: "deleted", path });
    const paths = this.applyDelete(path);
    void this.reloadTree(paths);
  }

  // ---------------------------------------------------------------- loading

  private async loadAll(): Promise<void> {
    const ops: Op[] = [];
    this.opsDuringLoad = ops;
    try {
      // One answer: the shell walks the vault and reads every note (an unreadable one is
      // simply not listed). The tree the caller listed shows meanwhile.
      // Each note's catalogue entry and links are worked out as its text arrives, the rest
      // (from a reader that gives them all at the end) in slices: the page paints meanwhile.
      const facts = new Map<string, { text: string; facts: NoteFacts }>();
      const { tree, texts } = await this.deps.readVault(this.vaultPath, (p, t) =>
        facts.set(p, { text: t, facts: this.noteFacts(p, t) }),
      );
      if (this.disposed) return;
      const paths = flattenNotePaths(tree);
      await inSlices(paths, (p) => {
        const t = texts.get(p);
        if (t !== undefined && facts.get(p)?.text !== t) facts.set(p, { text: t, facts: this.noteFacts(p, t) });
      });
      if (this.disposed) return;

      const before = this.loaded ? this.texts : null;
      const sameTree = sameTreeAs(this.tree, tree);
      if (!sameTree) this.tree = tree;
      this.texts = new Map();
      this.entries = new Map();
      this.targetsOf = new Map();
      this.linkers = new Map();
      this.treeOrder = new Map(paths.map((p, i) => [p, i]));
      this.filling = true;
      for (const p of paths) {
        const t = texts.get(p);
        if (t !== undefined) this.setNote(p, t, false, facts.get(p)!.facts);
      }
      this.filling = false;
      // What the app itself did meanwhile is newer than what the load read.
      let replayed = false;
      for (const op of ops) {
        replayed = true;
        if (op.kind === "written") this.setNote(op.path, op.text, false);
        else if (op.kind === "renamed") this.applyRename(op.from, op.to, false);
        else this.applyDelete(op.path, false);
      }
      this.resortCatalog();
      this.loaded = true;
      if (replayed) void this.reloadTree([]);
      if (!before) return this.changed(null);
      const changedPaths = diffTexts(before, this.texts);
      if (changedPaths.length > 0 || replayed) this.changed(changedPaths);
      else if (!sameTree) this.changed([]);
    } finally {
      if (this.opsDuringLoad === ops) this.opsDuringLoad = null;
    }
  }

  /** Lists the vault again after a creation, rename or delete; one listing at a time. */
  private reloadTree(paths: string[]): Promise<void> {
    this.changed(paths);
    if (this.treeReload) {
      this.treeReloadAgain = true;
      return this.treeReload;
    }
    const run = async () => {
      do {
        this.treeReloadAgain = false;
        try {
          const tree = await this.deps.loadTree(this.vaultPath);
          if (this.disposed) return;
          if (sameTreeAs(this.tree, tree)) {
            // A note the listing leaves out (in a dot-folder, say) may have been placed meanwhile.
            const listed = this.catalog.length;
            this.resortCatalog();
            if (this.catalog.length !== listed) this.changed([]);
            continue;
          }
          this.tree = tree;
          this.treeOrder = new Map(flattenNotePaths(tree).map((p, i) => [p, i]));
          // Notes the listing no longer shows (a race with a delete) leave; new ones need a text.
          this.resortCatalog();
          this.changed([]);
        } catch (err) {
          console.error("[vault] failed to list the vault", err);
        }
      } while (this.treeReloadAgain && !this.disposed);
    };
    this.treeReload = run().finally(() => {
      this.treeReload = null;
    });
    return this.treeReload;
  }

  // ---------------------------------------------------------------- the model

  private applyRename(from: string, to: string, resort = true): string[] {
    const paths: string[] = [];
    for (const p of [...this.texts.keys()]) {
      if (!isAtOrInside(p, from)) continue;
      const text = this.texts.get(p)!;
      this.dropNote(p, false);
      const moved = to + p.slice(from.length);
      // Until the tree is listed again, a moved note keeps its old place among equal titles.
      const order = this.treeOrder.get(p);
      if (order !== undefined) this.treeOrder.set(moved, order);
      this.setNote(moved, text, false);
      paths.push(p, moved);
    }
    if (resort && paths.length > 0) this.resortCatalog();
    return paths;
  }

  private applyDelete(path: string, resort = true): string[] {
    const paths = [...this.texts.keys()].filter((p) => isAtOrInside(p, path));
    for (const p of paths) this.dropNote(p, false);
    if (resort && paths.length > 0) this.resortCatalog();
    return paths;
  }

  /** What the index keeps of a note's text (a note that cannot be processed has no entry). */
  private noteFacts(path: string, text: string): NoteFacts {
    let entry: CatalogEntry | null;
    try {
      entry = catalogEntryFor(this.vaultPath, path, text);
    } catch {
      entry = null;
    }
    // No link can reach into the marker of a cut body; the text before it is a view into the note.
    return { entry, targets: entry ? linkTargets(catalogBodyPieces(entry)[0]) : new Set() };
  }

  /** Sets a note's text; `place` keeps the catalogue sorted at once (else the caller resorts). */
  private setNote(path: string, text: string, place = true, facts = this.noteFacts(path, text)): void {
    this.texts.set(path, text);
    const { entry } = facts;
    const old = this.entries.get(path);
    if (entry) this.entries.set(path, entry);
    else this.entries.delete(path);
    this.setLinks(path, facts.targets);
    if (!place) return;
    const catalog = this.ownCatalog();
    const at = old ? catalog.indexOf(old) : -1;
    if (entry && at >= 0 && old!.title === entry.title) {
      catalog[at] = entry;
      return;
    }
    if (at >= 0) catalog.splice(at, 1);
    if (entry) catalog.splice(this.insertionPoint(catalog, entry), 0, entry);
  }

  private dropNote(path: string, place = true): void {
    const old = this.entries.get(path);
    this.texts.delete(path);
    this.entries.delete(path);
    this.setLinks(path, new Set());
    if (!place || !old) return;
    const catalog = this.ownCatalog();
    const at = catalog.indexOf(old);
    if (at >= 0) catalog.splice(at, 1);
  }

  private setLinks(path: string, targets: Set<string>): void {
    const before = this.targetsOf.get(path);
    if (before) {
      for (const t of before) {
        if (targets.has(t)) continue;
        const set = new Set(this.linkers.get(t));
        set.delete(path);
        if (set.size === 0) this.linkers.delete(t);
        else this.linkers.set(t, set);
      }
    }
    for (const t of targets) {
      if (before?.has(t)) continue;
      const set = this.linkers.get(t);
      if (this.filling && set) set.add(path);
      else this.linkers.set(t, new Set(set).add(path));
    }
    if (targets.size > 0) this.targetsOf.set(path, targets);
    else this.targetsOf.delete(path);
  }

  private order(path: string): number {
    return this.treeOrder.get(path) ?? Number.MAX_SAFE_INTEGER;
  }

  private compare(a: CatalogEntry, b: CatalogEntry): number {
    return titleCollator.compare(a.title, b.title) || this.order(a.path) - this.order(b.path);
  }

  private insertionPoint(catalog: CatalogEntry[], entry: CatalogEntry): number {
    let lo = 0;
    let hi = catalog.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.compare(catalog[mid], entry) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  private resortCatalog(): void {
    // Only notes the tree lists belong in the catalogue, as in a fresh load.
    const listed = [...this.entries.values()].filter((e) => this.treeOrder.has(e.path));
    this.catalog = listed.sort((a, b) => this.compare(a, b));
    this.catalogShared = false;
  }

  private ownCatalog(): CatalogEntry[] {
    if (this.catalogShared) {
      this.catalog = this.catalog.slice();
      this.catalogShared = false;
    }
    return this.catalog;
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

function sameTreeAs(a: TreeNode, b: TreeNode): boolean {
  if (a.kind !== b.kind || a.name !== b.name || a.path !== b.path) return false;
  const ac = a.children ?? [];
  const bc = b.children ?? [];
  return ac.length === bc.length && ac.every((c, i) => sameTreeAs(c, bc[i]));
}

function diffTexts(before: Map<string, string>, after: Map<string, string>): string[] {
  const out: string[] = [];
  for (const [p, t] of after) if (before.get(p) !== t) out.push(p);
  for (const p of before.keys()) if (!after.has(p)) out.push(p);
  return out;
}
