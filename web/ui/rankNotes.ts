import type { CatalogEntry } from "../vault";

export const MAX_SEARCH_RESULTS = 30;

interface Lowered {
  title: string;
  slug: string;
  tags: string;
  body: string;
}

// Catalogue entries are never changed (a changed note gets a new entry), so the lower-cased
// fields are computed once per entry rather than on every keystroke. They hang on the entry under
// a hidden key: a WeakMap lookup per entry costs more than the tests it saves.
const LOWERED = Symbol("search fields");
const lowered = new WeakMap<CatalogEntry, Lowered>();

/**
 * A copy of `s` in a string of its own. Fields cut from a note's text are views into that whole
 * text, and searching such a view costs several times more than searching a plain string.
 */
export function flat(s: string): string {
  return (s + " ").slice(0, -1);
}

function lowerOf(entry: CatalogEntry): Lowered {
  const held = (entry as { [LOWERED]?: Lowered })[LOWERED];
  if (held) return held;
  let l = lowered.get(entry);
  if (l) return l;
  l = {
    title: flat(entry.title.toLowerCase()),
    slug: flat(entry.slug.toLowerCase()),
    // Joined with blanks, so a query of two adjacent tags matches a note holding both.
    tags: flat(entry.tags.join(" ").toLowerCase()),
    body: flat(entry.body.toLowerCase()),
  };
  if (Object.isExtensible(entry)) Object.defineProperty(entry, LOWERED, { value: l });
  else lowered.set(entry, l);
  return l;
}

/** The score from the title, slug and tags: a multiple of 100. */
function headScore(l: Lowered, q: string): number {
  let score = 0;
  if (l.title === q) score += 1000;
  else if (l.title.startsWith(q)) score += 500;
  else if (l.title.includes(q)) score += 300;
  if (l.slug.includes(q)) score += 100;
  if (l.tags.includes(q)) score += 200;
  return score;
}

function scoreEntry(entry: CatalogEntry, q: string): number {
  const l = lowerOf(entry);
  return headScore(l, q) + (l.body.includes(q) ? 10 : 0);
}

export interface RankOptions {
  /**
   * The catalogue is already in title order (as the vault index keeps it): the ranking then needs
   * no title comparisons and reads bodies only as far as the first results need.
   */
  sortedByTitle?: boolean;
}

/** The best matches for `query`, highest score first, ties by title (stable). */
export function rankNotes(catalog: readonly CatalogEntry[], query: string, options: RankOptions = {}): CatalogEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  if (options.sortedByTitle) return rankInTitleOrder(catalog, q);
  return catalog
    .map((entry) => ({ entry, score: scoreEntry(entry, q) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.entry.title.localeCompare(b.entry.title))
    .slice(0, MAX_SEARCH_RESULTS)
    .map((s) => s.entry);
}

// What the last query left: the entries that may still match (`pool`, in catalogue order) and the
// bodies known not to hold it. Typing extends a query, and what cannot hold the shorter query
// cannot hold the longer one, so neither is read again.
let last: { catalog: readonly CatalogEntry[]; q: string; pool: readonly CatalogEntry[]; misses: Set<CatalogEntry> } | null =
  null;

/**
 * The same ranking over a catalogue in title order. Title, slug and tag points are multiples of
 * 100 and a body match adds 10, so the results are: by those points, highest first; within equal
 * points the body matches first; each run in catalogue order. Bodies are read only until the
 * results are full. Yields now and then while reading bodies, so a caller can spread the work.
 */
function* rankSteps(catalog: readonly CatalogEntry[], q: string): Generator<void, CatalogEntry[]> {
  const narrowing = last !== null && last.catalog === catalog && q.includes(last.q);
  const pool = narrowing ? last!.pool : catalog;
  const misses = narrowing ? last!.misses : new Set<CatalogEntry>();
  // Valid at once: the pool may still match q and the misses are bodies without q, so a run cut
  // short leaves what the next, longer query may use.
  last = { catalog, q, pool, misses };
  let read = 0;
  const bodyHas = (entry: CatalogEntry) => {
    if (misses.has(entry)) return false;
    read++;
    if (lowerOf(entry).body.includes(q)) return true;
    misses.add(entry);
    return false;
  };

  const groups = new Map<number, CatalogEntry[]>();
  const candidates: CatalogEntry[] = [];
  const candidateScores: number[] = [];
  for (let i = 0; i < pool.length; i++) {
    if ((i & 2047) === 2047) yield;
    const entry = pool[i];
    const s = headScore(lowerOf(entry), q);
    if (s === 0 && misses.has(entry)) continue;
    candidates.push(entry);
    candidateScores.push(s);
    let g = groups.get(s);
    if (!g) groups.set(s, (g = []));
    g.push(entry);
  }
  yield;
  const out: CatalogEntry[] = [];
  for (const s of [...groups.keys()].sort((a, b) => b - a)) {
    const group = groups.get(s)!;
    const withBody: CatalogEntry[] = [];
    const without: CatalogEntry[] = [];
    const room = MAX_SEARCH_RESULTS - out.length;
    for (const entry of group) {
      if (withBody.length === room) break;
      (bodyHas(entry) ? withBody : without).push(entry);
      if (read >= 256) {
        read = 0;
        yield;
      }
    }
    out.push(...withBody);
    // Short of room, the whole group was read: the rest score s, which counts when above 0.
    if (s > 0) for (const entry of without) if (out.length < MAX_SEARCH_RESULTS) out.push(entry);
    if (out.length >= MAX_SEARCH_RESULTS) break;
  }
  // The next, longer query looks only at what may still match this one.
  if (last.q === q && last.misses === misses) {
    last = { catalog, q, pool: candidates.filter((e, i) => candidateScores[i] > 0 || !misses.has(e)), misses };
  }
  return out.slice(0, MAX_SEARCH_RESULTS);
}

function rankInTitleOrder(catalog: readonly CatalogEntry[], q: string): CatalogEntry[] {
  const steps = rankSteps(catalog, q);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * Ranks a catalogue in title order in slices of about `sliceMs`, so no keystroke holds the page
 * longer than that; `done` receives the results (equal to `rankNotes`). The first slice runs at
 * once. Returns the function that abandons the ranking (a newer keystroke).
 */
export function rankInSlices(
  catalog: readonly CatalogEntry[],
  query: string,
  done: (results: CatalogEntry[]) => void,
  sliceMs = 8,
): () => void {
  const q = query.trim().toLowerCase();
  if (q === "") {
    done([]);
    return () => {};
  }
  const steps = rankSteps(catalog, q);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const run = () => {
    timer = null;
    const deadline = performance.now() + sliceMs;
    for (;;) {
      const step = steps.next();
      if (step.done) return done(step.value);
      if (performance.now() >= deadline) break;
    }
    if (!stopped) timer = setTimeout(run, 0);
  };
  run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

/**
 * Lower-cases the catalogue's fields ahead of the first keystroke, a slice at a time so the page
 * stays responsive. Returns the function that stops it.
 */
export function prepareSearch(catalog: readonly CatalogEntry[], slice = 500): () => void {
  let at = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = () => {
    const end = Math.min(catalog.length, at + slice);
    for (; at < end; at++) lowerOf(catalog[at]);
    timer = at < catalog.length ? setTimeout(step, 0) : null;
  };
  timer = setTimeout(step, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
  };
}

export interface SnippetParts {
  before: string;
  match: string;
  after: string;
  leadingEllipsis: boolean;
  trailingEllipsis: boolean;
}

/** The excerpt around the first occurrence of `query` (already lower-cased) in `body`, or null. */
export function snippetParts(body: string, query: string): SnippetParts | null {
  if (query === "") return null;
  const lower = body.toLowerCase();
  const at = lower.indexOf(query);
  if (at < 0) return null;
  // Lower-casing can change the length of a few characters; then cut the lower-cased text so the
  // positions still line up.
  const text = lower.length === body.length ? body : lower;
  const end = at + query.length;
  const from = Math.max(0, at - 40);
  const to = Math.min(text.length, end + 80);
  return {
    before: text.slice(from, at),
    match: text.slice(at, end),
    after: text.slice(end, to),
    leadingEllipsis: from > 0,
    trailingEllipsis: to < text.length,
  };
}
