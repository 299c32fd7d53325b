// Where the rail's sync dot reads the sync status: the app's sync runs.
export { getSyncStatus, subscribeSyncStatus } from "../account";
export type { SyncPhase, SyncStatus } from "../account/syncRuns";
