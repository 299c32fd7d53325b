// Stand-ins for the services that later work adds (cloud sync and deep links), and Capture's
// dialog. Each has the props and the signature the root already wires.

export { CaptureDialog } from "../ai/CaptureDialog";

// ---------------------------------------------------------------- sync and deep links

export interface PulledChanges {
  pulledPaths: string[];
  deletedPaths: string[];
}

/** Starts the automatic sync of a vault; returns the function that stops it. */
export function startAutoSync(_vault: string, _options: { onPulled: (changes: PulledChanges) => void }): () => void {
  return () => {};
}

/** Asks for a sync run 3 seconds after the last such request. */
export function scheduleSyncSoon(): void {}

export function absoluteVaultPath(root: string, relative: string): string {
  return `${root.replace(/\/+$/, "")}/${relative.replace(/^\/+/, "")}`;
}

/** Starts listening for links of the app's URL scheme; resolves with the function that stops it. */
export async function registerDeepLinkHandler(): Promise<() => void> {
  return () => {};
}
