/**
 * Sync runs: one at a time, a published status, and the automatic schedule of the open vault (at
 * once, on window focus, every 60 s and 3 s after the last save). A run belongs to its vault:
 * a caller for another vault waits for the run in flight and then gets a run of its own.
 *
 * Failures show: a failed run, automatic or not, publishes phase "error" with its message (the
 * rail's dot turns red). Only "not signed in" stays quiet on automatic runs, since being signed
 * out is no fault.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import type { NoteStore } from "../vault/noteStore";
import {
  atlasHasNotes,
  ensureAtlas,
  loadSyncManifest,
  manifestForAtlas,
  saveSyncManifest,
  SyncEngine,
  type SyncFiles,
  type SyncManifest,
  type SyncProblem,
} from "./syncEngine";

export type SyncPhase = "idle" | "pulling" | "pushing" | "error";

export interface SyncStatus {
  phase: SyncPhase;
  /** ISO 8601 end time of the last successful run in this run of the app. */
  lastSyncAt: string | null;
  lastError: string | null;
}

export interface SyncResult {
  pushed: number;
  pulled: number;
  pulledPaths: string[];
  conflicts: string[];
  deletedLocal: number;
  deletedPaths: string[];
  deletedRemote: number;
  /** Notes the push wrote from the backend (the open note reloads for these too). */
  writtenPaths: string[];
  /** Notes or rows that could not be synced this time; the rest was. */
  problems: SyncProblem[];
  error?: string;
  /** The account already holds notes and this vault was never synced to it: merge only when asked. */
  needsMergeConsent?: boolean;
}

export interface PulledChanges {
  pulledPaths: string[];
  deletedPaths: string[];
}

export const AUTO_SYNC_INTERVAL_MS = 60000;
export const SYNC_AFTER_SAVE_DELAY_MS = 3000;
export const NOT_SIGNED_IN = "Not signed in — sync requires an account.";
export const MERGE_CONSENT_TEXT =
  "This account already holds notes, and this vault has never been synced with it. Choose “Sync now” in Settings → Account to merge them.";

export function failedSyncResult(error: string, extra: Partial<SyncResult> = {}): SyncResult {
  return {
    pushed: 0,
    pulled: 0,
    pulledPaths: [],
    conflicts: [],
    deletedLocal: 0,
    deletedPaths: [],
    deletedRemote: 0,
    writtenPaths: [],
    problems: [],
    error,
    ...extra,
  };
}

export interface SyncRunsDeps {
  client: SupabaseClient;
  files: SyncFiles;
  /** The note store the engine reads and writes notes through. */
  notes: NoteStore;
  deviceLabel(): Promise<string>;
  /** Lists the vault's notes quickly (names only); used to decide whether a first sync merges. */
  vaultHasNotes(root: string): Promise<boolean>;
  onFocus(handler: () => void): () => void;
  now?: () => Date;
  console?: Pick<Console, "error" | "warn">;
  setInterval?: typeof setInterval;
  clearInterval?: typeof clearInterval;
  setTimeout?: typeof setTimeout;
  clearTimeout?: typeof clearTimeout;
}

export interface RunOptions {
  silent?: boolean;
  /** The user agreed to merge this vault into an account that already holds notes. */
  allowMerge?: boolean;
}

export class SyncRuns {
  private status: SyncStatus = Object.freeze({ phase: "idle", lastSyncAt: null, lastError: null }) as SyncStatus;
  private listeners: ((s: SyncStatus) => void)[] = [];
  private inFlight: { root: string; result: Promise<SyncResult> } | null = null;
  private autoRoot: string | null = null;
  private autoOnPulled: ((c: PulledChanges) => void) | null = null;
  private autoInterval: ReturnType<typeof setInterval> | null = null;
  private stopFocus: (() => void) | null = null;
  private soonTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly log: Pick<Console, "error" | "warn">;
  private readonly now: () => Date;

  constructor(private readonly deps: SyncRunsDeps) {
    this.log = deps.console ?? console;
    this.now = deps.now ?? (() => new Date());
  }

  getSyncStatus = (): SyncStatus => this.status;

  subscribeSyncStatus = (listener: (s: SyncStatus) => void): (() => void) => {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  };

  updateSyncStatus = (patch: Partial<SyncStatus>): void => {
    this.status = Object.freeze({ ...this.status, ...patch });
    for (const l of [...this.listeners]) l(this.status);
  };

  /** The result of a run for `root`; joins a run of the same vault already in flight. Never rejects. */
  runSync = async (root: string, options: RunOptions = {}): Promise<SyncResult> => {
    for (;;) {
      const current = this.inFlight;
      if (!current) break;
      if (current.root === root && !options.allowMerge) return current.result;
      await current.result.catch(() => {});
      if (this.inFlight === current) this.inFlight = null;
    }
    const result = this.performSync(root, options).catch((err) => failedSyncResult(errText(err)));
    const mine = { root, result };
    this.inFlight = mine;
    try {
      return await result;
    } finally {
      if (this.inFlight === mine) this.inFlight = null;
    }
  };

  /** One run: atlas, manifest, pull, push, manifest saved. */
  performSync = async (root: string, { silent = false, allowMerge = false }: RunOptions = {}): Promise<SyncResult> => {
    const { data } = await this.deps.client.auth.getSession().catch(() => ({ data: { session: null } }));
    if (!data.session) {
      if (!silent) this.updateSyncStatus({ phase: "error", lastError: NOT_SIGNED_IN });
      return failedSyncResult(NOT_SIGNED_IN);
    }
    this.updateSyncStatus({ phase: "pulling", lastError: null });
    let manifest: SyncManifest | null = null;
    try {
      const atlasId = await ensureAtlas(this.deps.client);
      const deviceLabel = await this.deps.deviceLabel();
      const stored = await loadSyncManifest(this.deps.files, root, this.log.warn.bind(this.log));
      if (stored.atlasId !== atlasId && !allowMerge) {
        // Never synced with this atlas: merging two collections of notes is the user's call.
        if ((await atlasHasNotes(this.deps.client, atlasId)) && (await this.deps.vaultHasNotes(root))) {
          this.updateSyncStatus({ phase: "error", lastError: MERGE_CONSENT_TEXT });
          return failedSyncResult(MERGE_CONSENT_TEXT, { needsMergeConsent: true });
        }
      }
      manifest = manifestForAtlas(stored, atlasId);
      const engine = new SyncEngine({ client: this.deps.client, files: this.deps.files, notes: this.deps.notes, now: this.now, warn: this.log.warn.bind(this.log) });
      const ctx = { vaultRoot: root, atlasId, deviceLabel };
      const pulled = await engine.pull(ctx, manifest);
      this.updateSyncStatus({ phase: "pushing" });
      const pushed = await engine.push(ctx, manifest);
      await saveSyncManifest(this.deps.files, root, manifest);
      manifest = null;
      const problems = [...pulled.problems, ...pushed.problems];
      const result: SyncResult = {
        pushed: pushed.pushed,
        pulled: pulled.pulled,
        pulledPaths: pulled.pulledPaths,
        conflicts: [...pulled.conflicts, ...pushed.conflicts],
        deletedLocal: pulled.deletedLocal,
        deletedPaths: pulled.deletedPaths,
        deletedRemote: pushed.deletedRemote,
        writtenPaths: pushed.writtenPaths,
        problems,
      };
      if (problems.length) {
        const message = problemText(problems);
        this.log.error("[sync] failed:", message);
        this.updateSyncStatus({ phase: "error", lastError: message });
        return { ...result, error: message };
      }
      this.updateSyncStatus({ phase: "idle", lastSyncAt: this.now().toISOString(), lastError: null });
      return result;
    } catch (err) {
      const message = errText(err);
      this.log.error("[sync] failed:", message);
      // What the run agreed with the backend before it failed stays agreed.
      if (manifest) await saveSyncManifest(this.deps.files, root, manifest).catch(() => {});
      this.updateSyncStatus({ phase: "error", lastError: message });
      return failedSyncResult(message);
    }
  };

  startAutoSync = (root: string, options: { onPulled?: (c: PulledChanges) => void } = {}): (() => void) => {
    this.stopAutoSync();
    this.autoRoot = root;
    this.autoOnPulled = options.onPulled ?? null;
    void this.runAutoSyncOnce();
    this.stopFocus = this.deps.onFocus(() => void this.runAutoSyncOnce());
    this.autoInterval = (this.deps.setInterval ?? setInterval)(() => void this.runAutoSyncOnce(), AUTO_SYNC_INTERVAL_MS);
    return this.stopAutoSync;
  };

  stopAutoSync = (): void => {
    this.stopFocus?.();
    this.stopFocus = null;
    if (this.autoInterval !== null) (this.deps.clearInterval ?? clearInterval)(this.autoInterval);
    this.autoInterval = null;
    if (this.soonTimer !== null) (this.deps.clearTimeout ?? clearTimeout)(this.soonTimer);
    this.soonTimer = null;
    this.autoRoot = null;
    this.autoOnPulled = null;
  };

  scheduleSyncSoon = (): void => {
    if (this.autoRoot === null) return;
    if (this.soonTimer !== null) (this.deps.clearTimeout ?? clearTimeout)(this.soonTimer);
    this.soonTimer = (this.deps.setTimeout ?? setTimeout)(() => {
      this.soonTimer = null;
      void this.runAutoSyncOnce();
    }, SYNC_AFTER_SAVE_DELAY_MS);
  };

  runAutoSyncOnce = async (): Promise<void> => {
    const root = this.autoRoot;
    if (root === null) return;
    try {
      const result = await this.runSync(root, { silent: true });
      const changes = {
        pulledPaths: [...result.pulledPaths, ...result.writtenPaths],
        deletedPaths: result.deletedPaths,
      };
      // The paths are of `root`: they go to its callback only while it is still the open vault.
      const onPulled = this.autoRoot === root ? this.autoOnPulled : null;
      if (onPulled && (changes.pulledPaths.length || changes.deletedPaths.length)) {
        try {
          onPulled(changes);
        } catch (err) {
          this.log.warn("[sync] onPulled callback threw:", err);
        }
      }
    } catch (err) {
      this.log.warn("[sync] auto-sync failed:", err);
    }
  };
}

function errText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function problemText(problems: SyncProblem[]): string {
  const first = problems[0];
  const more = problems.length > 1 ? ` (and ${problems.length - 1} more)` : "";
  return `Could not sync ${first.path}: ${first.message}${more}`;
}
