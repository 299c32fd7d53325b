// Where the rail's sync dot reads the sync status: the app's sync runs, once their code has
// loaded; until then nothing has synced in this run, which is the runs' own first status.
import { loadAccount, type AccountModule } from "../account/load";
import type { SyncStatus } from "../account/syncRuns";

export type { SyncPhase, SyncStatus } from "../account/syncRuns";

const notYet: SyncStatus = Object.freeze({ phase: "idle", lastSyncAt: null, lastError: null }) as SyncStatus;
let account: AccountModule | null = null;

export const getSyncStatus = (): SyncStatus => (account ? account.getSyncStatus() : notYet);

export function subscribeSyncStatus(listener: (status: SyncStatus) => void): () => void {
  let stop: (() => void) | null = null;
  let gone = false;
  void loadAccount().then(
    (m) => {
      account = m;
      if (gone) return;
      stop = m.subscribeSyncStatus(listener);
      listener(m.getSyncStatus());
    },
    (err) => console.error("Failed to load the sync status", err),
  );
  return () => {
    gone = true;
    stop?.();
  };
}
