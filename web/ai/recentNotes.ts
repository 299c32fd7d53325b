// A dated note as Vevodad Uvazir lists it among the recent notes: one of the facts the vault
// index keeps per note (small, so the index's load workers can carry it).
import { deriveNoteTitle, normalizeTags, parseFrontmatter, slugOf } from "../vault/catalog";

export interface RecentNote {
  path: string;
  slug: string;
  title: string;
  updatedMs: number;
  tags: string[];
}

const ISO_DATE = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

/** Milliseconds of a front-matter date value (a YAML date, or ISO 8601 text), or null. */
export function dateValueMs(value: unknown): number | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value.getTime();
  const text = String(value).trim();
  if (!ISO_DATE.test(text)) return null;
  const ms = Date.parse(text.replace(" ", "T"));
  return Number.isNaN(ms) ? null : ms;
}

/** The name under which the vault index keeps each dated note's recent-note item. */
export const RECENT_FACT = "recent";

/** The recent-note item of a dated note; null for an undated one. */
export function recentNoteOf(vaultPath: string, path: string, text: string): RecentNote | null {
  const { data, body } = parseFrontmatter(text);
  if (!data || typeof data !== "object") return null;
  const fm = data as Record<string, unknown>;
  // `updated` when present and not null, else `created`; a bad `updated` does not fall back.
  const value = "updated" in fm && fm.updated !== null && fm.updated !== undefined ? fm.updated : fm.created;
  if (value === undefined || value === null || value === "" || value === false || value === 0) return null;
  const updatedMs = dateValueMs(value);
  if (updatedMs === null) return null;
  return { path, slug: slugOf(vaultPath, path), title: deriveNoteTitle(fm, body, path), updatedMs, tags: normalizeTags(fm.tags) };
}

