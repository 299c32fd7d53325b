// A note's task lines as the shell sends them for their later load (the "tasks" digest of
// `readVaultInParts`), in place of the note's bytes. Little-endian; a string is a 4-byte length
// and its UTF-8:
//   u8 flags (NATIVE_TASKS: the lines follow), u32 hash low, u32 hash high,
//   [tasks] str note title + u32 n + n × u32 line index + str lines joined with "\n".
import { NATIVE_TASKS, RecordReader, type NativeTaskLines } from "./nativeDigest";

export interface NativeTasks {
  /** The hash of the note's text, as `textHash` gives it. */
  hash: number;
  tasks: NativeTaskLines | null;
}

/** Reads a record; throws on one that is cut short, longer than its fields or not the format. */
export function readNativeTasks(record: Uint8Array): NativeTasks {
  const r = new RecordReader(record, "a task record");
  const flags = r.u8();
  if (flags & ~NATIVE_TASKS) throw new Error("Failed to receive the answer: a task record with unknown flags");
  const hash = r.hash();
  const tasks = flags & NATIVE_TASKS ? r.taskLines() : null;
  r.end();
  return { hash, tasks };
}
