/**
 * The Timeline's model: captured source notes (front matter `type: source`), newest first,
 * grouped by local month.
 */
import { flattenNotePaths, frontmatterValueText, normalizeTags, parseFrontmatter } from "../vault/catalog";
import type { VaultSnapshot } from "../vault/vaultIndex";

export interface TimelineItem {
  path: string;
  title: string;
  created: string;
  createdMs: number;
  tags: string[];
  sourceUrl: string | null;
  author: string | null;
  preview: string;
}

export interface MonthGroup {
  key: string;
  label: string;
  items: TimelineItem[];
}

export function firstHeading(body: string): string | null {
  const m = /^#\s+(.+)$/m.exec(body);
  return m ? m[1].trim() : null;
}

export function previewParagraph(body: string): string {
  const text = body
    .replace(/^#+\s+.+$/gm, "")
    .trim()
    .split(/\n\s*\n/)[0]
    .replace(/\s+/g, " ");
  return text.slice(0, 180).trim();
}

const DATE_ONLY = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?$/;
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/i;

/** The instant an ISO 8601 date or date-time denotes; NaN for any other text. */
export function parseIsoInstant(text: string): number {
  const d = DATE_ONLY.exec(text);
  if (d) return Date.UTC(Number(d[1]), d[2] ? Number(d[2]) - 1 : 0, d[3] ? Number(d[3]) : 1);
  if (!DATE_TIME.test(text)) return NaN;
  // With a zone the engine reads it in that zone; without one, date-times are local time.
  return new Date(text.replace(" ", "T")).getTime();
}

function textOf(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === "string") return value;
  if (value instanceof Date) return frontmatterValueText(value);
  if (typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function fileTitle(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "");
}

/** The item of a source note, or null when it has no usable date. Throws when a date cannot convert. */
export function toTimelineItem(path: string, data: Record<string, unknown>, body: string): TimelineItem | null {
  const raw = data.created ?? data.updated;
  if (raw === undefined || raw === null || raw === "" || raw === 0 || raw === false) return null;
  let created: string;
  if (typeof raw === "string") created = raw;
  else {
    const date = raw instanceof Date ? raw : new Date(raw as number);
    if (Number.isNaN(date.getTime())) throw new Error(`Not a date: ${String(raw)}`);
    created = date.toISOString().slice(0, 10);
  }
  const createdMs = parseIsoInstant(created);
  if (Number.isNaN(createdMs)) return null;
  const sourceTitle = data.source_title;
  const title = sourceTitle !== undefined && sourceTitle !== null ? textOf(sourceTitle)! : (firstHeading(body) ?? fileTitle(path));
  return {
    path,
    title,
    created,
    createdMs,
    tags: normalizeTags(data.tags),
    sourceUrl: textOf(data.source_url),
    author: textOf(data.author),
    preview: previewParagraph(body),
  };
}

/** The name under which the vault index keeps each source note's timeline item. */
export const TIMELINE_FACT = "timeline";

/** The timeline item of a source note; null for any other note. Throws when a date cannot convert. */
export function timelineItemOf(_vaultPath: string, path: string, text: string): TimelineItem | null {
  const { data, body } = parseFrontmatter(text);
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  if ((data as Record<string, unknown>).type !== "source") return null;
  return toTimelineItem(path, data as Record<string, unknown>, body);
}

/** Every source note of the vault, newest first (equal instants keep tree order). */
export function timelineSources(snapshot: VaultSnapshot): TimelineItem[] {
  const items: TimelineItem[] = [];
  for (const path of flattenNotePaths(snapshot.tree)) {
    const item = snapshot.fact<TimelineItem>(TIMELINE_FACT, path);
    if (item) items.push(item);
  }
  return items.sort((a, b) => b.createdMs - a.createdMs);
}

export function groupByMonth(items: readonly TimelineItem[], locale?: string): MonthGroup[] {
  const groups: MonthGroup[] = [];
  const byKey = new Map<string, MonthGroup>();
  const fmt = new Intl.DateTimeFormat(locale, { month: "long", year: "numeric" });
  for (const item of items) {
    const d = new Date(item.createdMs);
    const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
    let group = byKey.get(key);
    if (!group) {
      group = { key, label: fmt.format(d), items: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

export function tagChipColor(tag: string): string {
  let h = 0;
  for (let i = 0; i < tag.length; i++) h = (Math.imul(h, 31) + tag.charCodeAt(i)) | 0;
  return `hsla(${Math.abs(h) % 360}, 40%, 85%, 0.6)`;
}
