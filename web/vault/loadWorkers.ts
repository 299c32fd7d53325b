// The vault's load on a few workers: the shell answers the listing and the notes' bytes in
// parts, each worker fetches one part, decodes its notes and works out what the vault index
// keeps of each (`digestNote`, the body's search fingerprint), and hands back only that: no
// note's text reaches the page. Bodies come as UTF-8 bytes in one buffer per part, fingerprints
// in one typed array per part, both transferred. The fingerprints come in a second message: the
// index is complete without them (a search reads a body that has none), so they are worked out
// while the page fills the index. The workers end when done, their heaps with them.
import * as fs from "../platform/fs";
import { catalogBodyPieces, storedCatalogEntry, type CatalogEntry } from "./catalog";
import { isListedNote, partedTree, type TreeNode } from "./files";
import type { LoadParts } from "./indexFill";
import { digestNote, type NoteDigest, type NoteExtractors } from "./noteDigest";
import { decodeNote } from "./noteText";
import { FactPacker, unpackFacts, type FactPools, type PackedField } from "./packedFacts";
import { joinPath } from "./paths";

/** The search fingerprint of a catalogue body given as its pieces, `words` long. */
export interface BodyPrinter {
  words: number;
  print(pieces: readonly string[]): Uint32Array;
}

interface PartJob {
  vaultPath: string;
  key: string;
  /** The part's files in order: the note's path, or null for bytes that are no note's. */
  files: [path: string | null, size: number][];
}

interface NoteRecord {
  path: string;
  hash: number;
  /** Null: the note could not be processed. */
  head: null | {
    slug: string;
    title: string;
    tags: string[];
    titleFromName: boolean;
    /** The body's bytes in the part's body buffer, or the body itself where its bytes would not decode back to it. */
    start: number;
    end: number;
    text?: string;
    cut: boolean;
  };
  targets: string[];
  facts: Record<string, unknown> | null;
  /** Where the facts' typed arrays went in the part's pools. */
  packed: PackedField[] | null;
}

interface PartResult {
  notes: NoteRecord[];
  bodies: Uint8Array;
  pools: FactPools;
}

/** The fingerprints of a part's notes, `words` each in note order (zero for a note without an entry). */
interface PartPrints {
  prints: Uint32Array;
}

type WorkerReply = { ok: true; result: PartResult } | { ok: false; message: string } | PartPrints;

const encoder = new TextEncoder();

/**
 * Works out one part (in a worker), each note as soon as its bytes have arrived; `bodies` gets
 * each note's catalogue body as its pieces (null: no entry), for its fingerprint.
 */
export async function digestPart(job: PartJob, extractors: NoteExtractors, bodyPieces: (readonly string[] | null)[] = []): Promise<PartResult> {
  const total = job.files.reduce((n, [, size]) => n + size, 0);
  const bytes = new Uint8Array(total);
  const notes: NoteRecord[] = [];
  let bodies = new Uint8Array(Math.max(1024, total >> 1));
  let used = 0;
  const packer = new FactPacker();

  const digestOne = (path: string, start: number, size: number) => {
    const { text } = decodeNote(bytes.subarray(start, start + size));
    const digest = digestNote(job.vaultPath, path, text, extractors);
    const { facts, packed } = packer.pack(digest.facts);
    const record: NoteRecord = { path, hash: digest.hash, head: null, targets: digest.targets as string[], facts, packed };
    const entry = digest.entry;
    let pieces: readonly string[] | null = null;
    if (entry) {
      const [head, marker] = (pieces = catalogBodyPieces(entry));
      const h: NonNullable<NoteRecord["head"]> = {
        slug: entry.slug,
        title: entry.title,
        tags: entry.tags,
        titleFromName: digest.titleFromName,
        start: used,
        end: used,
        cut: marker !== "",
      };
      // A cut inside a pair of surrogates leaves one alone, which UTF-8 cannot carry.
      const last = head.charCodeAt(head.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) h.text = head;
      else {
        if (bodies.length - used < head.length * 3) {
          const grown = new Uint8Array(Math.max(bodies.length * 2, used + head.length * 3));
          grown.set(bodies.subarray(0, used));
          bodies = grown;
        }
        used += encoder.encodeInto(head, bodies.subarray(used)).written;
        h.end = used;
      }
      record.head = h;
    }
    bodyPieces.push(pieces);
    notes.push(record);
  };

  let filled = 0;
  let next = 0;
  let at = 0;
  const digestArrived = () => {
    for (; next < job.files.length && at + job.files[next][1] <= filled; next++) {
      const [path, size] = job.files[next];
      if (path !== null) digestOne(path, at, size);
      at += size;
    }
  };
  const reader = (await fs.vaultPartStream(job.key)).getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (filled + value.length > total) throw new Error("Failed to receive the answer: it is longer than listed");
    bytes.set(value, filled);
    filled += value.length;
    digestArrived();
  }
  digestArrived();
  if (next < job.files.length) throw new Error("Failed to receive the answer: it ended early");
  return { notes, bodies: bodies.slice(0, used), pools: packer.finish() };
}

/** The fingerprints of a part's bodies (as `digestPart` gave them), in one array. */
export function printPart(bodyPieces: readonly (readonly string[] | null)[], printer: BodyPrinter): Uint32Array {
  const prints = new Uint32Array(bodyPieces.length * printer.words);
  bodyPieces.forEach((pieces, i) => {
    if (pieces) prints.set(printer.print(pieces), i * printer.words);
  });
  return prints;
}

/**
 * The worker's side: answers each job posted to it (with a printer, then its fingerprints), then
 * the page ends it.
 */
export function serveVaultLoad(scope: { onmessage: unknown; postMessage(m: unknown, t?: Transferable[]): void }, extractors: NoteExtractors, printer?: BodyPrinter): void {
  scope.onmessage = async (e: MessageEvent<PartJob>) => {
    let reply: WorkerReply;
    const bodyPieces: (readonly string[] | null)[] = [];
    try {
      reply = { ok: true, result: await digestPart(e.data, extractors, bodyPieces) };
    } catch (err) {
      reply = { ok: false, message: err instanceof Error ? err.message : String(err) };
    }
    scope.postMessage(reply, reply.ok ? [reply.result.bodies.buffer, reply.result.pools.bytes.buffer, reply.result.pools.words.buffer] : []);
    if (!reply.ok || !printer) return;
    const prints: PartPrints = { prints: printPart(bodyPieces, printer) };
    scope.postMessage(prints, [prints.prints.buffer]);
  };
}

/** What a load gives the vault index: the tree and each readable note's digest. */
export interface LoadedVault {
  tree: TreeNode;
  digests: Map<string, NoteDigest>;
}

/** A fingerprint's place in its part's array. */
export interface PrintPlace {
  words: Uint32Array;
  at: number;
  length: number;
}

/**
 * Where a loaded note's fingerprint is kept, beside its entry: its place rather than a view, which
 * costs the engine many times the place's few bytes, ten thousand times over.
 */
const prints = new WeakMap<CatalogEntry, PrintPlace>();
/** Entries of a load whose fingerprints are still being worked out. */
const printsToCome = new WeakSet<CatalogEntry>();
let printsCome: Promise<void> = Promise.resolve();

/** Where the search fingerprint worked out when the note was loaded is, while its entry is current. */
export function loadedPrintPlace(entry: CatalogEntry): PrintPlace | undefined {
  return prints.get(entry);
}

/** The load is still working out this entry's fingerprint (`loadedPrintsCome` resolves once it has, or failed to). */
export function loadedPrintToCome(entry: CatalogEntry): boolean {
  return printsToCome.has(entry);
}

/** Resolves once the fingerprints of every load so far have come (or will not come). */
export function loadedPrintsCome(): Promise<void> {
  return printsCome;
}

export type WorkerFactory = () => Worker;

/** Takes a part's notes in (and hands them to `parts`); gives each note's entry in note order (null: none). */
function takePart({ notes, bodies, pools }: PartResult, digests: Map<string, NoteDigest>, parts?: LoadParts): (CatalogEntry | null)[] {
  const taken: [string, NoteDigest][] = [];
  const entries = notes.map((n) => {
    const h = n.head;
    let entry: CatalogEntry | null = null;
    if (h) {
      entry =
        h.text !== undefined
          ? storedCatalogEntry(n.path, h.slug, h.title, h.tags, { bytes: bodies, start: 0, end: 0, cut: h.cut, text: h.text })
          : storedCatalogEntry(n.path, h.slug, h.title, h.tags, { bytes: bodies, start: h.start, end: h.end, cut: h.cut });
    }
    const digest: NoteDigest = {
      hash: n.hash,
      entry,
      titleFromName: h?.titleFromName ?? false,
      targets: n.targets,
      facts: unpackFacts(n.facts, n.packed, pools),
    };
    digests.set(n.path, digest);
    taken.push([n.path, digest]);
    return entry;
  });
  parts?.part(taken);
  return entries;
}

function takePrints(entries: readonly (CatalogEntry | null)[], partPrints: Uint32Array, printWords: number): void {
  entries.forEach((entry, i) => {
    if (!entry) return;
    printsToCome.delete(entry);
    if (partPrints.length >= (i + 1) * printWords) prints.set(entry, { words: partPrints, at: i * printWords, length: printWords });
  });
}

/**
 * Loads the vault on `count` workers made by `makeWorker`; rejects when the vault cannot be
 * listed or a part cannot be worked out. `into` hears of the tree and of each part as it comes.
 */
export async function loadVaultInWorkers(vaultPath: string, makeWorker: WorkerFactory, count: number, printWords = 0, into?: LoadParts): Promise<LoadedVault> {
  // The workers load their code while the shell reads the vault.
  const workers = Array.from({ length: count }, makeWorker);
  let answer: Awaited<ReturnType<typeof fs.readVaultInParts>>;
  try {
    answer = await fs.readVaultInParts(vaultPath, count);
  } catch (err) {
    for (const w of workers) w.terminate();
    throw err;
  }
  const { listing, parts } = answer;
  const tree = partedTree(vaultPath, listing);
  into?.tree(tree);
  const jobs: PartJob[] = parts.map((key) => ({ vaultPath, key, files: [] }));
  const walk = (entries: fs.PartedEntry[], dir: string, names: string[]) => {
    for (const e of entries) {
      const path = joinPath(dir, e.name);
      if (e.children) walk(e.children, path, [...names, e.name]);
      else if (e.size !== undefined && e.part !== undefined) jobs[e.part].files.push([isListedNote([...names, e.name]) ? path : null, e.size]);
    }
  };
  walk(listing, vaultPath, []);
  // Each part is taken in as it comes: the page's share overlaps the workers still busy.
  const digests = new Map<string, NoteDigest>();
  const printed: Promise<void>[] = [];
  await Promise.all(
    jobs.map(
      (job, i) =>
        new Promise<void>((resolve, reject) => {
          const worker = workers[i];
          let entries: (CatalogEntry | null)[] | null = null;
          let printedPart = () => {};
          printed.push(new Promise<void>((r) => (printedPart = r)));
          const end = () => {
            worker.terminate();
            for (const entry of entries ?? []) if (entry) printsToCome.delete(entry);
            printedPart();
          };
          worker.onmessage = (e: MessageEvent<WorkerReply>) => {
            const reply = e.data;
            if ("prints" in reply) {
              if (entries) takePrints(entries, reply.prints, printWords);
              return end();
            }
            if (!reply.ok) {
              end();
              return reject(new Error(reply.message));
            }
            entries = takePart(reply.result, digests, into);
            // The worker goes on with the fingerprints, unless the page has no use for them.
            if (printWords === 0) end();
            else for (const entry of entries) if (entry) printsToCome.add(entry);
            resolve();
          };
          worker.onerror = (e) => {
            end();
            reject(new Error(e.message || "the load worker failed"));
          };
          worker.postMessage(job);
        }),
    ),
  ).catch((err) => {
    for (const w of workers) w.terminate();
    throw err;
  });
  // Also after an earlier load's, should one still be on its way.
  printsCome = Promise.all([printsCome, ...printed]).then(() => {});
  return { tree, digests };
}
