// A part of the vault's load comes as a stream of frames, one per file of the part in listing
// order: a 4-byte little-endian length and that many bytes, or `UNREADABLE` alone for a file
// the shell could not read, or `DIGESTED` and then a length and the note's digest record for a
// note the shell worked out itself (`nativeDigest.ts`). A file may change between the listing and its read, so the frames,
// not the sizes listed, say where each file's bytes end.

/** In place of a length: the file could not be read. */
export const UNREADABLE = 0xffffffff;
/** In place of a length: a length and a digest record follow. */
export const DIGESTED = 0xfffffffe;

/**
 * Takes a part's chunks as they come, cut anywhere, and hands each file's bytes (null: not
 * readable), or its digest record (`digested`), to `onFile` as soon as they are all there. The
 * bytes are a view that is only valid during the call.
 */
export class PartFrames {
  private length = new Uint8Array(4);
  private lengthHave = 0;
  /** The file being gathered across chunks, in `scratch`: its length, and how much is there. */
  private gathering = -1;
  private have = 0;
  private scratch = new Uint8Array(64 * 1024);
  /** The next frame is a digest record: its length follows the mark. */
  private digested = false;

  constructor(private readonly onFile: (bytes: Uint8Array | null, digested: boolean) => void) {}

  private hand(bytes: Uint8Array): void {
    const digested = this.digested;
    this.digested = false;
    this.onFile(bytes, digested);
  }

  push(chunk: Uint8Array): void {
    let at = 0;
    while (at < chunk.length) {
      if (this.gathering >= 0) {
        const take = Math.min(this.gathering - this.have, chunk.length - at);
        this.scratch.set(chunk.subarray(at, at + take), this.have);
        this.have += take;
        at += take;
        if (this.have === this.gathering) {
          this.gathering = -1;
          this.hand(this.scratch.subarray(0, this.have));
        }
        continue;
      }
      let n: number;
      if (this.lengthHave === 0 && chunk.length - at >= 4) {
        n = (chunk[at] | (chunk[at + 1] << 8) | (chunk[at + 2] << 16) | (chunk[at + 3] << 24)) >>> 0;
        at += 4;
      } else {
        this.length[this.lengthHave++] = chunk[at++];
        if (this.lengthHave < 4) continue;
        this.lengthHave = 0;
        n = new DataView(this.length.buffer).getUint32(0, true);
      }
      if (n === DIGESTED && !this.digested) this.digested = true;
      else if (n === UNREADABLE || n === DIGESTED) {
        if (this.digested) throw new Error("Failed to receive the answer: a digest without a length");
        this.onFile(null, false);
      } else if (chunk.length - at >= n) {
        // Whole in this chunk: no copy.
        this.hand(chunk.subarray(at, at + n));
        at += n;
      } else {
        if (this.scratch.length < n) this.scratch = new Uint8Array(Math.max(n, this.scratch.length * 2));
        this.gathering = n;
        this.have = 0;
      }
    }
  }

  /** Throws when the stream ended inside a frame. */
  end(): void {
    if (this.gathering >= 0 || this.lengthHave > 0 || this.digested) throw new Error("Failed to receive the answer: it ended early");
  }
}

/** A part's stream as the shell makes it, from each file's bytes (null: unreadable) or digest record. */
export function encodePartFrames(files: readonly (Uint8Array | null | { digest: Uint8Array })[]): Uint8Array {
  const size = (f: (typeof files)[number]) => (f === null ? 4 : "digest" in f ? 8 + f.digest.length : 4 + f.length);
  const out = new Uint8Array(files.reduce((n, f) => n + size(f), 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (let f of files) {
    if (f !== null && "digest" in f) {
      view.setUint32(at, DIGESTED, true);
      at += 4;
      f = f.digest;
    }
    view.setUint32(at, f ? f.length : UNREADABLE, true);
    at += 4;
    if (f) {
      out.set(f, at);
      at += f.length;
    }
  }
  return out;
}

/**
 * Reads a part to its end, handing each listed note's bytes or digest record to `onNote` (a view
 * valid only during the call); `files` lists the part's files in order (null: no note's). Rejects
 * when the part holds more or fewer files than listed, or when `stopped` says to give up; the
 * stream is cancelled then, so the shell stops reading it.
 */
export async function readListedPart(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  files: readonly (readonly [path: string | null, size: number])[],
  onNote: (path: string, bytes: Uint8Array, digested: boolean) => void,
  stopped: () => boolean = () => false,
): Promise<void> {
  let next = 0;
  const frames = new PartFrames((bytes, digested) => {
    if (next >= files.length) throw new Error("Failed to receive the answer: it is longer than listed");
    const [path] = files[next++];
    if (path !== null && bytes !== null) onNote(path, bytes, digested);
  });
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (stopped()) throw new Error("the part's read was stopped");
      if (done) break;
      frames.push(value);
    }
    frames.end();
  } catch (err) {
    reader.cancel().catch(() => {});
    throw err;
  }
  if (next < files.length) throw new Error("Failed to receive the answer: it ended early");
}
