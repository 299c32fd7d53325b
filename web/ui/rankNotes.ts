import type { CatalogEntry } from "../vault";

export const MAX_SEARCH_RESULTS = 30;

/** A note's fields the title, slug and tag tests read: lower-cased, the tags joined with blanks. */
export interface HeadFields {
  title: string;
  slug: string;
  tags: string;
}

/** The score from the title, slug and tags: a multiple of 100. */
export function headScore(l: HeadFields, q: string): number {
  let score = 0;
  if (l.title === q) score += 1000;
  else if (l.title.startsWith(q)) score += 500;
  else if (l.title.includes(q)) score += 300;
  if (l.slug.includes(q)) score += 100;
  if (l.tags.includes(q)) score += 200;
  return score;
}

function scoreEntry(entry: CatalogEntry, q: string): number {
  const head = {
    title: entry.title.toLowerCase(),
    slug: entry.slug.toLowerCase(),
    // Joined with blanks, so a query of two adjacent tags matches a note holding both.
    tags: entry.tags.join(" ").toLowerCase(),
  };
  return headScore(head, q) + (entry.body.toLowerCase().includes(q) ? 10 : 0);
}

/**
 * The best matches for `query`, highest score first, ties by title (stable). The palette ranks
 * with the vault's search index (`searchIndex.ts`), which gives the same results.
 */
export function rankNotes(catalog: readonly CatalogEntry[], query: string): CatalogEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  return catalog
    .map((entry) => ({ entry, score: scoreEntry(entry, q) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.entry.title.localeCompare(b.entry.title))
    .slice(0, MAX_SEARCH_RESULTS)
    .map((s) => s.entry);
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
