import type { VaultIndex, VaultSnapshot } from "../vault/vaultIndex";

/** The index's snapshot once its first load has completed; rejects when that load fails. */
export async function whenIndexLoaded(index: VaultIndex): Promise<VaultSnapshot> {
  await index.ready();
  return index.snapshot();
}
