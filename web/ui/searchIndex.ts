/**
 * What the search palette ranks with: the lower-cased titles, slugs and joined tags of all notes
 * (one string per field), and per note a fingerprint of its catalogue body (a bit set of the
 * body's lower-cased characters, pairs and triples) that rules out most bodies without reading
 * them. A body the fingerprint lets through is lower-cased and searched then, so no lower-cased
 * copy of the bodies is kept.
 *
 * One per vault index, kept current by its change events; it ranks exactly as `rankNotes` does
 * over the index's catalogue.
 */
import { catalogBodyPieces, type CatalogEntry, type IndexChange, type VaultIndex } from "../vault";
import { loadedPrintPlace, loadedPrintsCome, loadedPrintToCome } from "../vault/loadWorkers";
import { fingerprint, queryBits } from "./bodyPrint";
import { MAX_SEARCH_RESULTS } from "./rankNotes";

/** A body's fingerprint, kept per note while its catalogue entry stays the same: `bits` from `at` on. */
interface Print {
  entry: CatalogEntry;
  bits: Uint32Array | null;
  at: number;
}

/** Takes the fingerprint the load worked out for the note, once it has come; whether it has one. */
function hasPrint(p: Print): boolean {
  if (p.bits) return true;
  const loaded = loadedPrintPlace(p.entry);
  if (!loaded) return false;
  p.bits = loaded.words;
  p.at = loaded.at;
  return true;
}

const SEP = "\0";

/**
 * One lower-cased field of every note, in catalogue order, joined in one string with a separator
 * before each: a query is found in all of them with a few `indexOf` calls rather than one test
 * per note.
 */
class JoinedField {
  readonly text: string;
  /** Where each note's field starts; one more at the end. */
  readonly starts: Int32Array;

  /** `values` as they are; lower-cased here. */
  constructor(values: string[]) {
    const joined = values.length > 0 ? SEP + values.join(SEP) : "";
    // Lower-cased in one pass: the separator ends a word as the end of a string does (a final
    // sigma stays final), so each field comes out as it would alone. Only where a letter lowers
    // to more than one unit (İ) would the fields move: those are lowered one by one.
    let text = joined.toLowerCase();
    if (text.length !== joined.length) {
      values = values.map((v) => v.toLowerCase());
      text = SEP + values.join(SEP);
    }
    this.starts = new Int32Array(values.length + 1);
    let at = 0;
    for (let i = 0; i < values.length; i++) {
      this.starts[i] = at + 1;
      at += values[i].length + 1;
    }
    this.starts[values.length] = at + 1;
    this.text = text;
  }

  /** Calls `found` once per note whose field holds q, with where the first match starts. */
  each(q: string, found: (i: number, at: number, length: number) => void): void {
    const { text, starts } = this;
    const n = starts.length - 1;
    if (q.includes(SEP)) {
      // A match could then run across fields: test each note's field alone.
      for (let i = 0; i < n; i++) {
        const at = text.slice(starts[i], starts[i + 1] - 1).indexOf(q);
        if (at >= 0) found(i, at, starts[i + 1] - 1 - starts[i]);
      }
      return;
    }
    let from = 0;
    for (;;) {
      const pos = text.indexOf(q, from);
      if (pos < 0) return;
      let lo = 0;
      let hi = n - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= pos) lo = mid;
        else hi = mid - 1;
      }
      found(lo, pos - starts[lo], starts[lo + 1] - 1 - starts[lo]);
      from = starts[lo + 1];
    }
  }
}

interface Ordered {
  catalog: readonly CatalogEntry[];
  /** Made when first needed: a ranking reads few bodies. */
  prints: (Print | undefined)[];
  titles: JoinedField;
  slugs: JoinedField;
  tags: JoinedField;
}

export class SearchIndex {
  private prints = new Map<string, Print>();
  private ordered: Ordered | null = null;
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
    const ordered = this.current();
    const { catalog, titles, slugs, tags } = ordered;
    const bits = queryBits(q);
    const bodyHas = (i: number): boolean => {
      const p = this.printAt(ordered, i);
      if (hasPrint(p)) {
        const words = p.bits!;
        for (const b of bits) if ((words[p.at + (b >>> 5)] & (1 << (b & 31))) === 0) return false;
        return p.entry.body.toLowerCase().includes(q);
      }
      const lower = p.entry.body.toLowerCase();
      // The load's own comes soon: a key typed meanwhile reads the body.
      if (!loadedPrintToCome(p.entry)) p.bits = fingerprint([lower], true);
      return lower.includes(q);
    };

    // The points of title, slug and tags (as `headScore` gives them), for the notes that have any.
    const head = new Int32Array(catalog.length);
    let anyHead = false;
    titles.each(q, (i, at, length) => {
      head[i] += at > 0 ? 300 : length === q.length ? 1000 : 500;
      anyHead = true;
    });
    slugs.each(q, (i) => {
      head[i] += 100;
      anyHead = true;
    });
    tags.each(q, (i) => {
      head[i] += 200;
      anyHead = true;
    });

    // Title, slug and tag points are multiples of 100 and a body match adds 10, and the catalogue
    // is in title order: so the results are by those points, highest first; within equal points
    // the body matches first; each run in catalogue order. The points take a few values, so the
    // notes are gathered by them in one pass rather than sorted. Bodies are read only until the
    // results are full.
    const byPoints = new Map<number, number[]>();
    for (let i = 0; anyHead && i < head.length; i++) {
      const s = head[i];
      if (s === 0) continue;
      const group = byPoints.get(s);
      if (group) group.push(i);
      else byPoints.set(s, [i]);
    }
    const out: CatalogEntry[] = [];
    for (const s of [...byPoints.keys()].sort((a, b) => b - a)) {
      if (out.length >= MAX_SEARCH_RESULTS) break;
      const group = byPoints.get(s)!;
      const room = MAX_SEARCH_RESULTS - out.length;
      const without: CatalogEntry[] = [];
      let withBody = 0;
      for (let k = 0; k < group.length && withBody < room; k++) {
        const i = group[k];
        if (bodyHas(i)) {
          out.push(catalog[i]);
          withBody++;
        } else without.push(catalog[i]);
      }
      // Short of room, the whole group was read: the rest score s, all above 0.
      for (const e of without) if (out.length < MAX_SEARCH_RESULTS) out.push(e);
    }
    // Then the notes that match in their body alone.
    for (let i = 0; i < catalog.length && out.length < MAX_SEARCH_RESULTS; i++) {
      if (head[i] === 0 && bodyHas(i)) out.push(catalog[i]);
    }
    return out;
  }

  /** Stops following the vault index. */
  dispose(): void {
    this.unsubscribe();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The fingerprint kept for the note at `i`. */
  private printAt(ordered: Ordered, i: number): Print {
    let p = ordered.prints[i];
    if (p) return p;
    const entry = ordered.catalog[i];
    p = this.prints.get(entry.path);
    // The load worked out most of them already.
    if (p?.entry !== entry) this.prints.set(entry.path, (p = { entry, bits: null, at: 0 }));
    return (ordered.prints[i] = p);
  }

  private current(): Ordered {
    const catalog = this.index.snapshot().catalog;
    if (this.ordered?.catalog === catalog) return this.ordered;
    const prints = new Array<Print | undefined>(catalog.length);
    if (this.prints.size > catalog.length) {
      const listed = new Set(catalog.map((e) => e.path));
      for (const path of this.prints.keys()) if (!listed.has(path)) this.prints.delete(path);
    }
    this.ordered = {
      catalog,
      prints,
      titles: new JoinedField(catalog.map((e) => e.title)),
      slugs: new JoinedField(catalog.map((e) => e.slug)),
      // Joined with blanks, so a query of two adjacent tags matches a note holding both.
      tags: new JoinedField(catalog.map((e) => e.tags.join(" "))),
    };
    return this.ordered;
  }

  private changed({ paths }: IndexChange): void {
    if (paths === null) this.prints.clear();
    else for (const p of paths) this.prints.delete(p);
    this.ordered = null;
    this.schedule();
  }

  /** Builds the missing fingerprints a slice at a time, off the keystrokes' path. */
  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.index.snapshot().loaded) return;
      const end = performance.now() + 8;
      let toCome = false;
      const ordered = this.current();
      for (let i = 0; i < ordered.catalog.length; i++) {
        const p = this.printAt(ordered, i);
        if (hasPrint(p)) continue;
        // The load's worker is still working it out.
        if (loadedPrintToCome(p.entry)) toCome = true;
        else if (performance.now() >= end) return this.schedule();
        else p.bits = fingerprint(catalogBodyPieces(p.entry));
      }
      if (toCome) void loadedPrintsCome().then(() => this.schedule());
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
