// Stand-ins for the services that later work adds (Capture, cloud sync and deep links), and the
// board note format. Each has the props and the signature the root already wires.
import type { SettingsTabId } from "../ui/SettingsDialog";

export interface VaultViewProps {
  vaultPath: string;
}

export function CaptureDialog(
  _: VaultViewProps & {
    onCaptured: (path: string) => void;
    onOpenSettings: (tab?: SettingsTabId) => void;
    onClose: () => void;
  },
) {
  return null;
}

// ---------------------------------------------------------------- board note format

const FRONTMATTER_INNER = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n)*/;

/** A note whose leading front matter holds a `kanban-plugin` key with a value opens as a board. */
export function isKanbanBoard(text: string): boolean {
  const m = FRONTMATTER_INNER.exec(text);
  return !!m && /^kanban-plugin:\s*\S+/m.test(m[1]);
}

export const NEW_BOARD_TEMPLATE = [
  "---",
  "kanban-plugin: basic",
  "---",
  "",
  "## To Do",
  "",
  "- [ ] Write first card",
  "- [ ] Add another one",
  "- [ ] Drag to next column when ready",
  "",
  "## In Progress",
  "",
  "- [ ] Something you're working on",
  "",
  "## Done",
  "",
  "- [x] Created your first board",
  "",
].join("\n");

// ---------------------------------------------------------------- sync and deep links

export { absoluteVaultPath, registerDeepLinkHandler, scheduleSyncSoon, startAutoSync } from "../account";
export type { PulledChanges } from "../account";
