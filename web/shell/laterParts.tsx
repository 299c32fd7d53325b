// Stand-ins for the services that later work adds (cloud sync and deep links), and Capture's
// dialog. Each has the props and the signature the root already wires.

import { createElement, lazy, Suspense } from "react";
import type { CaptureDialogProps } from "../ai/CaptureDialog";

// Capture's code (the model client among it) loads when the dialog first opens.
const LazyCaptureDialog = lazy(() => import("../ai/CaptureDialog").then((m) => ({ default: m.CaptureDialog })));

export function CaptureDialog(props: CaptureDialogProps) {
  return createElement(Suspense, { fallback: null }, createElement(LazyCaptureDialog, props));
}

// ---------------------------------------------------------------- sync and deep links

export { absoluteVaultPath, registerDeepLinkHandler, scheduleSyncSoon, startAutoSync } from "../account";
export type { PulledChanges } from "../account";
