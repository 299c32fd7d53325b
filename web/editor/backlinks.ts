// Which notes link to the active one, and the text around each first link.
import { lastPathSegment, type CatalogEntry, type VaultSnapshot } from "../vault";

export interface BacklinkEntry {
  path: string;
  title: string;
  slug: string;
  excerpt: string;
}

const EXCERPT_RADIUS = 80;
const collator = new Intl.Collator();

export function findBacklinks(catalog: readonly CatalogEntry[], activePath: string): BacklinkEntry[] {
  const active = catalog.find((e) => e.path === activePath);
  if (!active) return [];
  const last = lastPathSegment(active.slug);
  const rows: BacklinkEntry[] = [];
  for (const entry of catalog) {
    if (entry === active) continue;
    const excerpt = backlinkExcerpt(entry.body, active.slug, last);
    if (excerpt !== null) rows.push({ path: entry.path, title: entry.title, slug: entry.slug, excerpt });
  }
  return rows.sort((a, b) => collator.compare(a.title, b.title));
}

export function backlinkExcerpt(body: string, slug: string, lastSegment: string): string | null {
  const links = /\[\[([^\[\]|]+)(?:\|([^\[\]]+))?\]\]/g;
  for (let m = links.exec(body); m; m = links.exec(body)) {
    const target = m[1].trim();
    if (target !== slug && target !== lastSegment) continue;
    const from = Math.max(0, m.index - EXCERPT_RADIUS);
    const to = Math.min(body.length, m.index + m[0].length + EXCERPT_RADIUS);
    const text = (from > 0 ? "…" : "") + body.slice(from, to) + (to < body.length ? "…" : "");
    return text.replace(/\s+/g, " ").trim();
  }
  return null;
}

/**
 * `findBacklinks` over the vault index: only the notes the index knows to link to the active
 * note's slug or last segment are scanned, so the cost follows the number of links, not of notes.
 */
export function findBacklinksIn(snapshot: VaultSnapshot, activePath: string): BacklinkEntry[] {
  const active = snapshot.entry(activePath);
  if (!active || !snapshot.catalog.includes(active)) return [];
  const last = lastPathSegment(active.slug);
  const rows: BacklinkEntry[] = [];
  const seen = new Set<string>();
  for (const path of [...snapshot.linkersOf(active.slug), ...snapshot.linkersOf(last)]) {
    if (seen.has(path) || path === activePath) continue;
    seen.add(path);
    const entry = snapshot.entry(path);
    if (!entry) continue;
    const excerpt = backlinkExcerpt(entry.body, active.slug, last);
    if (excerpt !== null) rows.push({ path: entry.path, title: entry.title, slug: entry.slug, excerpt });
  }
  // Equal titles keep catalogue order, as the full scan gives them.
  if (rows.length > 1) {
    const at = new Map<string, number>();
    snapshot.catalog.forEach((e, i) => seen.has(e.path) && at.set(e.path, i));
    rows.sort((a, b) => collator.compare(a.title, b.title) || at.get(a.path)! - at.get(b.path)!);
  }
  return rows;
}
