/**
 * What a load of the vault index fills before anyone sees it: the notes' tables, their links and
 * the sorted catalogue, taken in a part at a time as the load workers hand the parts back,
 * so that little is left to do once the last part has come. The index swaps them in whole when
 * the load completes; until then no snapshot or change event tells of them.
 */
import { compareTitles, flattenNotePaths, type CatalogEntry } from "./catalog";
import type { TreeNode } from "./files";
import { LinkIndex } from "./linkIndex";
import type { NoteDigest } from "./noteDigest";

/**
 * A part's notes with an entry in title order, worked out where the part was: `order` holds
 * their places among the part's notes (equal titles in note order), `ties[i]` is 1 where the
 * title of `order[i]` compares equal to the one before it.
 */
export interface TitleOrder {
  order: Uint32Array;
  ties: Uint8Array;
}

/** Hears of a load's notes as they come, before the load resolves. */
export interface LoadParts {
  /** The tree the load lists; before any part. */
  tree(tree: TreeNode): void;
  /** Some of the notes' digests (each note in one part only), with their title order when known. */
  part(notes: readonly (readonly [path: string, digest: NoteDigest])[], titles?: TitleOrder): void;
}

/** The title order of `titles` (null: no entry), as `TitleOrder` describes it. */
export function titleOrderOf(titles: readonly (string | null)[]): TitleOrder {
  const places: number[] = [];
  titles.forEach((t, i) => {
    if (t !== null) places.push(i);
  });
  // The sort is stable: equal titles stay in note order.
  places.sort((a, b) => compareTitles(titles[a]!, titles[b]!));
  const ties = new Uint8Array(places.length);
  for (let i = 1; i < places.length; i++) ties[i] = compareTitles(titles[places[i - 1]]!, titles[places[i]]!) === 0 ? 1 : 0;
  return { order: Uint32Array.from(places), ties };
}

const UNLISTED = Number.MAX_SAFE_INTEGER;

/**
 * The catalogue's order: by title, equal titles in tree order (`order`: each note's place in the
 * tree; a note the tree does not list comes after those it does).
 */
export function compareEntries(a: CatalogEntry, b: CatalogEntry, order: ReadonlyMap<string, number>): number {
  const byTitle = compareTitles(a.title, b.title);
  return byTitle || (order.get(a.path) ?? UNLISTED) - (order.get(b.path) ?? UNLISTED);
}

/** `a` and `b`, each sorted, as one sorted list (on a tie `a`'s first). */
function merge(a: CatalogEntry[], b: CatalogEntry[], order: ReadonlyMap<string, number>): CatalogEntry[] {
  if (a.length === 0) return b;
  if (b.length === 0) return a;
  const out = new Array<CatalogEntry>(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = compareEntries(b[j], a[i], order) < 0 ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

export class IndexFill implements LoadParts {
  readonly hashes = new Map<string, number>();
  readonly facts = new Map<string, Record<string, unknown>>();
  readonly titleFromName = new Set<string>();
  readonly entries = new Map<string, CatalogEntry>();
  readonly links = new LinkIndex();
  treeOrder = new Map<string, number>();
  /**
   * The entries taken in so far, each run in catalogue order, longest first and each at least
   * twice the next: a part is merged with runs of its own size, so each entry takes part in a few
   * merges only (a merge into the whole catalogue per part would compare it once per part).
   */
  private runs: CatalogEntry[][] = [];
  private listed: TreeNode | null = null;
  private taken = 0;
  private listedIsShown = false;

  /** `shown`: the tree the index shows as the load starts. */
  constructor(private readonly shown: TreeNode | null = null) {}

  tree(tree: TreeNode): void {
    this.listed = tree;
    this.treeOrder = new Map(flattenNotePaths(tree).map((p, i) => [p, i]));
    // Compared now, while the workers are busy, for the end of the load.
    this.listedIsShown = this.shown !== null && sameTreeAs(this.shown, tree);
  }

  /** Whether `a` and `b` are the same tree (worked out already for the one shown and the one listed). */
  sameAs(a: TreeNode, b: TreeNode): boolean {
    return a === this.shown && b === this.listed ? this.listedIsShown : sameTreeAs(a, b);
  }

  /** The entries taken in so far, in catalogue order. */
  get catalog(): CatalogEntry[] {
    while (this.runs.length > 1) this.mergeLastTwo();
    return this.runs[0] ?? [];
  }

  part(notes: readonly (readonly [path: string, digest: NoteDigest])[], titles?: TitleOrder): void {
    const taken: boolean[] = [];
    for (const [path, d] of notes) {
      // Only notes the tree lists belong in the index, as in a load that went by the tree.
      const take = this.treeOrder.has(path) && !this.hashes.has(path);
      taken.push(take);
      if (!take) continue;
      this.taken++;
      this.hashes.set(path, d.hash);
      if (d.facts) this.facts.set(path, d.facts);
      if (d.titleFromName) this.titleFromName.add(path);
      if (d.entry) this.entries.set(path, d.entry);
      if (d.targets.length > 0) this.links.targetsOf.set(path, d.targets);
    }
    const order = this.treeOrder;
    let added: CatalogEntry[];
    if (titles && fitsNotes(titles, notes)) {
      // In title order already: only equal titles are left to put in tree order.
      added = [];
      let group = 0;
      for (let i = 0; i < titles.order.length; i++) {
        if (!titles.ties[i]) {
          sortGroup(added, group, order);
          group = added.length;
        }
        const at = titles.order[i];
        if (taken[at]) added.push(notes[at][1].entry!);
      }
      sortGroup(added, group, order);
    } else {
      added = notes.flatMap(([, d], i) => (taken[i] && d.entry ? [d.entry] : []));
      added.sort((a, b) => compareEntries(a, b, order));
    }
    this.runs.push(added);
    while (this.runs.length > 1 && this.runs[this.runs.length - 2].length < 2 * this.runs[this.runs.length - 1].length) this.mergeLastTwo();
  }

  private mergeLastTwo(): void {
    const b = this.runs.pop()!;
    const a = this.runs.pop()!;
    this.runs.push(merge(a, b, this.treeOrder));
  }

  /** Whether this holds the load of `tree` whole: every note of `digests`, and nothing else. */
  holds(tree: TreeNode, digests: ReadonlyMap<string, NoteDigest>): boolean {
    return this.listed === tree && this.taken === digests.size;
  }

  /** The fill of a load that gave its notes only at the end. */
  static of(tree: TreeNode, digests: ReadonlyMap<string, NoteDigest>): IndexFill {
    const fill = new IndexFill();
    fill.tree(tree);
    const notes: [string, NoteDigest][] = [];
    for (const p of fill.treeOrder.keys()) {
      const d = digests.get(p);
      if (d) notes.push([p, d]);
    }
    fill.part(notes);
    return fill;
  }
}

/** Whether `titles` names each of the notes with an entry once, and nothing else. */
function fitsNotes({ order, ties }: TitleOrder, notes: readonly (readonly [string, NoteDigest])[]): boolean {
  if (ties.length !== order.length) return false;
  const named = new Uint8Array(notes.length);
  for (const at of order) {
    if (at >= notes.length || named[at] || !notes[at][1].entry) return false;
    named[at] = 1;
  }
  return notes.every(([, d], i) => !d.entry || named[i]);
}

/** Puts `list[from..]`, entries of equal titles, in tree order. */
function sortGroup(list: CatalogEntry[], from: number, order: ReadonlyMap<string, number>): void {
  if (list.length - from < 2) return;
  const group = list.splice(from).sort((a, b) => (order.get(a.path) ?? UNLISTED) - (order.get(b.path) ?? UNLISTED));
  list.push(...group);
}

export function sameTreeAs(a: TreeNode, b: TreeNode): boolean {
  if (a.kind !== b.kind || a.name !== b.name || a.path !== b.path) return false;
  const ac = a.children ?? [];
  const bc = b.children ?? [];
  return ac.length === bc.length && ac.every((c, i) => sameTreeAs(c, bc[i]));
}
