// What the vault index keeps of one note's text, worked out in one place for the page (the app's
// own writes) and for the load workers (every note when the vault opens): the catalogue entry,
// the wikilink targets of its body, a hash of the text (to tell a changed note from an unchanged
// one without keeping the text) and the small facts the features extract from it.
import { catalogBodyPieces, catalogEntryOf, parseFrontmatter, titleFromFileName, type CatalogEntry } from "./catalog";
import { linkTargets } from "./links";

/** A feature's per-note fact: a plain value that survives `structuredClone`; null or undefined: none. */
export type NoteExtractor = (vaultPath: string, path: string, text: string) => unknown;
export type NoteExtractors = Readonly<Record<string, NoteExtractor>>;

export interface NoteDigest {
  hash: number;
  /** Null when the note cannot be processed (it is then not in the catalogue). */
  entry: CatalogEntry | null;
  /** The entry's title is its file name (so it follows a rename). */
  titleFromName: boolean;
  /** The distinct wikilink targets of its catalogue body. */
  targets: readonly string[];
  /** The extractors' non-empty results by name; null when there are none. */
  facts: Record<string, unknown> | null;
}

/**
 * A 53-bit hash of the text's UTF-16 code units (cyrb53, taking two units at a time, seeded with
 * the length): every note of the vault is hashed when it opens. Kept only while the app runs.
 */
export function textHash(text: string): number {
  const n = text.length;
  let h1 = 0xdeadbeef ^ n;
  let h2 = 0x41c6ce57;
  let i = 0;
  for (; i + 1 < n; i += 2) {
    const c = text.charCodeAt(i) | (text.charCodeAt(i + 1) << 16);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  if (i < n) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

export function digestNote(vaultPath: string, path: string, text: string, extractors: NoteExtractors = {}): NoteDigest {
  let entry: CatalogEntry | null = null;
  let titleFromName = false;
  try {
    const parsed = parseFrontmatter(text);
    entry = catalogEntryOf(vaultPath, path, parsed);
    titleFromName = titleFromFileName(parsed.data, parsed.body);
  } catch {
    entry = null;
  }
  // No link can reach into the marker of a cut body.
  const targets = entry ? [...linkTargets(catalogBodyPieces(entry)[0])] : [];
  return { hash: textHash(text), entry, titleFromName, targets, facts: extractFacts(vaultPath, path, text, extractors) };
}

/** The extractors whose names `keep` accepts. */
export function extractorsWhere(extractors: NoteExtractors, keep: (name: string) => boolean): NoteExtractors {
  return Object.fromEntries(Object.entries(extractors).filter(([name]) => keep(name)));
}

/** The extractors' non-empty results by name; null when there are none. */
export function extractFacts(vaultPath: string, path: string, text: string, extractors: NoteExtractors): Record<string, unknown> | null {
  let facts: Record<string, unknown> | null = null;
  for (const [name, extract] of Object.entries(extractors)) {
    let fact: unknown;
    try {
      fact = extract(vaultPath, path, text);
    } catch {
      continue; // a note a feature cannot handle is left out of that feature
    }
    if (fact === null || fact === undefined || (Array.isArray(fact) && fact.length === 0)) continue;
    (facts ??= {})[name] = fact;
  }
  return facts;
}
