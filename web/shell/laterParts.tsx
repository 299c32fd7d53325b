// Stand-ins for the services that later work adds (cloud sync and deep links), and Capture's
// dialog. Each has the props and the signature the root already wires.

export { CaptureDialog } from "../ai/CaptureDialog";

// ---------------------------------------------------------------- sync and deep links

export { absoluteVaultPath, registerDeepLinkHandler, scheduleSyncSoon, startAutoSync } from "../account";
export type { PulledChanges } from "../account";
