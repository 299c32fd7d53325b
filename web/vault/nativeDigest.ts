// A note the shell digested while reading the vault comes as a record instead of its bytes: what
// `digestNote` and the load's extractors would work out of its text, for the notes the shell is
// certain to work out alike (the rest come as bytes). Little-endian; a string is a 4-byte length
// and its UTF-8:
//   u8 flags (NATIVE_*), u32 hash low, u32 hash high, str title, u32 n + n × str tags, str body
//   head (or [deflated] u32 its UTF-8 length + str its raw deflate), u32 n + n × str link
//   targets, [tasks] str note title + u32 n + n × u32 line index + str lines joined with "\n",
//   [recent] f64 ms, [print] the fingerprint's words.

import { CATALOG_BODY_LIMIT } from "./catalog";

export const NATIVE_ENTRY = 1;
export const NATIVE_TITLE_FROM_NAME = 2;
export const NATIVE_CUT = 4;
export const NATIVE_PRINT = 8;
export const NATIVE_TASKS = 16;
export const NATIVE_RECENT = 32;
export const NATIVE_DEFLATED = 64;

/** The fingerprint's length in 32-bit words, as the shell works it out. */
export const NATIVE_PRINT_WORDS = 128;

export interface NativeDigest {
  hash: number;
  title: string;
  tags: string[];
  titleFromName: boolean;
  /** The catalogue body's head as UTF-8, or raw-deflated where `utf8Length` is set; `cut`: the marker follows it. */
  body: Uint8Array;
  /** The head's UTF-8 length where `body` holds it deflated, else null. */
  utf8Length: number | null;
  cut: boolean;
  targets: string[];
  tasks: NativeTaskLines | null;
  /** The recent-note item's time, where the note has one (its title, tags and slug are the entry's). */
  updatedMs: number | null;
  /** Null where the shell left the fingerprint to the page. */
  print: Uint32Array | null;
}

const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** The most UTF-8 a catalogue body's head can take: three bytes a unit. */
const MAX_HEAD_BYTES = CATALOG_BODY_LIMIT * 3;

/** A note's task lines as a record carries them. */
export interface NativeTaskLines {
  noteTitle: string;
  lineIndexes: Uint32Array;
  raws: Uint8Array;
}

/** Reads a record's fields in turn, each checked against the record's end (`what` names it in errors). */
export class RecordReader {
  private readonly view: DataView;
  private at = 0;

  constructor(
    private readonly record: Uint8Array,
    private readonly what: string,
  ) {
    this.view = new DataView(record.buffer, record.byteOffset, record.byteLength);
  }

  private need(n: number): void {
    if (this.at + n > this.record.length) throw new Error(`Failed to receive the answer: ${this.what} is cut short`);
  }

  u8(): number {
    this.need(1);
    return this.record[this.at++];
  }

  u32(): number {
    this.need(4);
    this.at += 4;
    return this.view.getUint32(this.at - 4, true);
  }

  f64(): number {
    this.need(8);
    this.at += 8;
    return this.view.getFloat64(this.at - 8, true);
  }

  /** The hash of the note's text, as `textHash` gives it: two words, low first. */
  hash(): number {
    const low = this.u32();
    return this.u32() * 4294967296 + low;
  }

  /** A view into the record. */
  bytes(): Uint8Array {
    const n = this.u32();
    this.need(n);
    this.at += n;
    return this.record.subarray(this.at - n, this.at);
  }

  str(): string {
    return utf8.decode(this.bytes());
  }

  strs(): string[] {
    return Array.from({ length: this.u32() }, () => this.str());
  }

  words(n: number): Uint32Array {
    this.need(n * 4);
    const out = new Uint32Array(n);
    for (let i = 0; i < n; i++, this.at += 4) out[i] = this.view.getUint32(this.at, true);
    return out;
  }

  /** The task fields; the lines copied, since the record is a view into the part's chunk. */
  taskLines(): NativeTaskLines {
    const noteTitle = this.str();
    const lineIndexes = this.words(this.u32());
    return { noteTitle, lineIndexes, raws: new Uint8Array(this.bytes()) };
  }

  end(): void {
    if (this.at !== this.record.length) throw new Error(`Failed to receive the answer: ${this.what} is longer than its fields`);
  }
}

/** Reads a record; `body` is a view into `record`. Throws on a record that is cut short or not the format. */
export function readNativeDigest(record: Uint8Array): NativeDigest {
  const r = new RecordReader(record, "a digest");
  const flags = r.u8();
  if (!(flags & NATIVE_ENTRY)) throw new Error("Failed to receive the answer: a digest without an entry");
  const hash = r.hash();
  const title = r.str();
  const tags = r.strs();
  const utf8Length = flags & NATIVE_DEFLATED ? r.u32() : null;
  // A length past any head's is no head's: better refused than a buffer made for it.
  if (utf8Length !== null && utf8Length > MAX_HEAD_BYTES) throw new Error("Failed to receive the answer: a digest's body is longer than a catalogue body can be");
  const body = r.bytes();
  const targets = r.strs();
  const tasks = flags & NATIVE_TASKS ? r.taskLines() : null;
  const updatedMs = flags & NATIVE_RECENT ? r.f64() : null;
  const print = flags & NATIVE_PRINT ? r.words(NATIVE_PRINT_WORDS) : null;
  r.end();
  return {
    hash,
    title,
    tags,
    titleFromName: (flags & NATIVE_TITLE_FROM_NAME) !== 0,
    body,
    utf8Length,
    cut: (flags & NATIVE_CUT) !== 0,
    targets,
    tasks,
    updatedMs,
    print,
  };
}
