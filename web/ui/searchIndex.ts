/**
 * What the search palette ranks with: per note its lower-cased title, slug and joined tags, and a
 * fingerprint of its catalogue body (a bit set of the body's lower-cased characters, pairs and
 * triples) that rules out most bodies without reading them. A body the fingerprint lets through
 * is lower-cased and searched then, so no lower-cased copy of the bodies is kept.
 *
 * One per vault index, kept current by its change events; it ranks exactly as `rankNotes` does
 * over the index's catalogue.
 */
import type { CatalogEntry, IndexChange, VaultIndex } from "../vault";
import { MAX_SEARCH_RESULTS, headScore, type HeadFields } from "./rankNotes";

const PRINT_BITS = 13;
const PRINT_WORDS = (1 << PRINT_BITS) >>> 5;

interface NoteFields extends HeadFields {
  entry: CatalogEntry;
  /** The body's fingerprint; null until built. */
  print: Uint32Array | null;
}

// The fingerprint's bit of a character, a pair or a triple (code units of the lower-cased text).
const bit1 = (a: number) => Math.imul(a ^ 0x5bd1e995, 0x9e3779b1) >>> (32 - PRINT_BITS);
const bit2 = (a: number, b: number) => Math.imul(Math.imul(a, 0x85ebca77) ^ b ^ 0x27d4eb2f, 0x9e3779b1) >>> (32 - PRINT_BITS);
const bit3 = (a: number, b: number, c: number) =>
  Math.imul(Math.imul(Math.imul(a, 0x85ebca77) ^ b, 0xc2b2ae3d) ^ c, 0x9e3779b1) >>> (32 - PRINT_BITS);

function fingerprint(lower: string): Uint32Array {
  const print = new Uint32Array(PRINT_WORDS);
  const set = (i: number) => (print[i >>> 5] |= 1 << (i & 31));
  let a = -1;
  let b = -1;
  for (let i = 0; i < lower.length; i++) {
    const c = lower.charCodeAt(i);
    set(bit1(c));
    if (b >= 0) set(bit2(b, c));
    if (a >= 0) set(bit3(a, b, c));
    a = b;
    b = c;
  }
  return print;
}

/** The bits every body holding `q` has set. */
function queryBits(q: string): number[] {
  const c = (i: number) => q.charCodeAt(i);
  if (q.length === 1) return [bit1(c(0))];
  if (q.length === 2) return [bit2(c(0), c(1))];
  const bits: number[] = [];
  for (let i = 2; i < q.length; i++) bits.push(bit3(c(i - 2), c(i - 1), c(i)));
  return bits;
}

function fieldsOf(entry: CatalogEntry): NoteFields {
  return {
    entry,
    title: entry.title.toLowerCase(),
    slug: entry.slug.toLowerCase(),
    // Joined with blanks, so a query of two adjacent tags matches a note holding both.
    tags: entry.tags.join(" ").toLowerCase(),
    print: null,
  };
}

export class SearchIndex {
  private byPath = new Map<string, NoteFields>();
  /** The fields of the catalogue last ranked, in its order. */
  private ordered: { catalog: readonly CatalogEntry[]; fields: NoteFields[] } | null = null;
  private pending: CatalogEntry[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly unsubscribe: () => void;

  constructor(private readonly index: VaultIndex) {
    this.unsubscribe = index.subscribe((change) => this.changed(change));
    this.schedule();
  }

  /** The results for `query`: equal to `rankNotes` over the index's catalogue. */
  rank(query: string): CatalogEntry[] {
    const q = query.trim().toLowerCase();
    if (q === "") return [];
    const fields = this.fieldsInOrder();
    const bits = queryBits(q);
    const bodyHas = (f: NoteFields): boolean => {
      if (f.print) {
        for (const b of bits) if ((f.print[b >>> 5] & (1 << (b & 31))) === 0) return false;
        return f.entry.body.toLowerCase().includes(q);
      }
      const lower = f.entry.body.toLowerCase();
      f.print = fingerprint(lower);
      return lower.includes(q);
    };

    // Title, slug and tag points are multiples of 100 and a body match adds 10, and the catalogue
    // is in title order: so the results are by those points, highest first; within equal points
    // the body matches first; each run in catalogue order. Bodies are read only until the results
    // are full.
    const groups = new Map<number, NoteFields[]>();
    for (const f of fields) {
      const s = headScore(f, q);
      let g = groups.get(s);
      if (!g) groups.set(s, (g = []));
      g.push(f);
    }
    const out: CatalogEntry[] = [];
    for (const s of [...groups.keys()].sort((x, y) => y - x)) {
      const room = MAX_SEARCH_RESULTS - out.length;
      const withBody: CatalogEntry[] = [];
      const without: CatalogEntry[] = [];
      for (const f of groups.get(s)!) {
        if (withBody.length === room) break;
        (bodyHas(f) ? withBody : without).push(f.entry);
      }
      out.push(...withBody);
      // Short of room, the whole group was read: the rest score s, which counts when above 0.
      if (s > 0) for (const e of without) if (out.length < MAX_SEARCH_RESULTS) out.push(e);
      if (out.length >= MAX_SEARCH_RESULTS) break;
    }
    return out;
  }

  /** Stops following the vault index. */
  dispose(): void {
    this.unsubscribe();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private fieldsInOrder(): NoteFields[] {
    const catalog = this.index.snapshot().catalog;
    if (this.ordered?.catalog === catalog) return this.ordered.fields;
    const fields = catalog.map((entry) => {
      let f = this.byPath.get(entry.path);
      if (f?.entry !== entry) this.byPath.set(entry.path, (f = fieldsOf(entry)));
      return f;
    });
    if (this.byPath.size > catalog.length) {
      const listed = new Set(catalog.map((e) => e.path));
      for (const p of this.byPath.keys()) if (!listed.has(p)) this.byPath.delete(p);
    }
    this.ordered = { catalog, fields };
    return fields;
  }

  private changed({ paths }: IndexChange): void {
    if (paths === null) this.byPath.clear();
    else for (const p of paths) this.byPath.delete(p);
    this.ordered = null;
    this.schedule();
  }

  /** Builds the missing fingerprints a few hundred notes at a time, off the keystrokes' path. */
  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const snapshot = this.index.snapshot();
      if (!snapshot.loaded) return;
      const fields = this.fieldsInOrder();
      const end = performance.now() + 8;
      let left = false;
      for (const f of fields) {
        if (f.print) continue;
        if (performance.now() >= end) {
          left = true;
          break;
        }
        f.print = fingerprint(f.entry.body.toLowerCase());
      }
      if (left) this.schedule();
    }, 0);
  }
}

const indexes = new WeakMap<VaultIndex, SearchIndex>();

/** The search index of a vault index, made at the first use and kept while the vault is open. */
export function searchIndexOf(index: VaultIndex): SearchIndex {
  let s = indexes.get(index);
  if (!s) indexes.set(index, (s = new SearchIndex(index)));
  return s;
}
