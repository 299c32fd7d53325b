/**
 * The one write path of existing notes. Every write is conditional: it goes through only while the
 * file still holds the bytes the app last read or wrote there, and the check and the write happen
 * in one step of the shell's file worker. Editor saves, task ticks, board changes and sync pulls
 * all come through here, so a change made elsewhere is never overwritten unseen.
 *
 * - `read(path)` reads a note and remembers its bytes (as a hash) as the base of later writes.
 * - `write(path, text)` replaces the note while it still holds its base. When it does not (another
 *   program wrote or deleted it), the text is not lost: it goes to a conflict copy beside the note,
 *   the note keeps what it holds, and the call resolves with `status: "conflict"`. A base that was
 *   not valid UTF-8 is never replaced by a text holding U+FFFD: that is its lossy decode.
 * - `update(path, change)` reads the note afresh, applies `change` to its text and writes the
 *   result conditionally; `change` may throw to refuse (a stale task line, say).
 *
 * Calls for one path run one after another, in call order.
 */

import { NoteEncodingError } from "./files";
import { decodeNote } from "./noteText";

export interface NoteStoreDeps {
  /** The file's exact bytes; rejects when it cannot be read (a missing file among others). */
  readBytes(path: string): Promise<Uint8Array>;
  /**
   * Writes the text as UTF-8. With `expectedHash` the shell refuses unless the file holds bytes of
   * that SHA-256 (`File changed on disk: …`, `File was deleted on disk: …`); with `createNew` it
   * refuses to replace anything (`File already exists: …`).
   */
  writeText(path: string, text: string, options: { expectedHash?: string; createNew?: boolean }): Promise<void>;
  /** Makes a folder and its parents; a conflict copy whose folder was deleted elsewhere needs it again. */
  makeFolder?(path: string): Promise<void>;
  /** The label of this device in conflict-copy names. */
  deviceLabel(): Promise<string>;
  /** Told of every text this store wrote (the vault index and the open editor follow it). */
  written?(path: string, text: string): void;
  now?: () => Date;
  sha256Hex?: (bytes: Uint8Array) => Promise<string>;
}

export type NoteWriteResult =
  | { status: "written" }
  /** The note changed (or was deleted) elsewhere; `text` went to `conflictCopy`. */
  | { status: "conflict"; diskText: string | null; conflictCopy: string };

/** What the user is told of a write that met another program's change (`diskText` null: a deletion). */
export function conflictMessage(path: string, diskText: string | null, conflictCopy: string): string {
  return diskText === null
    ? `"${fileName(path)}" was deleted by another program. Your text was kept in "${fileName(conflictCopy)}".`
    : `"${fileName(path)}" was changed by another program. Your text was kept in "${fileName(conflictCopy)}".`;
}

export class NoteConflictError extends Error {
  constructor(
    readonly path: string,
    readonly diskText: string | null,
    readonly conflictCopy: string,
  ) {
    super(conflictMessage(path, diskText, conflictCopy));
    this.name = "NoteConflictError";
  }
}

/** Thrown by `update` when the note is not valid UTF-8: rewriting it would lose characters. */
export class NotUtf8Error extends Error {
  constructor(readonly path: string) {
    super(`Not changed: "${fileName(path)}" is not valid UTF-8, and rewriting it would lose characters.`);
    this.name = "NotUtf8Error";
  }
}

const encoder = new TextEncoder();

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  let out = "";
  for (const b of digest) out += b.toString(16).padStart(2, "0");
  return out;
}

export function isChangedOnDisk(err: unknown): boolean {
  const m = err instanceof Error ? err.message : String(err);
  return m.startsWith("File changed on disk: ") || m.startsWith("File was deleted on disk: ");
}

function isDeletedOnDisk(err: unknown): boolean {
  return (err instanceof Error ? err.message : String(err)).startsWith("File was deleted on disk: ");
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function localDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/** The longest file name, in UTF-8 bytes, that file systems take. */
const MAX_NAME_BYTES = 255;

const utf8Length = (s: string) => encoder.encode(s).length;

/** The longest start of `s`, in whole characters, of at most `max` UTF-8 bytes. */
function cutToBytes(s: string, max: number): string {
  let bytes = 0;
  let end = 0;
  for (const ch of s) {
    bytes += utf8Length(ch);
    if (bytes > max) break;
    end += ch.length;
  }
  return s.slice(0, end);
}

/**
 * "<dir>/<name> (conflict from <label> <local date>)<ext>", then "-2", "-3", … before the extension.
 * The name is shortened to what a file system takes: a copy that cannot be created keeps nothing.
 */
export function conflictCopyPath(path: string, label: string, date: Date, attempt = 1): string {
  const slash = path.lastIndexOf("/");
  const dir = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  // The extension runs from the name's last "."; a name without one gets the text at its end.
  const dot = name.lastIndexOf(".");
  let stem = dot >= 0 ? name.slice(0, dot) : name;
  let ext = dot >= 0 ? name.slice(dot) : "";
  const mark = ` (conflict from ${label} ${localDate(date)})${attempt > 1 ? `-${attempt}` : ""}`;
  if (utf8Length(stem + mark + ext) > MAX_NAME_BYTES) {
    // An "extension" too long to keep whole is part of the name.
    if (utf8Length(mark + ext) >= MAX_NAME_BYTES) {
      stem = name;
      ext = "";
    }
    stem = cutToBytes(stem, Math.max(0, MAX_NAME_BYTES - utf8Length(mark + ext)));
  }
  return `${dir}${stem}${mark}${ext}`;
}

export interface ReadResult {
  text: string;
  /** False when the bytes were not valid UTF-8 and `text` is a lossy decode. */
  validUtf8: boolean;
}

export class NoteStore {
  private readonly base = new Map<string, string>();
  /** Notes whose file began with a byte-order mark when last read. */
  private readonly withBom = new Set<string>();
  /** Notes whose bytes were not valid UTF-8 when last read. */
  private readonly notUtf8 = new Set<string>();
  private readonly queues = new Map<string, Promise<unknown>>();
  private readonly hash: (bytes: Uint8Array) => Promise<string>;

  constructor(private readonly deps: NoteStoreDeps) {
    this.hash = deps.sha256Hex ?? sha256Hex;
  }

  /** Reads the note and makes its bytes the base of the next write. */
  read(path: string): Promise<ReadResult> {
    return this.serial(path, () => this.readNow(path));
  }

  /** Whether the file still holds its base; false also when it cannot be read or was never read. */
  unchanged(path: string): Promise<boolean> {
    return this.serial(path, async () => {
      const base = this.base.get(path);
      if (base === undefined) return false;
      try {
        return (await this.hash(await this.deps.readBytes(path))) === base;
      } catch {
        return false;
      }
    });
  }

  /** Writes the note while it still holds its base; otherwise keeps `text` in a conflict copy. */
  write(path: string, text: string): Promise<NoteWriteResult> {
    return this.serial(path, async () => {
      if (this.notUtf8.has(path) && text.includes("\uFFFD")) throw new NoteEncodingError(path);
      const bytes = encoder.encode(this.onDisk(path, text));
      const base = this.base.get(path);
      let deleted = false;
      try {
        await this.deps.writeText(path, this.onDisk(path, text), base === undefined ? { createNew: true } : { expectedHash: base });
        this.base.set(path, await this.hash(bytes));
        this.notUtf8.delete(path);
        this.deps.written?.(path, text);
        return { status: "written" } as const;
      } catch (err) {
        const created = base === undefined && /^File already exists: /.test(errText(err));
        if (!created && !isChangedOnDisk(err)) throw err;
        deleted = isDeletedOnDisk(err);
      }
      // Someone else wrote or deleted the note. Keep theirs in the note and ours beside it.
      let diskText: string | null = null;
      const knownBase = this.base.get(path);
      if (!deleted) {
        try {
          const disk = await this.readNow(path);
          diskText = disk.text;
          if (disk.validUtf8 && disk.text === text) {
            this.deps.written?.(path, text);
            return { status: "written" } as const;
          }
        } catch {
          diskText = null;
        }
      }
      let conflictCopy: string;
      try {
        conflictCopy = await this.saveConflictCopy(path, text);
      } catch (err) {
        // Ours is on no disk: the next write must meet their text again, never replace it.
        if (knownBase === undefined) this.base.delete(path);
        else this.base.set(path, knownBase);
        throw err;
      }
      return { status: "conflict", diskText, conflictCopy } as const;
    });
  }

  /**
   * Reads the note, applies `change`, and writes the result while the file still holds what was
   * read. Resolves with the written text (unchanged text is not written). `change` may throw.
   */
  update(path: string, change: (current: string) => string): Promise<string> {
    return this.serial(path, async () => {
      const current = await this.readNow(path);
      if (!current.validUtf8) throw new NotUtf8Error(path);
      const next = change(current.text);
      if (next === current.text) return next;
      try {
        await this.deps.writeText(path, this.onDisk(path, next), { expectedHash: this.base.get(path) });
      } catch (err) {
        if (isChangedOnDisk(err)) {
          this.base.delete(path);
          throw new Error(`"${fileName(path)}" changed on disk while it was being edited. Nothing was written; try again.`);
        }
        throw err;
      }
      this.base.set(path, await this.hash(encoder.encode(this.onDisk(path, next))));
      this.deps.written?.(path, next);
      return next;
    });
  }

  /** Keeps `text` in a new conflict copy beside the note; resolves with the copy's path. */
  keepCopy(path: string, text: string): Promise<string> {
    return this.serial(path, () => this.saveConflictCopy(path, text));
  }

  /** Creates a new note; never replaces an existing file. */
  create(path: string, text: string): Promise<void> {
    return this.serial(path, async () => {
      await this.deps.writeText(path, text, { createNew: true });
      this.base.set(path, await this.hash(encoder.encode(text)));
      this.notUtf8.delete(path);
      this.deps.written?.(path, text);
    });
  }

  /** The app renamed or moved an entry: bases under `from` follow it. */
  moved(from: string, to: string): void {
    for (const [p, h] of [...this.base]) {
      if (p === from || p.startsWith(from + "/")) {
        const q = to + p.slice(from.length);
        this.base.delete(p);
        this.base.set(q, h);
        // What q held before (a note since gone) says nothing about these bytes.
        for (const flags of [this.withBom, this.notUtf8]) {
          if (flags.delete(p)) flags.add(q);
          else flags.delete(q);
        }
      }
    }
  }

  /** The app deleted an entry: forget what it held. */
  forget(path: string): void {
    for (const p of [...this.base.keys()]) {
      if (p !== path && !p.startsWith(path + "/")) continue;
      this.base.delete(p);
      this.withBom.delete(p);
      this.notUtf8.delete(p);
    }
  }

  /** Resolves once every queued call for the path (or for all paths) has settled. */
  async idle(path?: string): Promise<void> {
    for (;;) {
      const q = path === undefined ? this.queues.values().next().value : this.queues.get(path);
      if (!q) return;
      await q.catch(() => {});
    }
  }

  /** The bytes' text for a note: a byte-order mark the file began with stays. */
  private onDisk(path: string, text: string): string {
    return this.withBom.has(path) ? "\uFEFF" + text : text;
  }

  private async readNow(path: string): Promise<ReadResult> {
    const bytes = await this.deps.readBytes(path);
    this.base.set(path, await this.hash(bytes));
    const { text, validUtf8, bom } = decodeNote(bytes);
    if (bom) this.withBom.add(path);
    else this.withBom.delete(path);
    if (validUtf8) this.notUtf8.delete(path);
    else this.notUtf8.add(path);
    return { text, validUtf8 };
  }

  private async saveConflictCopy(path: string, text: string): Promise<string> {
    const label = await this.deps.deviceLabel().catch(() => "this device");
    const date = (this.deps.now ?? (() => new Date()))();
    let folderMade = false;
    for (let attempt = 1; ; attempt++) {
      const copy = conflictCopyPath(path, label, date, attempt);
      try {
        await this.deps.writeText(copy, text, { createNew: true });
        this.base.set(copy, await this.hash(encoder.encode(text)));
        this.deps.written?.(copy, text);
        return copy;
      } catch (err) {
        if (/^File already exists: /.test(errText(err))) {
          if (attempt > 999) throw err;
          continue;
        }
        // The note's folder may have gone with it: made again, the copy has a place.
        if (folderMade || !this.deps.makeFolder) throw err;
        folderMade = true;
        const folder = copy.slice(0, copy.lastIndexOf("/"));
        try {
          await this.deps.makeFolder(folder);
        } catch {
          throw err;
        }
        attempt--;
      }
    }
  }

  private serial<T>(path: string, run: () => Promise<T>): Promise<T> {
    const prev = this.queues.get(path) ?? Promise.resolve();
    const next = prev.then(run, run);
    const tail = next.catch(() => {});
    this.queues.set(path, tail);
    void tail.then(() => {
      if (this.queues.get(path) === tail) this.queues.delete(path);
    });
    return next;
  }
}

function errText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
