// A part of the vault's load comes as a stream of frames, one per file of the part in listing
// order: a 4-byte little-endian length and that many bytes, or `UNREADABLE` alone for a file
// the shell could not read. A file may change between the listing and its read, so the frames,
// not the sizes listed, say where each file's bytes end.

/** In place of a length: the file could not be read. */
export const UNREADABLE = 0xffffffff;

/**
 * Takes a part's chunks as they come, cut anywhere, and hands each file's bytes (null: not
 * readable) to `onFile` as soon as they are all there. The bytes are a view that is only
 * valid during the call.
 */
export class PartFrames {
  private length = new Uint8Array(4);
  private lengthHave = 0;
  /** The file being gathered across chunks, in `scratch`: its length, and how much is there. */
  private gathering = -1;
  private have = 0;
  private scratch = new Uint8Array(64 * 1024);

  constructor(private readonly onFile: (bytes: Uint8Array | null) => void) {}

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
          this.onFile(this.scratch.subarray(0, this.have));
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
      if (n === UNREADABLE) this.onFile(null);
      else if (chunk.length - at >= n) {
        // Whole in this chunk: no copy.
        this.onFile(chunk.subarray(at, at + n));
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
    if (this.gathering >= 0 || this.lengthHave > 0) throw new Error("Failed to receive the answer: it ended early");
  }
}

/** A part's stream as the shell makes it, from each file's bytes (null: unreadable). */
export function encodePartFrames(files: readonly (Uint8Array | null)[]): Uint8Array {
  const out = new Uint8Array(files.reduce((n, f) => n + 4 + (f?.length ?? 0), 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const f of files) {
    view.setUint32(at, f ? f.length : UNREADABLE, true);
    at += 4;
    if (f) {
      out.set(f, at);
      at += f.length;
    }
  }
  return out;
}
