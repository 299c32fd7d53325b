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
  tasks: { noteTitle: string; lineIndexes: Uint32Array; raws: Uint8Array } | null;
  /** The recent-note item's time, where the note has one (its title, tags and slug are the entry's). */
  updatedMs: number | null;
  /** Null where the shell left the fingerprint to the page. */
  print: Uint32Array | null;
}

const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** The most UTF-8 a catalogue body's head can take: three bytes a unit. */
const MAX_HEAD_BYTES = CATALOG_BODY_LIMIT * 3;

/** Reads a record; `body` is a view into `record`. Throws on a record that is cut short or not the format. */
export function readNativeDigest(record: Uint8Array): NativeDigest {
  const view = new DataView(record.buffer, record.byteOffset, record.byteLength);
  let at = 0;
  const need = (n: number) => {
    if (at + n > record.length) throw new Error("Failed to receive the answer: a digest is cut short");
  };
  const u32 = () => {
    need(4);
    at += 4;
    return view.getUint32(at - 4, true);
  };
  const bytes = () => {
    const n = u32();
    need(n);
    at += n;
    return record.subarray(at - n, at);
  };
  const str = () => utf8.decode(bytes());
  const strs = () => Array.from({ length: u32() }, str);
  need(1);
  const flags = record[at++];
  if (!(flags & NATIVE_ENTRY)) throw new Error("Failed to receive the answer: a digest without an entry");
  const low = u32();
  const hash = u32() * 4294967296 + low;
  const title = str();
  const tags = strs();
  const utf8Length = flags & NATIVE_DEFLATED ? u32() : null;
  // A length past any head's is no head's: better refused than a buffer made for it.
  if (utf8Length !== null && utf8Length > MAX_HEAD_BYTES) throw new Error("Failed to receive the answer: a digest's body is longer than a catalogue body can be");
  const body = bytes();
  const targets = strs();
  let tasks: NativeDigest["tasks"] = null;
  if (flags & NATIVE_TASKS) {
    const noteTitle = str();
    const n = u32();
    need(n * 4);
    const lineIndexes = new Uint32Array(n);
    for (let i = 0; i < n; i++, at += 4) lineIndexes[i] = view.getUint32(at, true);
    // A copy: the facts' packer takes only this realm's arrays.
    tasks = { noteTitle, lineIndexes, raws: new Uint8Array(bytes()) };
  }
  let updatedMs: number | null = null;
  if (flags & NATIVE_RECENT) {
    need(8);
    updatedMs = view.getFloat64(at, true);
    at += 8;
  }
  let print: Uint32Array | null = null;
  if (flags & NATIVE_PRINT) {
    need(NATIVE_PRINT_WORDS * 4);
    print = new Uint32Array(NATIVE_PRINT_WORDS);
    for (let i = 0; i < NATIVE_PRINT_WORDS; i++, at += 4) print[i] = view.getUint32(at, true);
  }
  if (at !== record.length) throw new Error("Failed to receive the answer: a digest is longer than its fields");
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
