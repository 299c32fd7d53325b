// A note's task lines as the shell sends them for their later load (the "tasks" digest of
// `readVaultInParts`), in place of the note's bytes. Little-endian; a string is a 4-byte length
// and its UTF-8:
//   u8 flags (NATIVE_TASKS: the lines follow), u32 hash low, u32 hash high,
//   [tasks] str note title + u32 n + n × u32 line index + str lines joined with "\n".
import { NATIVE_TASKS } from "./nativeDigest";

export interface NativeTasks {
  /** The hash of the note's text, as `textHash` gives it. */
  hash: number;
  tasks: { noteTitle: string; lineIndexes: Uint32Array; raws: Uint8Array } | null;
}

const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** Reads a record; throws on one that is cut short, longer than its fields or not the format. */
export function readNativeTasks(record: Uint8Array): NativeTasks {
  const view = new DataView(record.buffer, record.byteOffset, record.byteLength);
  let at = 0;
  const need = (n: number) => {
    if (at + n > record.length) throw new Error("Failed to receive the answer: a task record is cut short");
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
  need(1);
  const flags = record[at++];
  if (flags & ~NATIVE_TASKS) throw new Error("Failed to receive the answer: a task record with unknown flags");
  const low = u32();
  const hash = u32() * 4294967296 + low;
  let tasks: NativeTasks["tasks"] = null;
  if (flags & NATIVE_TASKS) {
    const noteTitle = utf8.decode(bytes());
    const n = u32();
    need(n * 4);
    const lineIndexes = new Uint32Array(n);
    for (let i = 0; i < n; i++, at += 4) lineIndexes[i] = view.getUint32(at, true);
    // A copy: the record is a view into the part's chunk.
    tasks = { noteTitle, lineIndexes, raws: new Uint8Array(bytes()) };
  }
  if (at !== record.length) throw new Error("Failed to receive the answer: a task record is longer than its fields");
  return { hash, tasks };
}
