// The vault's load on a few workers: the shell answers the listing and streams the notes' bytes
// in parts, a few per worker; a worker takes the next part as it hands one back, decodes its
// notes and works out what the vault index keeps of each (`digestNote`, the body's search
// fingerprint), and hands back only that, with the part's catalogue order: no note's text
// reaches the page, which only merges the parts. Bodies come as UTF-8 bytes in one buffer per
// part (raw-deflated where the shell sent them so), fingerprints in one typed array per part,
// both transferred. The fingerprints come last, once every part's notes are in: the index is
// complete without them (a search reads a body that has none). The workers end when done, their
// heaps with them.
import * as fs from "../platform/fs";
import { catalogBodyPieces, inflateBody, slugOf, storedCatalogEntry, TRIMMED_MARKER, type CatalogEntry, type StoredBody } from "./catalog";
import { filesOfParts, leftoversIn, partedTree, type TreeNode } from "./files";
import { titleOrderOf, type LoadParts, type TitleOrder } from "./indexFill";
import { digestNote, type NoteDigest, type NoteExtractors } from "./noteDigest";
import { decodeNote } from "./noteText";
import { warmUpNotes } from "./loadWarmUp";
import { readNativeDigest, type NativeDigest } from "./nativeDigest";
import { FactPacker, unpackFacts, type FactPools, type PackedField } from "./packedFacts";
import { readListedPart } from "./partFrames";

/** The search fingerprint of a catalogue body given as its pieces, `words` long. */
export interface BodyPrinter {
  words: number;
  print(pieces: readonly string[]): Uint32Array;
}

/**
 * The features' facts of a note the shell digested, as their extractors would give them for its
 * text (null: none); `note` is the note's catalogue entry without its body.
 */
export type NativeFacts = (
  native: NativeDigest,
  note: { path: string; slug: string; title: string; tags: readonly string[] },
) => Record<string, unknown> | null;

/** A catalogue body as its pieces (for its fingerprint), or the fingerprint the shell worked out; null: no entry. */
type BodyToPrint = readonly string[] | Uint32Array | null;

interface PartJob {
  vaultPath: string;
  key: string;
  /** The part travels deflated. */
  deflated?: boolean;
  /** The part's files in order: the note's path, or null for bytes that are no note's; the size listed (a plan). */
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
    /** Set where the bytes are the body's UTF-8 raw-deflated (as the shell sent it): its length once inflated. */
    utf8Length?: number;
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
  /** The notes with an entry in catalogue order: sorted here, the page only merges the parts. */
  titles: TitleOrder;
}

/** The fingerprints of a part's notes, `words` each in note order (zero for a note without an entry). */
interface PartPrints {
  key: string;
  prints: Uint32Array;
}

type WorkerReply = { ok: true; key: string; result: PartResult } | { ok: false; message: string } | PartPrints;

const encoder = new TextEncoder();
const bodyDecoder = new TextDecoder();

/**
 * What a part's notes give the page, worked out a note at a time; `bodyPieces` gets each note's
 * catalogue body as its pieces, or its fingerprint where the shell worked it out (null: no
 * entry), for its fingerprint.
 */
class PartDigester {
  private readonly notes: NoteRecord[] = [];
  private bodies: Uint8Array;
  private used = 0;
  private readonly packer = new FactPacker();

  constructor(
    private readonly vaultPath: string,
    private readonly extractors: NoteExtractors,
    private readonly bodyPieces: BodyToPrint[],
    sizeHint: number,
    private readonly nativeFacts?: NativeFacts,
  ) {
    this.bodies = new Uint8Array(Math.max(1024, sizeHint >> 1));
  }

  private room(n: number): void {
    if (this.bodies.length - this.used >= n) return;
    const grown = new Uint8Array(Math.max(this.bodies.length * 2, this.used + n));
    grown.set(this.bodies.subarray(0, this.used));
    this.bodies = grown;
  }

  /** A note the shell digested, from its record (a view valid only during the call). */
  addNative(path: string, record: Uint8Array): void {
    if (!this.nativeFacts) throw new Error("Failed to receive the answer: a digest nobody asked for");
    const native = readNativeDigest(record);
    const slug = slugOf(this.vaultPath, path);
    const facts = this.nativeFacts(native, { path, slug, title: native.title, tags: native.tags });
    const packed = this.packer.pack(facts);
    this.room(native.body.length);
    this.bodies.set(native.body, this.used);
    const start = this.used;
    this.used += native.body.length;
    const head: NonNullable<NoteRecord["head"]> = { slug, title: native.title, tags: native.tags, titleFromName: native.titleFromName, start, end: this.used, cut: native.cut };
    // Kept deflated: inflated only when read.
    if (native.utf8Length !== null) head.utf8Length = native.utf8Length;
    this.notes.push({ path, hash: native.hash, head, targets: native.targets, ...packed });
    if (native.print) this.bodyPieces.push(native.print);
    else {
      const utf8 = native.utf8Length === null ? native.body : inflateBody(native.body, native.utf8Length);
      this.bodyPieces.push([bodyDecoder.decode(utf8), native.cut ? TRIMMED_MARKER : ""]);
    }
  }

  add(path: string, bytes: Uint8Array): void {
    const { text } = decodeNote(bytes);
    const digest = digestNote(this.vaultPath, path, text, this.extractors);
    const { facts, packed } = this.packer.pack(digest.facts);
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
        start: this.used,
        end: this.used,
        cut: marker !== "",
      };
      // A cut inside a pair of surrogates leaves one alone, which UTF-8 cannot carry.
      const last = head.charCodeAt(head.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) h.text = head;
      else {
        this.room(head.length * 3);
        this.used += encoder.encodeInto(head, this.bodies.subarray(this.used)).written;
        h.end = this.used;
      }
      record.head = h;
    }
    this.bodyPieces.push(pieces);
    this.notes.push(record);
  }

  finish(): PartResult {
    const titles = titleOrderOf(this.notes.map((n) => n.head?.title ?? null));
    return { notes: this.notes, bodies: this.bodies.slice(0, this.used), pools: this.packer.finish(), titles };
  }
}

/**
 * Works out one part (in a worker), each note as soon as its bytes have arrived; `bodyPieces`
 * gets each note's catalogue body as its pieces (null: no entry), for its fingerprint.
 */
export async function digestPart(
  job: PartJob,
  extractors: NoteExtractors,
  bodyPieces: BodyToPrint[] = [],
  stream: Promise<ReadableStream<Uint8Array>> = fs.vaultPartStream(job.key, job.deflated),
  nativeFacts?: NativeFacts,
): Promise<PartResult> {
  const planned = job.files.reduce((n, [, size]) => n + size, 0);
  const digester = new PartDigester(job.vaultPath, extractors, bodyPieces, planned, nativeFacts);
  // One frame per listed file, in order; a file the shell could not read has no digest.
  await readListedPart((await stream).getReader(), job.files, (path, bytes, digested) => {
    if (digested) digester.addNative(path, bytes);
    else digester.add(path, bytes);
  });
  return digester.finish();
}

/** The fingerprints of a part's bodies (as `digestPart` gave them), in one array. */
export function printPart(bodyPieces: readonly BodyToPrint[], printer: BodyPrinter): Uint32Array {
  const prints = new Uint32Array(bodyPieces.length * printer.words);
  bodyPieces.forEach((pieces, i) => {
    if (pieces instanceof Uint32Array) {
      // Without the body it was made from, a print of another size cannot be made anew.
      if (pieces.length !== printer.words) throw new Error("the shell's fingerprints do not fit the search's");
      prints.set(pieces, i * printer.words);
    } else if (pieces) prints.set(printer.print(pieces), i * printer.words);
  });
  return prints;
}

/** The page's word to a worker that has no more parts to take: work out the fingerprints now. */
interface PrintCall {
  print: true;
}

/**
 * The worker's side: answers each part posted to it with its notes; once told to print, answers
 * each of its parts' fingerprints (when it has a printer), in the order the parts came; then the
 * page ends it. The fingerprints wait for that word: until every part's notes are in, they would
 * only take the cores from the workers still digesting.
 */
export function serveVaultLoad(
  scope: { onmessage: unknown; postMessage(m: unknown, t?: Transferable[]): void },
  extractors: NoteExtractors,
  printer?: BodyPrinter,
  { warmUp = false, nativeFacts }: { warmUp?: boolean; nativeFacts?: NativeFacts } = {},
): void {
  const toPrint: { key: string; bodyPieces: BodyToPrint[] }[] = [];
  let partsWaiting = 0;
  // One message at a time, in order; a part's bytes are asked for as soon as it is posted, so
  // they are on their way while the part before it is worked out. Until the first part comes,
  // the code runs on notes of its own.
  let queue = warmUp ? warmUpUntil(extractors, printer, () => partsWaiting > 0) : Promise.resolve();
  const digestOne = async (job: PartJob, stream: Promise<ReadableStream<Uint8Array>>) => {
    partsWaiting--;
    let reply: WorkerReply;
    const bodyPieces: BodyToPrint[] = [];
    try {
      reply = { ok: true, key: job.key, result: await digestPart(job, extractors, bodyPieces, stream, nativeFacts) };
    } catch (err) {
      reply = { ok: false, message: err instanceof Error ? err.message : String(err) };
    }
    const r = reply.ok ? reply.result : null;
    scope.postMessage(reply, r ? [r.bodies.buffer, r.pools.bytes.buffer, r.pools.words.buffer, r.titles.order.buffer, r.titles.ties.buffer] : []);
    if (reply.ok) toPrint.push({ key: job.key, bodyPieces });
  };
  const printAll = () => {
    for (const { key, bodyPieces } of toPrint.splice(0)) {
      let words: Uint32Array = new Uint32Array(0);
      try {
        if (printer) words = printPart(bodyPieces, printer);
      } catch {
        // Without them the search reads the bodies; the page still hears that none are to come.
      }
      const prints: PartPrints = { key, prints: words };
      scope.postMessage(prints, [prints.prints.buffer]);
    }
  };
  scope.onmessage = (e: MessageEvent<PartJob | PrintCall>) => {
    const message = e.data;
    if ("print" in message) {
      queue = queue.then(printAll);
      return;
    }
    const stream = fs.vaultPartStream(message.key, message.deflated);
    // Unread until its turn; a failed fetch is answered then.
    stream.catch(() => {});
    partsWaiting++;
    queue = queue.then(() => digestOne(message, stream));
  };
}

/** Runs the load's code over `warmUpNotes`, a slice at a time, until `stop` says a part has come. */
async function warmUpUntil(extractors: NoteExtractors, printer: BodyPrinter | undefined, stop: () => boolean): Promise<void> {
  const notes = warmUpNotes();
  const SLICE = 25;
  for (let round = 0; round < 4; round++) {
    const bodyPieces: BodyToPrint[] = [];
    const digester = new PartDigester("/warm-up", extractors, bodyPieces, 1 << 16);
    for (let i = 0; i < notes.length; i += SLICE) {
      // A part's message is taken between slices.
      await new Promise((r) => setTimeout(r, 0));
      if (stop()) return;
      for (const note of notes.slice(i, i + SLICE)) digester.add(note.path, note.bytes);
    }
    digester.finish();
    if (printer) printPart(bodyPieces.slice(0, 20), printer);
  }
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

/**
 * Takes a part's notes in (and hands them to `parts`); gives each note's entry in note order
 * (null: none). `names` keeps one string for each slug and link target of the load: each comes
 * anew with every note that names it, and a large vault holds a hundred thousand links.
 */
function takePart({ notes, bodies, pools, titles }: PartResult, digests: Map<string, NoteDigest>, names: Map<string, string>, parts?: LoadParts): (CatalogEntry | null)[] {
  const taken: [string, NoteDigest][] = [];
  const named = (s: string) => {
    const known = names.get(s);
    if (known !== undefined) return known;
    names.set(s, s);
    return s;
  };
  const entries = notes.map((n) => {
    const h = n.head;
    let entry: CatalogEntry | null = null;
    if (h) {
      const slug = named(h.slug);
      const stored: StoredBody =
        h.text !== undefined ? { bytes: bodies, start: 0, end: 0, cut: h.cut, text: h.text } : { bytes: bodies, start: h.start, end: h.end, cut: h.cut };
      if (h.utf8Length !== undefined) stored.utf8Length = h.utf8Length;
      entry = storedCatalogEntry(n.path, slug, h.title, h.tags, stored);
    }
    const targets = n.targets;
    for (let i = 0; i < targets.length; i++) targets[i] = named(targets[i]);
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
  parts?.part(taken, titles);
  return entries;
}

function takePrints(entries: readonly (CatalogEntry | null)[], partPrints: Uint32Array, printWords: number): void {
  entries.forEach((entry, i) => {
    if (!entry) return;
    printsToCome.delete(entry);
    if (partPrints.length >= (i + 1) * printWords) prints.set(entry, { words: partPrints, at: i * printWords, length: printWords });
  });
}

/** Parts per worker: a worker that is done early takes another, so all finish at about the same time. */
const PARTS_PER_WORKER = 3;

export interface LoadOptions {
  leftovers?: boolean;
  digest?: boolean;
  /** False: the shell's digests leave the task lines out (the workers' extractors must too). */
  tasks?: boolean;
}

/** A load begun with the vault's listing, before anyone takes its notes in. */
export interface BegunVaultLoad {
  readonly vaultPath: string;
  /** The tree the listing gives. */
  readonly tree: TreeNode;
  /** The temporary files of interrupted writes the listing found (when asked for). */
  readonly leftovers: readonly string[];
  /**
   * The notes' digests; `into` hears of the tree and of each part, those that came before this
   * call included. Rejects when a part cannot be worked out. Once only.
   */
  take(into?: LoadParts): Promise<LoadedVault>;
  /** Ends a load nobody will take: the workers end and the shell stops reading. */
  cancel(): void;
}

/** Holds what a load tells its taker until there is one. */
class HeldParts implements LoadParts {
  private held: ((into: LoadParts) => void)[] | null = [];
  private into: LoadParts | undefined;

  tree(tree: TreeNode): void {
    this.pass((into) => into.tree(tree));
  }

  part(notes: Parameters<LoadParts["part"]>[0], titles?: TitleOrder): void {
    this.pass((into) => into.part(notes, titles));
  }

  attach(into: LoadParts | undefined): void {
    const held = this.held ?? [];
    this.held = null;
    this.into = into;
    if (into) for (const f of held) f(into);
  }

  private pass(f: (into: LoadParts) => void): void {
    if (this.held) this.held.push(f);
    else if (this.into) f(this.into);
  }
}

/**
 * Begins the vault's load on `count` workers made by `makeWorker`: the shell reads the notes from
 * the moment it has listed them, and the workers take their parts once the load is taken.
 * Rejects when the vault cannot be listed.
 * `leftovers`: the listing also names the temporary files of interrupted writes. `digest`: the
 * shell sends the digest of each note it can work out rather than its bytes (the workers must
 * have been given `nativeFacts`).
 */
export async function beginVaultLoad(
  vaultPath: string,
  makeWorker: WorkerFactory,
  count: number,
  printWords = 0,
  { leftovers = false, digest = false, tasks }: LoadOptions = {},
): Promise<BegunVaultLoad> {
  const { listing, parts, deflated } = await fs.readVaultInParts(vaultPath, Math.min(fs.MAX_VAULT_PARTS, count * PARTS_PER_WORKER), {
    leftovers,
    digest,
    ...(tasks === undefined ? {} : { tasks }),
  });
  // Made once the listing is in, not before: starting six threads while the page draws the tree
  // held its first paint back by about a tenth of a second, and the shell reads meanwhile.
  const workers = Array.from({ length: count }, makeWorker);
  const files = filesOfParts(vaultPath, listing, parts.length);
  const jobs: PartJob[] = parts.map((key, i) => ({ vaultPath, key, deflated, files: files[i] }));
  const into = new HeldParts();
  // Each part is taken in as it comes: the page's share overlaps the workers still busy. A worker
  // is given the next part in listing order each time it hands back one.
  const digests = new Map<string, NoteDigest>();
  const names = new Map<string, string>();
  const partEntries = new Map<string, (CatalogEntry | null)[]>();
  let nextJob = 0;
  let partsLeft = jobs.length;
  let printsLeft = jobs.length;
  let printedAll = () => {};
  const printed = new Promise<void>((r) => (printedAll = r));
  const forgetPrints = () => {
    for (const entries of partEntries.values()) for (const entry of entries) if (entry) printsToCome.delete(entry);
    partEntries.clear();
    printedAll();
  };
  const endAll = () => {
    for (const w of workers) w.terminate();
  };
  let fail: (err: Error) => void = () => {};
  let giveFirst = () => {};
  const taken = new Promise<void>((resolve, reject) => {
    let failed = false;
    fail = (err: Error) => {
      if (failed) return;
      failed = true;
      endAll();
      forgetPrints();
      reject(err);
    };
    const allIn = () => {
      resolve();
      if (printWords === 0 || jobs.length === 0) {
        endAll();
        return forgetPrints();
      }
      for (const w of workers) w.postMessage({ print: true } satisfies PrintCall);
    };
    const giveNext = (worker: Worker) => {
      if (nextJob < jobs.length) worker.postMessage(jobs[nextJob++]);
    };
    for (const worker of workers) {
      worker.onmessage = (e: MessageEvent<WorkerReply>) => {
        if (failed) return;
        const reply = e.data;
        if ("prints" in reply) {
          const entries = partEntries.get(reply.key);
          if (entries) takePrints(entries, reply.prints, printWords);
          partEntries.delete(reply.key);
          if (--printsLeft === 0) {
            endAll();
            forgetPrints();
          }
          return;
        }
        if (!reply.ok) return fail(new Error(reply.message));
        const entries = takePart(reply.result, digests, names, into);
        if (printWords > 0) {
          partEntries.set(reply.key, entries);
          for (const entry of entries) if (entry) printsToCome.add(entry);
        }
        giveNext(worker);
        if (--partsLeft === 0) allIn();
      };
      worker.onerror = (e) => fail(new Error(e.message || "the load worker failed"));
    }
    if (jobs.length === 0) allIn();
    // Two each to start with: the second part's bytes come while the first is worked out.
    giveFirst = () => {
      for (let round = 0; round < 2; round++) for (const worker of workers) giveNext(worker);
    };
  });
  // Heard by whoever takes the load; until then a failure waits for them.
  taken.catch(() => {});
  const tree = partedTree(vaultPath, listing);
  into.tree(tree);
  let takenOnce = false;
  return {
    vaultPath,
    tree,
    leftovers: leftoversIn(vaultPath, listing),
    async take(parts?: LoadParts): Promise<LoadedVault> {
      if (takenOnce) throw new Error("the load was taken already");
      takenOnce = true;
      into.attach(parts);
      giveFirst();
      await taken;
      // Also after an earlier load's, should one still be on its way.
      printsCome = Promise.all([printsCome, printed]).then(() => {});
      return { tree, digests };
    },
    cancel(): void {
      if (takenOnce) return;
      takenOnce = true;
      into.attach(undefined);
      fail(new Error("the load was cancelled"));
      // Parts not yet fetched: fetched and cancelled at once, so the shell stops reading them.
      for (const job of jobs.slice(nextJob)) fs.vaultPartStream(job.key, job.deflated).then((s) => s.cancel(), () => {});
    },
  };
}

/**
 * Loads the vault on `count` workers made by `makeWorker`; rejects when the vault cannot be
 * listed or a part cannot be worked out. `into` hears of the tree and of each part as it comes.
 */
export async function loadVaultInWorkers(
  vaultPath: string,
  makeWorker: WorkerFactory,
  count: number,
  printWords = 0,
  into?: LoadParts,
  options: LoadOptions = {},
): Promise<LoadedVault> {
  return (await beginVaultLoad(vaultPath, makeWorker, count, printWords, options)).take(into);
}
