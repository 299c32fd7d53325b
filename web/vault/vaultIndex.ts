/**
 * One index per open vault: the tree, the catalogue, the wikilink map and each note's facts,
 * loaded once when the vault opens and kept current by the app's own writes, creations, renames
 * and deletes (by the path that changed), and re-read in the background on request. Every reader
 * of the catalogue, the tree or the wikilink map (search, backlinks, "[[" suggestions, wikilink
 * opening, tasks, boards, graph, timeline, AI, sync) reads it here.
 *
 * Readers take a snapshot (`snapshot()`), and `subscribe` tells them when to take a new one and
 * which paths changed. A snapshot never changes once taken, so React can compare snapshots and
 * their catalogues by identity.
 *
 * No note's full text is kept: what the readers need of it is worked out once per note (see
 * `digestNote`): the catalogue entry, the links, a hash to tell a change, and the facts of the
 * extractors the app hands in. A reader that needs a note's whole text reads the file.
 *
 * What a snapshot holds equals what a fresh load computes: the catalogue in the order of
 * `loadCatalog` (by title, equal titles in tree order) and the wikilink map built from it.
 */
import { buildWikilinkMap, fileNameTitle, flattenNotePaths, movedCatalogEntry, slugOf, type CatalogEntry, type WikilinkMap } from "./catalog";
import type { TreeNode } from "./files";
import { compareEntries, IndexFill, sameTreeAs, type LoadParts } from "./indexFill";
import { LinkIndex } from "./linkIndex";
import { linkTargets } from "./links";
import type { LazyNoteFacts } from "./lazyFacts";
import type { LoadedVault } from "./loadWorkers";
import { digestNote, extractFacts, extractorsWhere, textHash, type NoteDigest, type NoteExtractors } from "./noteDigest";
import { inSlices } from "./slices";

export { linkTargets };
export type { LoadParts };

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
  /**
   * Loads the vault off the page (the tree and every note's digest); when it fails, the load
   * falls back to `readVault`. `parts` may hear of the notes as they come, before it resolves.
   */
  loadDigests?(vaultPath: string, parts?: LoadParts): Promise<LoadedVault>;
  /** The features' per-note extractors; their results are the snapshot's `fact`s. */
  extractors?: NoteExtractors;
  /**
   * Facts the vault's load leaves out (`loadDigests` must not give them), loaded for the whole
   * vault by `loadLazyFacts` once asked for (`VaultIndex.loadFacts`). The app's writes still give
   * them, their extractors being among `extractors`.
   */
  lazyFacts?: readonly string[];
  /** The lazy fact `name` of every readable note, with the hash of the text it was read from. */
  loadLazyFacts?(vaultPath: string, name: string): Promise<ReadonlyMap<string, LazyNoteFacts>>;
  /** A note's text, read again to work out its facts at a new path after a rename. */
  readText?(path: string): Promise<string>;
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
  /** What the extractor `name` found in the note, as last read or written by the app. */
  fact<T>(name: string, path: string): T | undefined;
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

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

const isAtOrInside = (p: string, entry: string) => p === entry || p.startsWith(entry + "/");

export class VaultIndex {
  private tree: TreeNode;
  /** The hash of every note's text: what the index knows of. */
  private hashes = new Map<string, number>();
  private facts = new Map<string, Record<string, unknown>>();
  private titleFromName = new Set<string>();
  /** Moved notes whose facts are being read again. */
  private factsToRead = new Set<string>();
  private entries = new Map<string, CatalogEntry>();
  /** Position of each note in tree order; the tie-break of equal titles. */
  private treeOrder = new Map<string, number>();
  private catalog: CatalogEntry[] = [];
  private catalogShared = false;
  private links = new LinkIndex();
  /** A snapshot holds `links`: the next change copies it first. */
  private linksShared = false;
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
  /** The extractors of a load: those of the lazy facts left out. */
  private readonly loadExtractors: NoteExtractors | undefined;
  /** Lazy facts loaded since the vault's last load; the loads of others under way. */
  private lazyLoaded = new Set<string>();
  private lazyLoading = new Map<string, Promise<void>>();
  /** A re-read's changed notes whose lazy facts are being read again. */
  private lazyPatch: Promise<void> | null = null;
  /** The notes that patch has yet to give their lazy facts: a later re-read must not take them as done. */
  private lazyUnpatched = new Set<string>();
  /** Bumped by each load of the vault that lands. */
  private loadsLanded = 0;

  /** `tree`: the vault's listing when the caller already has one (shown until the load ends). */
  constructor(
    readonly vaultPath: string,
    private readonly deps: VaultIndexDeps,
    tree?: TreeNode,
  ) {
    this.tree = tree ?? { kind: "dir", name: vaultPath.slice(vaultPath.lastIndexOf("/") + 1), path: vaultPath, children: [] };
    const lazy = new Set(deps.loadLazyFacts ? deps.lazyFacts : []);
    this.loadExtractors = deps.extractors && extractorsWhere(deps.extractors, (name) => !lazy.has(name));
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

  /**
   * Loads the lazy fact `name` for every note, once per load of the vault (a call meanwhile joins
   * it), then tells the listeners; resolves at once for a fact that is not lazy. A note written or
   * changed since the lazy load read it keeps the facts of its own digest; a re-read keeps those of
   * the notes it found unchanged. Rejects when the load fails; the next call tries again.
   */
  loadFacts(name: string): Promise<void> {
    const load = this.deps.loadLazyFacts;
    if (!load || !this.deps.lazyFacts?.includes(name)) return Promise.resolve();
    // A note the patch could not read again leaves the fact to a whole load.
    if (this.lazyPatch) return this.lazyPatch.then(() => this.loadFacts(name));
    if (this.lazyLoaded.has(name)) return Promise.resolve();
    let running = this.lazyLoading.get(name);
    if (!running) {
      running = this.loadLazy(name, load).finally(() => this.lazyLoading.delete(name));
      this.lazyLoading.set(name, running);
    }
    return running;
  }

  private async loadLazy(name: string, load: NonNullable<VaultIndexDeps["loadLazyFacts"]>): Promise<void> {
    for (;;) {
      await this.ready();
      const landed = this.loadsLanded;
      const found = await load(this.vaultPath, name);
      if (this.disposed) return;
      // A load of the vault landed meanwhile: its notes changed since may lack the fact.
      if (this.loadsLanded !== landed) continue;
      this.ownMaps();
      for (const [path, note] of found) {
        // Only where the index still holds the text that was read.
        if (this.hashes.get(path) === note.hash) this.setFacts(path, [name], note.facts);
      }
      this.lazyUnpatched = new Set();
      this.lazyLoaded.add(name);
      this.changed([]);
      return;
    }
  }

  /**
   * After a re-read: the lazy facts `names` of each note whose text it found unchanged are kept;
   * those of the few notes that changed are worked out from their text, read again. Beyond a few,
   * the facts are left to a whole load when next asked for.
   */
  private carryLazyFacts(names: string[], before: ReadonlyMap<string, number>, beforeFacts: ReadonlyMap<string, Record<string, unknown>>): void {
    const changed: string[] = [];
    const unpatched = this.lazyUnpatched;
    this.lazyUnpatched = new Set();
    for (const [path, hash] of this.hashes) {
      // A note an earlier patch had yet to read again has no lazy facts to carry.
      if (before.get(path) !== hash || unpatched.has(path)) {
        changed.push(path);
        continue;
      }
      const old = beforeFacts.get(path);
      if (!old) continue;
      if (names.some((name) => name in old)) this.setFacts(path, names, old);
    }
    const read = this.deps.readText;
    if (changed.length > LAZY_REREADS || (changed.length > 0 && !read)) return;
    for (const name of names) this.lazyLoaded.add(name);
    if (changed.length === 0) return;
    this.lazyUnpatched = new Set(changed);
    const extractors = extractorsWhere(this.deps.extractors ?? {}, (name) => names.includes(name));
    const landed = this.loadsLanded;
    const patch = (async () => {
      const texts = await Promise.all(changed.map((path) => read!(path).catch(() => null)));
      if (this.disposed || this.loadsLanded !== landed) return;
      this.ownMaps();
      const patched: string[] = [];
      changed.forEach((path, i) => {
        const text = texts[i];
        // Changed again since the re-read: its facts wait for the next one.
        if (text === null || textHash(text) !== this.hashes.get(path)) {
          for (const name of names) this.lazyLoaded.delete(name);
          return;
        }
        this.setFacts(path, names, extractFacts(this.vaultPath, path, text, extractors));
        this.lazyUnpatched.delete(path);
        patched.push(path);
      });
      if (patched.length > 0) this.changed(patched);
    })();
    const tracked: Promise<void> = patch.finally(() => {
      if (this.lazyPatch === tracked) this.lazyPatch = null;
    });
    this.lazyPatch = tracked;
  }

  /** Sets the facts `names` of a note as `found` has them (absent there: none), keeping its others. */
  private setFacts(path: string, names: readonly string[], found: Readonly<Record<string, unknown>> | null): void {
    const facts: Record<string, unknown> = { ...this.facts.get(path) };
    for (const name of names) {
      if (found && name in found) facts[name] = found[name];
      else delete facts[name];
    }
    if (Object.keys(facts).length > 0) this.facts.set(path, facts);
    else this.facts.delete(path);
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
    const facts = this.facts;
    const entries = this.entries;
    this.mapsShared = true;
    let wikilinks: WikilinkMap | null = null;
    const links = this.links;
    this.linksShared = true;
    this.cached = {
      vaultPath: this.vaultPath,
      tree: this.tree,
      catalog,
      get wikilinks() {
        return (wikilinks ??= buildWikilinkMap(catalog as CatalogEntry[]));
      },
      version: this.version,
      loaded: this.loaded,
      fact: <T>(name: string, path: string) => facts.get(path)?.[name] as T | undefined,
      entry: (path) => entries.get(path),
      linkersOf: (target) => links.linkersOf(target).slice(),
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
    const root = this.vaultPath.endsWith("/") ? this.vaultPath : this.vaultPath + "/";
    if (!path.startsWith(root) || path === root) return;
    // What a read of the bytes written gives: lone surrogates went as U+FFFD.
    text = text.replace(LONE_SURROGATE, "\uFFFD");
    this.opsDuringLoad?.push({ kind: "written", path, text });
    const hash = textHash(text);
    if (this.hashes.get(path) === hash) return;
    const known = this.hashes.has(path);
    if (!known && !path.toLowerCase().endsWith(".md")) return;
    this.setNote(path, this.digest(path, text));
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
      const loaded = await this.loadDigests();
      if (!loaded || this.disposed) return;
      const { tree, digests } = loaded;
      // Taken in as the parts came; or here, from a load that gave them only at the end.
      const fill = loaded.fill?.holds(tree, digests) ? loaded.fill : IndexFill.of(tree, digests);

      const before = this.loaded ? this.hashes : null;
      const beforeFacts = this.facts;
      const wereLoaded = [...this.lazyLoaded];
      const sameTree = fill.sameAs(this.tree, tree);
      if (!sameTree) this.tree = tree;
      this.hashes = fill.hashes;
      this.facts = fill.facts;
      this.mapsShared = false;
      this.titleFromName = fill.titleFromName;
      this.entries = fill.entries;
      this.links = fill.links;
      this.linksShared = false;
      this.treeOrder = fill.treeOrder;
      this.catalog = fill.catalog;
      this.catalogShared = false;
      // The load left the lazy facts out: each is loaded again when next asked for, or, after a
      // re-read, carried over for the notes it found unchanged.
      this.lazyLoaded.clear();
      this.loadsLanded++;
      if (before && wereLoaded.length > 0) this.carryLazyFacts(wereLoaded, before, beforeFacts);
      // What the app itself did meanwhile is newer than what the load read.
      let replayed = false;
      for (const op of ops) {
        replayed = true;
        if (op.kind === "written") this.setNote(op.path, this.digest(op.path, op.text), false);
        else if (op.kind === "renamed") this.applyRename(op.from, op.to, false);
        else this.applyDelete(op.path, false);
      }
      if (replayed) this.resortCatalog();
      this.loaded = true;
      if (replayed) void this.reloadTree([]);
      if (!before) return this.changed(null);
      const changedPaths = diffHashes(before, this.hashes);
      if (changedPaths.length > 0 || replayed) this.changed(changedPaths);
      else if (!sameTree) this.changed([]);
    } finally {
      if (this.opsDuringLoad === ops) this.opsDuringLoad = null;
    }
  }

  /** The tree and every readable note's digest: off the page where it can, else here. */
  private async loadDigests(): Promise<{ tree: TreeNode; digests: Map<string, NoteDigest>; fill?: IndexFill } | null> {
    if (this.deps.loadDigests) {
      // A failed load leaves it behind, half filled and never seen.
      const fill = new IndexFill(this.tree);
      try {
        return { ...(await this.deps.loadDigests(this.vaultPath, fill)), fill };
      } catch (err) {
        if (this.disposed) return null;
        console.warn("[vault] the load workers failed; loading on the page", err);
      }
    }
    // One answer: the shell walks the vault and reads every note (an unreadable one is simply
    // not listed). Each note is worked out as its text arrives, the rest (from a reader that
    // gives them all at the end) in slices: the page paints meanwhile.
    const digests = new Map<string, NoteDigest>();
    const { tree, texts } = await this.deps.readVault(this.vaultPath, (p, t) => digests.set(p, this.digest(p, t, this.loadExtractors)));
    if (this.disposed) return null;
    await inSlices(flattenNotePaths(tree), (p) => {
      const t = texts.get(p);
      if (t !== undefined && !digests.has(p)) digests.set(p, this.digest(p, t, this.loadExtractors));
    });
    return this.disposed ? null : { tree, digests };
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
          const placed = (this.placedDuringListing = new Set());
          const tree = await this.deps.loadTree(this.vaultPath);
          this.placedDuringListing = null;
          if (this.disposed) return;
          this.followListing(tree, placed);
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
    for (const p of [...this.hashes.keys()]) {
      if (!isAtOrInside(p, from)) continue;
      const moved = to + p.slice(from.length);
      const entry = this.entries.get(p);
      const fromName = this.titleFromName.has(p);
      const digest: NoteDigest = {
        hash: this.hashes.get(p)!,
        entry: entry ? movedCatalogEntry(entry, moved, slugOf(this.vaultPath, moved), fromName ? fileNameTitle(moved) : entry.title) : null,
        titleFromName: fromName,
        targets: this.links.targetsOf.get(p) ?? [],
        // The facts name the note's path: worked out again from its text at the new one.
        facts: null,
      };
      const hadFacts = this.facts.has(p) || this.factsToRead.delete(p);
      this.dropNote(p, false);
      // Until the tree is listed again, a moved note keeps its old place among equal titles.
      const order = this.treeOrder.get(p);
      if (order !== undefined) this.treeOrder.set(moved, order);
      this.setNote(moved, digest, false);
      if (hadFacts) this.readFactsAgain(moved, digest.hash);
      paths.push(p, moved);
    }
    if (resort && paths.length > 0) this.resortCatalog();
    return paths;
  }

  private placedDuringListing: Set<string> | null = null;

  /** Drops the notes `tree` does not list (unless placed since it was asked for) and reads the ones it lists unknown. */
  private followListing(tree: TreeNode, placed: Set<string>): void {
    // A load running lists and reads the vault itself.
    if (this.opsDuringLoad) return;
    const listed = new Set(flattenNotePaths(tree));
    const dropped = [...this.hashes.keys()].filter((p) => !listed.has(p) && !placed.has(p));
    for (const p of dropped) this.dropNote(p);
    if (dropped.length > 0) this.changed(dropped);
    const read = this.deps.readText;
    if (!read) return;
    for (const p of listed) {
      if (this.hashes.has(p)) continue;
      read(p).then(
        (text) => {
          if (this.disposed || this.hashes.has(p) || !this.treeOrder.has(p)) return;
          this.setNote(p, this.digest(p, text));
          this.changed([p]);
        },
        () => {},
      );
    }
  }

  private readFactsAgain(path: string, hash: number): void {
    const read = this.deps.readText;
    if (!read) return;
    this.factsToRead.add(path);
    read(path).then(
      (text) => {
        if (!this.factsToRead.delete(path)) return;
        // A write or another load since has its own facts.
        if (this.disposed || this.hashes.get(path) !== hash) return;
        this.setNote(path, this.digest(path, text));
        this.changed([path]);
      },
      (err) => {
        if (this.factsToRead.delete(path)) console.warn("[vault] could not read a moved note again", path, err);
      },
    );
  }

  private applyDelete(path: string, resort = true): string[] {
    const paths = [...this.hashes.keys()].filter((p) => isAtOrInside(p, path));
    for (const p of paths) this.dropNote(p, false);
    if (resort && paths.length > 0) this.resortCatalog();
    return paths;
  }

  private digest(path: string, text: string, extractors = this.deps.extractors): NoteDigest {
    return digestNote(this.vaultPath, path, text, extractors);
  }

  /** Sets what the index keeps of a note; `place` keeps the catalogue sorted at once (else the caller resorts). */
  private setNote(path: string, digest: NoteDigest, place = true): void {
    this.placedDuringListing?.add(path);
    this.hashes.set(path, digest.hash);
    this.ownMaps();
    if (digest.facts) this.facts.set(path, digest.facts);
    else this.facts.delete(path);
    if (digest.titleFromName) this.titleFromName.add(path);
    else this.titleFromName.delete(path);
    const { entry } = digest;
    const old = this.entries.get(path);
    if (entry) this.entries.set(path, entry);
    else this.entries.delete(path);
    this.setLinks(path, digest.targets);
    if (!place) return;
    const catalog = this.ownCatalog();
    const at = old ? catalog.indexOf(old) : -1;
    if (entry && at >= 0 && old!.title === entry.title) {
      catalog[at] = entry;
      return;
    }
    if (at >= 0) catalog.splice(at, 1);
    if (entry && (this.treeOrder.has(path) || !old)) catalog.splice(this.insertionPoint(catalog, entry), 0, entry);
  }

  private dropNote(path: string, place = true): void {
    const old = this.entries.get(path);
    this.hashes.delete(path);
    this.ownMaps();
    this.facts.delete(path);
    this.titleFromName.delete(path);
    this.entries.delete(path);
    this.setLinks(path, []);
    if (!place || !old) return;
    const catalog = this.ownCatalog();
    const at = catalog.indexOf(old);
    if (at >= 0) catalog.splice(at, 1);
  }

  private setLinks(path: string, targets: readonly string[]): void {
    if (targets.length === 0 && !this.links.targetsOf.has(path)) return;
    if (this.linksShared) {
      this.links = this.links.changeable();
      this.linksShared = false;
    }
    this.links.set(path, targets);
  }

  private compare(a: CatalogEntry, b: CatalogEntry): number {
    return compareEntries(a, b, this.treeOrder);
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

  /** A snapshot holds `entries` and `facts`: the next change copies them first. */
  private mapsShared = false;

  private ownMaps(): void {
    if (!this.mapsShared) return;
    this.entries = new Map(this.entries);
    this.facts = new Map(this.facts);
    this.mapsShared = false;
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

/** A re-read that changed more notes than this leaves their lazy facts to a whole load. */
const LAZY_REREADS = 200;

function diffHashes(before: Map<string, number>, after: Map<string, number>): string[] {
  const out: string[] = [];
  for (const [p, t] of after) if (before.get(p) !== t) out.push(p);
  for (const p of before.keys()) if (!after.has(p)) out.push(p);
  return out;
}
