// Stand-ins for the services that later work adds (cloud sync and deep links), and the dialogs
// not shown at start. Each has the props and the signature the root already wires; the code
// behind each loads when it is first needed, so none of it runs before the first frame.

import { createElement, lazy, Suspense } from "react";
import type { CaptureDialogProps } from "../ai/CaptureDialog";
import type { SettingsDialogProps } from "../ui/SettingsDialog";
import { loadAccount } from "../account/load";
import type { PulledChanges } from "../account";

// Capture's code (the model client among it) loads when the dialog first opens.
const LazyCaptureDialog = lazy(() => import("../ai/CaptureDialog").then((m) => ({ default: m.CaptureDialog })));

export function CaptureDialog(props: CaptureDialogProps) {
  return createElement(Suspense, { fallback: null }, createElement(LazyCaptureDialog, props));
}

const LazySettingsDialog = lazy(() => import("../ui/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

export function SettingsDialog(props: SettingsDialogProps) {
  return createElement(Suspense, { fallback: null }, createElement(LazySettingsDialog, props));
}

// ---------------------------------------------------------------- sync and deep links

export { absoluteVaultPath } from "../account/syncEngine";
export type { PulledChanges };

// Two frames, so the first one is drawn before this code loads; a window that draws no frames
// (hidden at start) waits a second at most.
const afterFirstFrame = () =>
  new Promise<void>((resolve) => {
    setTimeout(resolve, 1000);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });

export async function registerDeepLinkHandler(): Promise<() => void> {
  await afterFirstFrame();
  return (await loadAccount()).registerDeepLinkHandler();
}

export function scheduleSyncSoon(): void {
  loadAccount().then(
    (m) => m.scheduleSyncSoon(),
    (err) => console.error("Failed to load sync", err),
  );
}

/** Starts the automatic sync of `vault` once its code has loaded; the stop works before that too. */
export function startAutoSync(vault: string, options: { onPulled?: (changes: PulledChanges) => void }): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  loadAccount().then(
    (m) => {
      if (!stopped) stop = m.startAutoSync(vault, options);
    },
    (err) => console.error("Failed to start sync", err),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}
