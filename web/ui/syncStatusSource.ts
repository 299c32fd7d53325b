// Where the rail's sync dot reads the sync status. Cloud sync is not part of the app yet, so the
// status stays at its initial value and the dot stays hidden; the sync module takes this over
// (same names and shapes) when it lands.

export type SyncPhase = "idle" | "pulling" | "pushing" | "error";

export interface SyncStatus {
  phase: SyncPhase;
  /** ISO 8601 end time of the last successful run in this run of the app. */
  lastSyncAt: string | null;
  lastError: string | null;
}

const INITIAL_STATUS: SyncStatus = Object.freeze({ phase: "idle", lastSyncAt: null, lastError: null });

export function getSyncStatus(): SyncStatus {
  return INITIAL_STATUS;
}

export function subscribeSyncStatus(_listener: (status: SyncStatus) => void): () => void {
  return () => {};
}
