// Which notes link to the active one, and the text around each first link.
import { lastPathSegment, type CatalogEntry } from "../vault";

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
