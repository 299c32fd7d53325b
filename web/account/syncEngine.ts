/**
 * The sync engine: keeps one vault in step with the account's atlas in the hosted backend. A run
 * is a pull (rows changed since the last pull) and a push (notes changed in the vault, and soft
 * deletes of notes removed from it). What the vault last agreed with the backend, note by note,
 * is the manifest in `.tidewright/sync-manifest.json`; every decision compares content hashes
 * with it.
 *
 * Nobody's words are lost on either side:
 * - local writes go through the note store and are conditional on the file still holding what
 *   the engine read (a save in between turns the pulled text into a conflict copy);
 * - remote writes are conditional on the row still holding the hash that was read (a lost race
 *   is resolved like a pull, with a conflict copy where both sides changed);
 * - equal text on both sides is only recorded, never copied;
 * - one bad row or note is reported and skipped; the others go on.
 *
 * No React and no platform imports: the backend client, the files and the note store are given.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { conflictCopyPath, type NoteStore } from "../vault/noteStore";

export const ATLAS_NAME = "My Vudid";
export const MANIFEST_DIR = ".tidewright";
export const MANIFEST_FILE = "sync-manifest.json";
/** Rows per pull request; the backend may cap an answer, so the pull pages. */
export const PULL_PAGE_SIZE = 500;

export interface ManifestEntry {
  remoteHash: string;
  remoteUpdatedAt: string | null;
}

export interface SyncManifest {
  atlasId: string | null;
  /** `updated_at` and `id` of the last row pulled: where the next pull goes on. */
  lastPulledAt: string | null;
  lastPulledId: number | null;
  notes: Record<string, ManifestEntry>;
}

export interface RemoteNoteRow {
  id: number;
  path: string;
  content: string;
  content_hash: string;
  updated_at: string;
  deleted_at: string | null;
}

interface PeekRow {
  content: string;
  content_hash: string;
  updated_at: string;
  deleted_at: string | null;
}

/** A note or row the run could not handle; the others went on. */
export interface SyncProblem {
  path: string;
  message: string;
}

export interface DirEntryLike {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
}

/** The file operations the engine needs besides the note store. */
export interface SyncFiles {
  exists(path: string): Promise<boolean>;
  readDir(path: string): Promise<DirEntryLike[]>;
  readBytes(path: string): Promise<Uint8Array>;
  /** Replaces the whole file atomically (a crash leaves the old or the new file, never a part). */
  writeText(path: string, text: string): Promise<void>;
  /** Creates the folder with all missing ancestors. */
  mkdir(path: string): Promise<void>;
  /** Renames; never replaces an existing target. */
  rename(from: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface SyncEngineDeps {
  client: SupabaseClient;
  files: SyncFiles;
  /** Every read and write of a note goes through it (conditional writes, conflict copies). */
  notes: NoteStore;
  now?: () => Date;
  warn?: (...args: unknown[]) => void;
}

export interface SyncContext {
  vaultRoot: string;
  atlasId: string;
  deviceLabel: string;
}

export interface PullResult {
  pulled: number;
  pulledPaths: string[];
  conflicts: string[];
  deletedLocal: number;
  deletedPaths: string[];
  problems: SyncProblem[];
}

export interface PushResult {
  pushed: number;
  conflicts: string[];
  deletedRemote: number;
  /** Notes the push wrote from the backend (a restore, or the backend's side of a conflict). */
  writtenPaths: string[];
  problems: SyncProblem[];
}

// ---------------------------------------------------------------- paths and small helpers

export function joinPathParts(...parts: string[]): string {
  const [first, ...rest] = parts;
  const out = [first.replace(/\/+$/, ""), ...rest.map((p) => p.replace(/^\/+|\/+$/g, ""))];
  return out.filter((p, i) => i === 0 || p !== "").join("/");
}

export function absoluteVaultPath(root: string, relative: string): string {
  return `${root.replace(/\/+$/, "")}/${relative.replace(/^\/+/, "")}`;
}

export const syncManifestPath = (root: string) => joinPathParts(root, MANIFEST_DIR, MANIFEST_FILE);

export const emptySyncManifest = (): SyncManifest => ({ atlasId: null, lastPulledAt: null, lastPulledId: null, notes: {} });

function parentDir(path: string): string | null {
  const i = path.lastIndexOf("/");
  return i <= 0 ? null : path.slice(0, i);
}

/**
 * Whether the vault listing could produce this path: "/"-separated, no empty segment, no segment
 * that begins with "." (hidden entries and "..", which would leave the vault), nothing that
 * names another folder on another system, and a final name ending in ".md". Rows with any other
 * path are never read, written or removed.
 */
export function isSyncablePath(path: string): boolean {
  if (typeof path !== "string" || path.length === 0 || path.length > 4096) return false;
  if (/[\\\0]/.test(path)) return false;
  const segments = path.split("/");
  if (segments.some((s) => s === "" || s.startsWith("."))) return false;
  const name = segments[segments.length - 1];
  return name.endsWith(".md") && name.length > 3;
}

const encoder = new TextEncoder();

export async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", encoder.encode(text)));
  let out = "";
  for (const b of digest) out += b.toString(16).padStart(2, "0");
  return out;
}

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const isExists = (err: unknown) => /^File already exists: /.test(errText(err));
const backendMessage = (error: { message?: string } | null | undefined) => error?.message ?? "unknown error";

/** A remote write lost a race: the row moved on since it was read. */
class LostRace extends Error {}

// ---------------------------------------------------------------- atlas

/** The signed-in user's atlas, created when missing. Two first syncs at once end with one atlas. */
export async function ensureAtlas(client: SupabaseClient): Promise<string> {
  const { data: userData, error: userError } = await client.auth.getUser();
  const user = userData?.user;
  if (userError || !user) throw new Error("Not signed in");
  const read = async () => {
    const { data, error } = await client.from("atlases").select("id").eq("user_id", user.id).maybeSingle();
    if (error) throw new Error(`Failed to read atlases: ${backendMessage(error)}`);
    return (data as { id: string } | null)?.id ?? null;
  };
  const existing = await read();
  if (existing) return existing;
  const { data, error } = await client.from("atlases").insert({ user_id: user.id, name: ATLAS_NAME }).select("id").single();
  if (!error && data) return (data as { id: string }).id;
  // Another device created it in the meantime: the unique user_id refused ours. Take theirs.
  if (error?.code === "23505") {
    const again = await read();
    if (again) return again;
  }
  throw new Error(`Failed to create atlas: ${backendMessage(error)}`);
}

/** Whether the atlas holds any live note (a first sync into it merges two collections). */
export async function atlasHasNotes(client: SupabaseClient, atlasId: string): Promise<boolean> {
  const { data, error } = await client.from("notes").select("id").eq("atlas_id", atlasId).is("deleted_at", null).limit(1);
  if (error) throw new Error(`Pull query failed: ${backendMessage(error)}`);
  return (data ?? []).length > 0;
}

// ---------------------------------------------------------------- manifest

export async function loadSyncManifest(files: SyncFiles, root: string, warn: (...a: unknown[]) => void = console.warn): Promise<SyncManifest> {
  const path = syncManifestPath(root);
  if (!(await files.exists(path))) return emptySyncManifest();
  try {
    const parsed = JSON.parse(new TextDecoder().decode(await files.readBytes(path)));
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not a JSON object");
    const notes: Record<string, ManifestEntry> = {};
    if (parsed.notes && typeof parsed.notes === "object") {
      for (const [p, e] of Object.entries(parsed.notes as Record<string, Partial<ManifestEntry>>)) {
        if (e && typeof e.remoteHash === "string") notes[p] = { remoteHash: e.remoteHash, remoteUpdatedAt: e.remoteUpdatedAt ?? null };
      }
    }
    return {
      atlasId: typeof parsed.atlasId === "string" ? parsed.atlasId : null,
      lastPulledAt: typeof parsed.lastPulledAt === "string" ? parsed.lastPulledAt : null,
      lastPulledId: typeof parsed.lastPulledId === "number" ? parsed.lastPulledId : null,
      notes,
    };
  } catch (err) {
    warn("Failed to load sync manifest, starting fresh:", err);
    return emptySyncManifest();
  }
}

/** Written whole and atomically: a crash leaves the previous manifest, never half of one. */
export async function saveSyncManifest(files: SyncFiles, root: string, manifest: SyncManifest): Promise<void> {
  const dir = joinPathParts(root, MANIFEST_DIR);
  if (!(await files.exists(dir))) await files.mkdir(dir);
  const ordered = {
    atlasId: manifest.atlasId,
    lastPulledAt: manifest.lastPulledAt,
    lastPulledId: manifest.lastPulledId,
    notes: manifest.notes,
  };
  await files.writeText(syncManifestPath(root), JSON.stringify(ordered, null, 2));
}

/** A manifest of another atlas says nothing about this one. */
export function manifestForAtlas(manifest: SyncManifest, atlasId: string): SyncManifest {
  if (manifest.atlasId !== null && manifest.atlasId !== atlasId) return { ...emptySyncManifest(), atlasId };
  return { ...manifest, atlasId, notes: { ...manifest.notes } };
}

// ---------------------------------------------------------------- the engine

interface LocalNote {
  relativePath: string;
  absolutePath: string;
  text: string;
  hash: string;
}

export class SyncEngine {
  private readonly now: () => Date;
  private readonly warn: (...args: unknown[]) => void;

  constructor(private readonly deps: SyncEngineDeps) {
    this.now = deps.now ?? (() => new Date());
    this.warn = deps.warn ?? console.warn;
  }

  /** Every ".md" note of the vault, depth first, skipping dot-entries; read through the note store. */
  async listVaultMarkdown(root: string): Promise<{ notes: LocalNote[]; problems: SyncProblem[] }> {
    const notes: LocalNote[] = [];
    const problems: SyncProblem[] = [];
    const walk = async (dir: string, rel: string) => {
      for (const entry of await this.deps.files.readDir(dir)) {
        if (entry.name.startsWith(".")) continue;
        const abs = `${dir}/${entry.name}`;
        const relPath = rel ? `${rel}/${entry.name}` : entry.name;
        if (entry.isDirectory) await walk(abs, relPath);
        else if (entry.isFile && entry.name.endsWith(".md")) {
          try {
            const local = await this.readLocal(abs);
            if (local) notes.push({ relativePath: relPath, absolutePath: abs, ...local });
          } catch (err) {
            problems.push({ path: relPath, message: errText(err) });
          }
        }
      }
    };
    await walk(root.replace(/\/+$/, ""), "");
    return { notes, problems };
  }

  /** The note's text and hash (and the note store's base for a later write); null when missing. */
  private async readLocal(abs: string): Promise<{ text: string; hash: string } | null> {
    let read;
    try {
      read = await this.deps.notes.read(abs);
    } catch (err) {
      if (!(await this.deps.files.exists(abs).catch(() => true))) return null;
      throw err;
    }
    // Uploading a lossy decode, and later writing it back, would rewrite the note's bytes.
    if (!read.validUtf8) throw new Error("The note is not valid UTF-8 and is not synced.");
    return { text: read.text, hash: await sha256Hex(read.text) };
  }

  // -------------------------------------------------------------- pull

  async pull(ctx: SyncContext, manifest: SyncManifest): Promise<PullResult> {
    const result: PullResult = { pulled: 0, pulledPaths: [], conflicts: [], deletedLocal: 0, deletedPaths: [], problems: [] };
    let cursorAt = manifest.lastPulledAt;
    let cursorId = manifest.lastPulledId ?? 0;
    // Once a row fails, the stored cursor stays before it, so later runs try it again.
    let blocked = false;
    for (;;) {
      let query = this.deps.client
        .from("notes")
        .select("id, path, content, content_hash, updated_at, deleted_at")
        .eq("atlas_id", ctx.atlasId);
      if (cursorAt !== null) query = query.or(`updated_at.gt.${cursorAt},and(updated_at.eq.${cursorAt},id.gt.${cursorId})`);
      const { data, error } = await query.order("updated_at", { ascending: true }).order("id", { ascending: true }).limit(PULL_PAGE_SIZE);
      if (error) throw new Error(`Pull query failed: ${backendMessage(error)}`);
      const rows = (data ?? []) as RemoteNoteRow[];
      for (const row of rows) {
        if (isSyncablePath(row.path)) {
          try {
            await this.applyRow(ctx, manifest, row, result);
          } catch (err) {
            result.problems.push({ path: row.path, message: errText(err) });
            blocked = true;
          }
        }
        cursorAt = row.updated_at;
        cursorId = row.id;
        if (!blocked) {
          manifest.lastPulledAt = row.updated_at;
          manifest.lastPulledId = row.id;
        }
      }
      if (rows.length < PULL_PAGE_SIZE) return result;
    }
  }

  private async applyRow(ctx: SyncContext, manifest: SyncManifest, row: RemoteNoteRow, result: PullResult): Promise<void> {
    const path = row.path;
    const abs = absoluteVaultPath(ctx.vaultRoot, path);
    const entry = manifest.notes[path];
    const record = () => {
      manifest.notes[path] = { remoteHash: row.content_hash, remoteUpdatedAt: row.updated_at };
    };

    if (row.deleted_at) {
      const local = await this.readLocal(abs);
      if (local && entry && local.hash === entry.remoteHash) {
        if (await this.removeIfUnchanged(ctx, abs, entry.remoteHash)) {
          result.deletedLocal++;
          result.deletedPaths.push(path);
        }
      }
      // A note kept here (edited since, or never agreed) has no agreement left: the push uploads it.
      delete manifest.notes[path];
      return;
    }
    if (entry && entry.remoteHash === row.content_hash) {
      record();
      return;
    }
    for (let attempt = 0; ; attempt++) {
      const local = await this.readLocal(abs);
      if (!local) {
        const parent = parentDir(abs);
        if (parent && !(await this.deps.files.exists(parent))) await this.deps.files.mkdir(parent);
        try {
          await this.deps.notes.create(abs, row.content);
        } catch (err) {
          // Created here in the meantime: decide again with that text.
          if (isExists(err) && attempt < 2) continue;
          throw err;
        }
        record();
        result.pulled++;
        result.pulledPaths.push(path);
        return;
      }
      if (local.hash === row.content_hash) {
        record();
        return;
      }
      if (!entry || local.hash !== entry.remoteHash) {
        // Both sides changed: the local text goes beside the note, the backend's into it.
        result.conflicts.push(await this.writeConflictCopy(ctx, path, local.text));
      }
      const outcome = await this.deps.notes.write(abs, row.content);
      record();
      if (outcome.status === "written") {
        result.pulled++;
        result.pulledPaths.push(path);
      } else {
        // Saved here between the read and the write: the save stays in the note, the backend's
        // text went to a copy, and the push uploads the note (its row still matches the entry).
        result.conflicts.push(this.relative(ctx, outcome.conflictCopy));
      }
      return;
    }
  }

  /**
   * Removes the note only while it holds `expectedHash`: the file is first moved aside (after
   * which a save to it fails instead of landing), then checked, and put back when it changed.
   */
  private async removeIfUnchanged(ctx: SyncContext, abs: string, expectedHash: string): Promise<boolean> {
    const trashDir = joinPathParts(ctx.vaultRoot, MANIFEST_DIR, "sync-trash");
    if (!(await this.deps.files.exists(trashDir))) await this.deps.files.mkdir(trashDir);
    const aside = `${trashDir}/${this.now().getTime()}-${Math.random().toString(36).slice(2)}.md`;
    try {
      await this.deps.files.rename(abs, aside);
    } catch {
      return false;
    }
    const text = new TextDecoder().decode(await this.deps.files.readBytes(aside));
    if ((await sha256Hex(text.replace(/^\uFEFF/, ""))) === expectedHash) {
      await this.deps.files.remove(aside);
      this.deps.notes.forget(abs);
      return true;
    }
    try {
      await this.deps.files.rename(aside, abs);
    } catch {
      // The name was taken meanwhile: keep the changed text as a conflict copy.
      for (let attempt = 1; attempt < 1000; attempt++) {
        const copy = conflictCopyPath(abs, ctx.deviceLabel, this.now(), attempt);
        try {
          await this.deps.files.rename(aside, copy);
          break;
        } catch {
          /* next name */
        }
      }
    }
    return false;
  }

  /** Writes the text to a new conflict copy beside the note; returns the copy's vault-relative path. */
  async writeConflictCopy(ctx: SyncContext, relativePath: string, text: string): Promise<string> {
    const abs = absoluteVaultPath(ctx.vaultRoot, relativePath);
    const parent = parentDir(abs);
    if (parent && !(await this.deps.files.exists(parent))) await this.deps.files.mkdir(parent);
    const date = this.now();
    for (let attempt = 1; ; attempt++) {
      const copy = conflictCopyPath(abs, ctx.deviceLabel, date, attempt);
      try {
        await this.deps.notes.create(copy, text);
        return this.relative(ctx, copy);
      } catch (err) {
        if (!isExists(err) || attempt > 999) throw err;
      }
    }
  }

  private relative(ctx: SyncContext, abs: string): string {
    const root = ctx.vaultRoot.replace(/\/+$/, "") + "/";
    return abs.startsWith(root) ? abs.slice(root.length) : abs;
  }

  // -------------------------------------------------------------- push

  async push(ctx: SyncContext, manifest: SyncManifest): Promise<PushResult> {
    const result: PushResult = { pushed: 0, conflicts: [], deletedRemote: 0, writtenPaths: [], problems: [] };
    const listing = await this.listVaultMarkdown(ctx.vaultRoot);
    result.problems.push(...listing.problems);
    const listed = new Set([...listing.notes.map((n) => n.relativePath), ...listing.problems.map((p) => p.path)]);
    for (const note of listing.notes) {
      const entry = manifest.notes[note.relativePath];
      if (entry && entry.remoteHash === note.hash) continue;
      try {
        await this.pushNote(ctx, manifest, note, result);
      } catch (err) {
        result.problems.push({ path: note.relativePath, message: errText(err) });
      }
    }
    for (const path of Object.keys(manifest.notes)) {
      if (listed.has(path) || !isSyncablePath(path)) continue;
      try {
        await this.pushDelete(ctx, manifest, path, result);
      } catch (err) {
        result.problems.push({ path, message: errText(err) });
      }
    }
    return result;
  }

  private async peek(ctx: SyncContext, path: string, what: string): Promise<PeekRow | null> {
    const { data, error } = await this.deps.client
      .from("notes")
      .select("content, content_hash, updated_at, deleted_at")
      .eq("atlas_id", ctx.atlasId)
      .eq("path", path)
      .maybeSingle();
    if (error) throw new Error(`${what} failed for ${path}: ${backendMessage(error)}`);
    return (data as PeekRow | null) ?? null;
  }

  private async pushNote(ctx: SyncContext, manifest: SyncManifest, note: LocalNote, result: PushResult): Promise<void> {
    const path = note.relativePath;
    const fields = { content: note.text, content_hash: note.hash, size_bytes: encoder.encode(note.text).length, deleted_at: null };
    // A lost race means the row moved on: look again. Rows settle, so a few rounds do.
    for (let round = 0; round < 5; round++) {
      const entry = manifest.notes[path];
      const row = await this.peek(ctx, path, "Push peek");
      let written: { content_hash: string; updated_at: string } | null;
      try {
        if (row && !row.deleted_at) {
          if (row.content_hash === note.hash) {
            manifest.notes[path] = { remoteHash: row.content_hash, remoteUpdatedAt: row.updated_at };
            return;
          }
          if (!entry || row.content_hash !== entry.remoteHash) {
            await this.takeRemote(ctx, manifest, note, row, result);
            return;
          }
          written = await this.conditionalUpdate(ctx, path, fields, row.content_hash, false);
        } else if (row) {
          written = await this.conditionalUpdate(ctx, path, fields, row.content_hash, true);
        } else {
          written = await this.insertIfAbsent(ctx, path, fields);
        }
      } catch (err) {
        if (err instanceof LostRace) continue;
        throw err;
      }
      manifest.notes[path] = { remoteHash: written.content_hash, remoteUpdatedAt: written.updated_at };
      result.pushed++;
      return;
    }
    throw new Error(`Push upsert failed for ${path}: the note kept changing on the backend`);
  }

  /** Both sides changed since the last agreement: keep the local text in a copy, the row in the note. */
  private async takeRemote(ctx: SyncContext, manifest: SyncManifest, note: LocalNote, row: PeekRow, result: PushResult): Promise<void> {
    // The listing read the note a while ago, and this run may have written at its path since (a
    // conflict copy of another note takes a freed name): decide only over what the file holds
    // now, which the write below is then conditional on. Changed or gone: the next run decides.
    const now = await this.readLocal(note.absolutePath);
    if (!now || now.hash !== note.hash) return;
    result.conflicts.push(await this.writeConflictCopy(ctx, note.relativePath, note.text));
    const outcome = await this.deps.notes.write(note.absolutePath, row.content);
    manifest.notes[note.relativePath] = { remoteHash: row.content_hash, remoteUpdatedAt: row.updated_at };
    if (outcome.status === "written") result.writtenPaths.push(note.relativePath);
    else result.conflicts.push(this.relative(ctx, outcome.conflictCopy));
  }

  private async conditionalUpdate(
    ctx: SyncContext,
    path: string,
    fields: Record<string, unknown>,
    expectedHash: string,
    deleted: boolean,
  ): Promise<{ content_hash: string; updated_at: string }> {
    let q = this.deps.client.from("notes").update(fields).eq("atlas_id", ctx.atlasId).eq("path", path).eq("content_hash", expectedHash);
    q = deleted ? q.not("deleted_at", "is", null) : q.is("deleted_at", null);
    const { data, error } = await q.select("content_hash, updated_at");
    if (error) throw new Error(`Push upsert failed for ${path}: ${backendMessage(error)}`);
    const rows = (data ?? []) as { content_hash: string; updated_at: string }[];
    if (rows.length === 0) throw new LostRace();
    return rows[0];
  }

  private async insertIfAbsent(ctx: SyncContext, path: string, fields: Record<string, unknown>) {
    const { data, error } = await this.deps.client
      .from("notes")
      .upsert({ atlas_id: ctx.atlasId, path, ...fields }, { onConflict: "atlas_id,path", ignoreDuplicates: true })
      .select("content_hash, updated_at");
    if (error) throw new Error(`Push upsert failed for ${path}: ${backendMessage(error)}`);
    const rows = (data ?? []) as { content_hash: string; updated_at: string }[];
    if (rows.length === 0) throw new LostRace();
    return rows[0];
  }

  private async pushDelete(ctx: SyncContext, manifest: SyncManifest, path: string, result: PushResult): Promise<void> {
    for (let round = 0; round < 5; round++) {
      const entry = manifest.notes[path];
      const row = await this.peek(ctx, path, "Push delete-peek");
      if (!row || row.deleted_at) {
        delete manifest.notes[path];
        return;
      }
      if (row.content_hash === entry.remoteHash) {
        const { data, error } = await this.deps.client
          .from("notes")
          .update({ deleted_at: this.now().toISOString() })
          .eq("atlas_id", ctx.atlasId)
          .eq("path", path)
          .eq("content_hash", entry.remoteHash)
          .is("deleted_at", null)
          .select("content_hash");
        if (error) throw new Error(`Soft-delete failed for ${path}: ${backendMessage(error)}`);
        if ((data ?? []).length === 0) continue;
        delete manifest.notes[path];
        result.deletedRemote++;
        return;
      }
      // Changed elsewhere since the last agreement: the change wins over the delete.
      const abs = absoluteVaultPath(ctx.vaultRoot, path);
      const parent = parentDir(abs);
      if (parent && !(await this.deps.files.exists(parent))) await this.deps.files.mkdir(parent);
      try {
        await this.deps.notes.create(abs, row.content);
      } catch (err) {
        // A new note took the path meanwhile; the next run meets it as a conflict.
        if (isExists(err)) {
          delete manifest.notes[path];
          return;
        }
        throw err;
      }
      manifest.notes[path] = { remoteHash: row.content_hash, remoteUpdatedAt: row.updated_at };
      result.writtenPaths.push(path);
      return;
    }
    throw new Error(`Soft-delete failed for ${path}: the note kept changing on the backend`);
  }
}
