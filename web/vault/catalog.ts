/**
 * The note catalogue and the small note helpers other features share: slugs, titles, tags,
 * front matter, the prompt form of the catalogue and wikilink resolution.
 *
 * Wikilink resolution: the application shell keeps the map between tree reloads.
 *   const map = buildWikilinkMap(await loadCatalog(vault));   // rebuild after every reload
 *   const path = lookupWikilinkTarget(vault, target, map);
 * or `await resolveWikilinkTarget(vault, target, map?)`, which loads the catalogue when no map
 * is given. A target that names no note resolves to the vault path, "/", the target and ".md";
 * one holding "." or ".." segments is resolved inside the vault, and one that would leave the
 * vault throws `PathOutsideVaultError` (the link is not opened).
 */
import { inflateSync } from "fflate";
import { load as loadYaml } from "js-yaml";
import { loadVaultTree, readNote, type TreeNode } from "./files";
import { plainFrontmatter } from "./plainFrontmatter";
import { hasDotSegment, joinInsideVault, lastPathSegment } from "./paths";

export interface CatalogEntry {
  path: string;
  slug: string;
  title: string;
  tags: string[];
  body: string;
}

export interface ParsedFrontmatter {
  data: unknown;
  body: string;
}

export const CATALOG_BODY_LIMIT = 2500;
/** What follows a catalogue body that was cut. */
export const TRIMMED_MARKER = "\n[…trimmed…]";

const frontmatterWithInner = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n)*/;

// The last text read: the vault index's digest of a note and the features' extractors read the
// same text one after the other. Callers only read the result.
let lastParsed: { text: string; parsed: ParsedFrontmatter } | null = null;

export function parseFrontmatter(text: string): ParsedFrontmatter {
  if (lastParsed?.text === text) return lastParsed.parsed;
  const parsed = parseFrontmatterOnce(text);
  lastParsed = { text, parsed };
  return parsed;
}

function parseFrontmatterOnce(text: string): ParsedFrontmatter {
  const m = frontmatterWithInner.exec(text);
  if (!m) return { data: null, body: text };
  const body = text.slice(m[0].length);
  try {
    const data = plainFrontmatter(m[1]) ?? loadYaml(m[1]);
    return { data: data ?? null, body };
  } catch {
    return { data: null, body };
  }
}

/**
 * Text form of a front-matter value. A plain date such as 2024-03-01 (read as a date at UTC
 * midnight) is written back as that date; other dates as ISO text.
 */
export function frontmatterValueText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return "";
    const iso = value.toISOString();
    return iso.endsWith("T00:00:00.000Z") ? iso.slice(0, 10) : iso;
  }
  return String(value);
}

function field(data: unknown, key: string): unknown {
  return data !== null && typeof data === "object" ? (data as Record<string, unknown>)[key] : undefined;
}

export function deriveNoteTitle(data: unknown, body: string, path: string): string {
  const sourceTitle = field(data, "source_title");
  if (sourceTitle) return frontmatterValueText(sourceTitle);
  const title = field(data, "title");
  if (title) return frontmatterValueText(title);
  const heading = /^#\s+(.+)$/m.exec(body);
  if (heading) return heading[1].trim();
  return lastPathSegment(path).replace(/\.md$/i, "");
}

export function normalizeTags(value: unknown): string[] {
  if (!value) return [];
  if (Array.isArray(value)) return value.map(frontmatterValueText);
  return frontmatterValueText(value)
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

export function slugOf(vaultPath: string, notePath: string): string {
  const prefix = vaultPath.endsWith("/") ? vaultPath : `${vaultPath}/`;
  const rel = notePath.startsWith(prefix) ? notePath.slice(prefix.length) : lastPathSegment(notePath);
  return rel.replace(/\.md$/i, "");
}

/** Trimmed body, cut to 2500 UTF-16 code units with a marker line when longer. */
export function trimCatalogBody(body: string): string {
  const trimmed = body.trim();
  return trimmed.length <= CATALOG_BODY_LIMIT ? trimmed : trimmed.slice(0, CATALOG_BODY_LIMIT) + TRIMMED_MARKER;
}

/** Paths of all notes, depth-first in tree order (each folder's sub-folders, then its notes). */
export function flattenNotePaths(tree: TreeNode): string[] {
  const out: string[] = [];
  const walk = (node: TreeNode) => {
    if (node.kind === "file") out.push(node.path);
    else for (const child of node.children ?? []) walk(child);
  };
  walk(tree);
  return out;
}

/** The note's title comes from its file name (no title in its front matter, no heading). */
export function titleFromFileName(data: unknown, body: string): boolean {
  return !field(data, "source_title") && !field(data, "title") && !/^#\s+(.+)$/m.test(body);
}

/** The title a note whose title comes from its file name has at `path`. */
export function fileNameTitle(path: string): string {
  return lastPathSegment(path).replace(/\.md$/i, "");
}

export function catalogEntryFor(vaultPath: string, path: string, text: string): CatalogEntry {
  return catalogEntryOf(vaultPath, path, parseFrontmatter(text));
}

export function catalogEntryOf(vaultPath: string, path: string, { data, body }: ParsedFrontmatter): CatalogEntry {
  const entry = {
    path,
    slug: slugOf(vaultPath, path),
    title: deriveNoteTitle(data, body, path),
    tags: normalizeTags(field(data, "tags")),
    body: "",
  };
  const trimmed = body.trim();
  if (trimmed.length <= CATALOG_BODY_LIMIT) {
    entry.body = trimmed;
    return entry;
  }
  // A cut body is the note's text again with the marker added: held as a string of its own, it
  // would keep every long note twice. Its start stays a view into the text, joined on each read.
  return withCutBody(entry, trimmed.slice(0, CATALOG_BODY_LIMIT));
}

const BODY_HEAD = Symbol("body head");

/** The entry with a cut body: `head`, joined with the marker on each read. */
function withCutBody(entry: CatalogEntry, head: string): CatalogEntry {
  Object.defineProperty(entry, BODY_HEAD, { value: head });
  return Object.defineProperty(entry, "body", { get: () => head + TRIMMED_MARKER, enumerable: true });
}

/** Where a stored body's UTF-8 bytes lie. */
export interface StoredBody {
  bytes: Uint8Array;
  start: number;
  end: number;
  /** The body was cut: the marker follows. */
  cut: boolean;
  /** The body itself, where its bytes would not decode back to it (kept instead of the bytes). */
  text?: string;
  /** Set where the bytes are the UTF-8 raw-deflated: its length once inflated. */
  utf8Length?: number;
}

const STORED = Symbol("stored body");
const bodyDecoder = new TextDecoder();

/**
 * A catalogue entry whose body is kept as UTF-8 bytes (a range of a buffer many entries share)
 * and decoded when read: a tenth of the page's memory for a vault's bodies held as strings.
 */
export function storedCatalogEntry(path: string, slug: string, title: string, tags: string[], stored: StoredBody): CatalogEntry {
  const entry = { path, slug, title, tags } as CatalogEntry;
  Object.defineProperty(entry, STORED, { value: stored });
  return Object.defineProperty(entry, "body", { get: storedBody, enumerable: true });
}

// One getter for every stored entry: a closure per entry would cost the page two objects a note.
function storedBody(this: { [STORED]: StoredBody }): string {
  const stored = this[STORED];
  return storedHead(stored) + (stored.cut ? TRIMMED_MARKER : "");
}

function storedHead(s: StoredBody): string {
  if (s.text !== undefined) return s.text;
  const bytes = s.bytes.subarray(s.start, s.end);
  return bodyDecoder.decode(s.utf8Length === undefined ? bytes : inflateBody(bytes, s.utf8Length));
}

// Bodies are read one at a time and decoded at once: one buffer serves every read. A byte over
// the longest body, so one that inflates to more than its length shows.
const inflated = new Uint8Array(CATALOG_BODY_LIMIT * 3 + 1);

/**
 * A body's UTF-8 from its raw deflate, `length` bytes (a view valid until the next call). Throws
 * where the bytes do not inflate to exactly that many.
 */
export function inflateBody(deflated: Uint8Array, length: number): Uint8Array {
  const out = length < inflated.length ? inflated : new Uint8Array(length + 1);
  let got: Uint8Array;
  try {
    got = inflateSync(deflated, { out });
  } catch (e) {
    throw new Error(`A note's stored body is damaged: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (got.length !== length) throw new Error(`A note's stored body is damaged: it inflates to ${got.length} bytes, not ${length}`);
  return got;
}

/** The entry with another path and slug (and title, where it came from the file name). */
export function movedCatalogEntry(entry: CatalogEntry, path: string, slug: string, title: string): CatalogEntry {
  const stored = (entry as { [STORED]?: StoredBody })[STORED];
  if (stored) return storedCatalogEntry(path, slug, title, entry.tags, stored);
  const head = (entry as { [BODY_HEAD]?: string })[BODY_HEAD];
  const moved = { path, slug, title, tags: entry.tags, body: entry.body };
  return head === undefined ? moved : withCutBody(moved, head);
}

/**
 * A catalogue body as its two pieces, the text and the marker of a cut body (else ""), for a
 * reader that walks every body and would rather not join them.
 */
export function catalogBodyPieces(entry: CatalogEntry): readonly [string, string] {
  const stored = (entry as { [STORED]?: StoredBody })[STORED];
  if (stored) return [storedHead(stored), stored.cut ? TRIMMED_MARKER : ""];
  const head = (entry as { [BODY_HEAD]?: string })[BODY_HEAD];
  return head === undefined ? [entry.body, ""] : [head, TRIMMED_MARKER];
}

const titleCollator = new Intl.Collator();

/** The catalogue's order of two titles (equal strings need no collator, whose compare is the dear part of a sort). */
export function compareTitles(a: string, b: string): number {
  return a === b ? 0 : titleCollator.compare(a, b);
}

/** Every readable note of the vault, sorted by title; unreadable notes are left out. */
export async function loadCatalog(vaultPath: string): Promise<CatalogEntry[]> {
  const paths = flattenNotePaths(await loadVaultTree(vaultPath));
  const entries: CatalogEntry[] = [];
  for (const path of paths) {
    try {
      entries.push(catalogEntryFor(vaultPath, path, await readNote(path)));
    } catch {
      // A note that cannot be read or processed is simply not listed.
    }
  }
  return entries.sort((a, b) => compareTitles(a.title, b.title));
}

export function formatCatalogForPrompt(catalog: CatalogEntry[]): string {
  return catalog
    .map((entry) => {
      const tags = entry.tags.length > 0 ? ` — tags: ${entry.tags.join(", ")}` : "";
      return `=== [[${entry.slug}]] — ${entry.title}${tags} ===\n${entry.body}`;
    })
    .join("\n\n");
}

// ------------------------------------------------------------------ wikilink resolution

export type WikilinkMap = ReadonlyMap<string, string>;

/** Full slugs always win; among notes sharing a last segment the first in catalogue order wins. */
export function buildWikilinkMap(catalog: CatalogEntry[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const entry of catalog) {
    map.set(entry.slug, entry.path);
    const last = lastPathSegment(entry.slug);
    if (last !== "" && !map.has(last)) map.set(last, entry.path);
  }
  return map;
}

/** The note path for a wikilink target (taken exactly as written). */
export function lookupWikilinkTarget(vaultPath: string, target: string, map: WikilinkMap): string {
  const found = map.get(target);
  if (found !== undefined) return found;
  const fallback = `${target}.md`;
  return hasDotSegment(fallback) ? joinInsideVault(vaultPath, fallback) : `${vaultPath}/${fallback}`;
}

/** Resolves a wikilink target, loading the catalogue when no map is given. */
export async function resolveWikilinkTarget(vaultPath: string, target: string, map?: WikilinkMap): Promise<string> {
  return lookupWikilinkTarget(vaultPath, target, map ?? buildWikilinkMap(await loadCatalog(vaultPath)));
}
