// A lazy fact's load: a fact the vault's open load leaves out (the tasks view may never open),
// loaded for the whole vault the first time it is asked for. The shell reads the vault again and
// sends, for each note it can work out, a short record of that fact alone; the rest come as bytes
// and are worked out here. Records are small, so this runs on the page, without workers.
import * as fs from "../platform/fs";
import { filesOfParts } from "./files";
import { extractFacts, textHash, type NoteExtractors } from "./noteDigest";
import { decodeNote } from "./noteText";
import { readListedPart } from "./partFrames";

/** What a lazy load found of one note: the hash of the text it read, and the facts (null: none). */
export interface LazyNoteFacts {
  hash: number;
  facts: Record<string, unknown> | null;
}

/** How one lazy fact is loaded. */
export interface LazyFactSource {
  /** The record the shell sends of each note it can work out (`readVaultInParts`'s `digest`). */
  digest: "tasks";
  /** A note from the shell's record (a view valid only during the call). */
  fromRecord(record: Uint8Array): LazyNoteFacts;
  /** The extractors run on a note the shell sends as bytes. */
  extractors: NoteExtractors;
}

export interface LazyLoadDeps {
  readVaultInParts: typeof fs.readVaultInParts;
  vaultPartStream: typeof fs.vaultPartStream;
}

/** A few parts: the shell reads them on a few threads, and the page takes them in as they come. */
const LAZY_PARTS = 4;

/** The fact of every readable note below `vaultPath`, by path; rejects when the vault cannot be read. */
export async function loadLazyFacts(
  vaultPath: string,
  source: LazyFactSource,
  deps: LazyLoadDeps = fs,
): Promise<Map<string, LazyNoteFacts>> {
  const { listing, parts, deflated } = await deps.readVaultInParts(vaultPath, LAZY_PARTS, { digest: source.digest });
  const files = filesOfParts(vaultPath, listing, parts.length);
  const out = new Map<string, LazyNoteFacts>();
  const readers: ReadableStreamDefaultReader<Uint8Array>[] = [];
  let failed = false;
  // One part failed: the others are cancelled, so the shell stops reading them.
  const stopAll = () => {
    failed = true;
    for (const r of readers) r.cancel().catch(() => {});
  };
  const readPart = async (key: string, files: [string | null, number][]) => {
    const reader = (await deps.vaultPartStream(key, deflated)).getReader();
    readers.push(reader);
    if (failed) reader.cancel().catch(() => {});
    await readListedPart(
      reader,
      files,
      (path, bytes, digested) => {
        if (digested) out.set(path, source.fromRecord(bytes));
        else {
          const { text } = decodeNote(bytes);
          out.set(path, { hash: textHash(text), facts: extractFacts(vaultPath, path, text, source.extractors) });
        }
      },
      () => failed,
    );
  };
  const reads = parts.map((key, i) => readPart(key, files[i]));
  try {
    await Promise.all(reads);
  } catch (err) {
    stopAll();
    await Promise.allSettled(reads);
    throw err;
  }
  return out;
}
