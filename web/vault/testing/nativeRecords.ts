// The shell's digest records as it writes them, for tests that stand in for the shell.
import { NATIVE_CUT, NATIVE_ENTRY, NATIVE_PRINT, NATIVE_RECENT, NATIVE_TASKS, NATIVE_TITLE_FROM_NAME, type NativeDigest } from "../nativeDigest";

const encoder = new TextEncoder();

/** A record as the shell writes it. */
export function encodeNativeDigest(d: NativeDigest): Uint8Array {
  const parts: number[] = [];
  const u32 = (n: number) => parts.push(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff);
  const bytes = (b: Uint8Array) => {
    u32(b.length);
    parts.push(...b);
  };
  const str = (s: string) => bytes(encoder.encode(s));
  const flags =
    NATIVE_ENTRY |
    (d.titleFromName ? NATIVE_TITLE_FROM_NAME : 0) |
    (d.cut ? NATIVE_CUT : 0) |
    (d.print ? NATIVE_PRINT : 0) |
    (d.tasks ? NATIVE_TASKS : 0) |
    (d.updatedMs !== null ? NATIVE_RECENT : 0);
  parts.push(flags);
  u32(d.hash % 4294967296);
  u32(Math.floor(d.hash / 4294967296));
  str(d.title);
  u32(d.tags.length);
  d.tags.forEach(str);
  bytes(d.body);
  u32(d.targets.length);
  d.targets.forEach(str);
  if (d.tasks) {
    str(d.tasks.noteTitle);
    u32(d.tasks.lineIndexes.length);
    d.tasks.lineIndexes.forEach(u32);
    bytes(d.tasks.raws);
  }
  if (d.updatedMs !== null) {
    const f = new Uint8Array(8);
    new DataView(f.buffer).setFloat64(0, d.updatedMs, true);
    parts.push(...f);
  }
  if (d.print) d.print.forEach(u32);
  return Uint8Array.from(parts);
}
