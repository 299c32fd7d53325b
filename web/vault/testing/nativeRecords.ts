// The shell's digest records as it writes them, for tests that stand in for the shell.
import { deflateSync } from "fflate";
import { catalogBodyPieces, storedCatalogEntry, type CatalogEntry } from "../catalog";
import { NATIVE_CUT, NATIVE_DEFLATED, NATIVE_ENTRY, NATIVE_PRINT, NATIVE_RECENT, NATIVE_TASKS, NATIVE_TITLE_FROM_NAME, type NativeDigest } from "../nativeDigest";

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
    (d.updatedMs !== null ? NATIVE_RECENT : 0) |
    (d.utf8Length !== null ? NATIVE_DEFLATED : 0);
  parts.push(flags);
  u32(d.hash % 4294967296);
  u32(Math.floor(d.hash / 4294967296));
  str(d.title);
  u32(d.tags.length);
  d.tags.forEach(str);
  if (d.utf8Length !== null) u32(d.utf8Length);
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

/** The digest with its body head raw-deflated where the shell would send it so (smaller, and not tiny). */
export function withDeflatedBody(d: NativeDigest): NativeDigest {
  if (d.utf8Length !== null || d.body.length < 64) return d;
  const deflated = deflateSync(d.body, { level: 1 });
  return deflated.length < d.body.length ? { ...d, body: deflated, utf8Length: d.body.length } : d;
}

/**
 * The entries as the load keeps bodies the shell sent deflated: every body raw-deflated into one
 * buffer they share (a head the cut left ending in half a pair stays a string, as the load keeps it).
 */
export function deflatedEntries(entries: readonly CatalogEntry[]): CatalogEntry[] {
  const pieces = entries.map((e) => {
    const [head, marker] = catalogBodyPieces(e);
    const last = head.charCodeAt(head.length - 1);
    const utf8 = last >= 0xd800 && last <= 0xdbff ? null : encoder.encode(head);
    return { head, cut: marker !== "", utf8, deflated: utf8 && deflateSync(utf8, { level: 1 }) };
  });
  const bytes = new Uint8Array(pieces.reduce((n, p) => n + (p.deflated?.length ?? 0), 0));
  let at = 0;
  return entries.map((e, i) => {
    const { head, cut, utf8, deflated } = pieces[i];
    if (!utf8 || !deflated) return storedCatalogEntry(e.path, e.slug, e.title, e.tags, { bytes, start: 0, end: 0, cut, text: head });
    bytes.set(deflated, at);
    at += deflated.length;
    return storedCatalogEntry(e.path, e.slug, e.title, e.tags, { bytes, start: at - deflated.length, end: at, cut, utf8Length: utf8.length });
  });
}
