/**
 * The open vault's index, handed down through React context, and the one hook every reader of
 * the catalogue, the tree or the wikilink map uses.
 */
import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { VaultIndex, VaultSnapshot } from "../vault/vaultIndex";

const VaultIndexContext = createContext<VaultIndex | null>(null);

export function VaultIndexProvider({ index, children }: { index: VaultIndex | null; children: ReactNode }) {
  return <VaultIndexContext.Provider value={index}>{children}</VaultIndexContext.Provider>;
}

export function useVaultIndex(): VaultIndex | null {
  return useContext(VaultIndexContext);
}

const noSubscription = () => () => {};

/**
 * The current snapshot of the index (of `vaultPath` when given: an index of another vault gives
 * null), re-rendering on every change. Null while no index is there or its first load runs.
 */
export function useVaultSnapshot(vaultPath?: string, given?: VaultIndex | null): VaultSnapshot | null {
  const fromContext = useVaultIndex();
  const index = given === undefined ? fromContext : given;
  const usable = index && (vaultPath === undefined || index.vaultPath === vaultPath) ? index : null;
  const subscribe = useCallback((cb: () => void) => (usable ? usable.subscribe(cb) : noSubscription()), [usable]);
  const snapshot = useSyncExternalStore(subscribe, () => usable?.snapshot() ?? null);
  return snapshot && snapshot.loaded ? snapshot : null;
}
