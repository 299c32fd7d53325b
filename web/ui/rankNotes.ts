import type { CatalogEntry } from "../vault";

export const MAX_SEARCH_RESULTS = 30;

interface Lowered {
  title: string;
  slug: string;
  tags: string;
  body: string;
}

// Catalogue entries are never changed (a changed note gets a new entry), so the lower-cased
// fields are computed once per entry rather than on every keystroke.
const lowered = new WeakMap<CatalogEntry, Lowered>();

function lowerOf(entry: CatalogEntry): Lowered {
  let l = lowered.get(entry);
  if (!l) {
    l = {
      title: entry.title.toLowerCase(),
      slug: entry.slug.toLowerCase(),
      // Joined with blanks, so a query of two adjacent tags matches a note holding both.
      tags: entry.tags.join(" ").toLowerCase(),
      body: entry.body.toLowerCase(),
    };
    lowered.set(entry, l);
  }
  return l;
}

function scoreEntry(entry: CatalogEntry, q: string): number {
  const l = lowerOf(entry);
  let score = 0;
  if (l.title === q) score += 1000;
  else if (l.title.startsWith(q)) score += 500;
  else if (l.title.includes(q)) score += 300;
  if (l.slug.includes(q)) score += 100;
  if (l.tags.includes(q)) score += 200;
  if (l.body.includes(q)) score += 10;
  return score;
}

export interface RankOptions {
  /**
   * The catalogue is already in title order (as the vault index keeps it): a stable sort by
   * score alone then gives the same order, without comparing titles.
   */
  sortedByTitle?: boolean;
}

/** The best matches for `query`, highest score first, ties by title (stable). */
export function rankNotes(catalog: readonly CatalogEntry[], query: string, options: RankOptions = {}): CatalogEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const scored: { entry: CatalogEntry; score: number }[] = [];
  for (const entry of catalog) {
    const score = scoreEntry(entry, q);
    if (score > 0) scored.push({ entry, score });
  }
  if (options.sortedByTitle) scored.sort((a, b) => b.score - a.score);
  else scored.sort((a, b) => b.score - a.score || a.entry.title.localeCompare(b.entry.title));
  return scored.slice(0, MAX_SEARCH_RESULTS).map((s) => s.entry);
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
