/**
 * What a load of the vault index fills before anyone sees it: the notes' tables, their links and
 * the sorted catalogue, taken in a part at a time as the load workers hand the parts back,
 * so that little is left to do once the last part has come. The index swaps them in whole when
 * the load completes; until then no snapshot or change event tells of them.
 */
import { flattenNotePaths, type CatalogEntry } from "./catalog";
import type { TreeNode } from "./files";
import { LinkIndex } from "./linkIndex";
import type { NoteDigest } from "./noteDigest";

/** Hears of a load's notes as they come, before the load resolves. */
export interface LoadParts {
  /** The tree the load lists; before any part. */
  tree(tree: TreeNode): void;
  /** Some of the notes' digests (each note in one part only). */
  part(notes: readonly (readonly [path: string, digest: NoteDigest])[]): void;
}

const titleCollator = new Intl.Collator();
const UNLISTED = Number.MAX_SAFE_INTEGER;

/**
 * The catalogue's order: by title, equal titles in tree order (`order`: each note's place in the
 * tree; a note the tree does not list comes after those it does).
 */
export function compareEntries(a: CatalogEntry, b: CatalogEntry, order: ReadonlyMap<string, number>): number {
  // Equal strings need no collator, whose compare is the dear part of a sort.
  const byTitle = a.title === b.title ? 0 : titleCollator.compare(a.title, b.title);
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
  /** The entries taken in so far, in catalogue order. */
  catalog: CatalogEntry[] = [];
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

  part(notes: readonly (readonly [path: string, digest: NoteDigest])[]): void {
    const added: CatalogEntry[] = [];
    for (const [path, d] of notes) {
      // Only notes the tree lists belong in the index, as in a load that went by the tree.
      if (!this.treeOrder.has(path) || this.hashes.has(path)) continue;
      this.taken++;
      this.hashes.set(path, d.hash);
      if (d.facts) this.facts.set(path, d.facts);
      if (d.titleFromName) this.titleFromName.add(path);
      if (d.entry) {
        this.entries.set(path, d.entry);
        added.push(d.entry);
      }
      if (d.targets.length > 0) this.links.targetsOf.set(path, d.targets);
    }
    // Each part sorted on its own and merged into the rest: a fraction of the compares of one
    // sort of the whole, and most of them while other parts are still being worked out.
    const order = this.treeOrder;
    added.sort((a, b) => compareEntries(a, b, order));
    this.catalog = merge(this.catalog, added, order);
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

export function sameTreeAs(a: TreeNode, b: TreeNode): boolean {
  if (a.kind !== b.kind || a.name !== b.name || a.path !== b.path) return false;
  const ac = a.children ?? [];
  const bc = b.children ?? [];
  return ac.length === bc.length && ac.every((c, i) => sameTreeAs(c, bc[i]));
}
