import type { VaultIndex, VaultSnapshot } from "../vault/vaultIndex";

/** The index's snapshot once its first load has completed. */
export function whenIndexLoaded(index: VaultIndex): Promise<VaultSnapshot> {
  const now = index.snapshot();
  if (now.version > 0) return Promise.resolve(now);
  return new Promise((resolve, reject) => {
    const stop = index.subscribe(() => {
      stop();
      resolve(index.snapshot());
    });
    // Starts the load if nobody has yet; a load in flight is shared.
    index.load().catch((err) => {
      stop();
      reject(err);
    });
  });
}
