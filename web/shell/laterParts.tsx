// Stand-ins for the services that later work adds (cloud sync and deep links), the board note
// format, and Capture. Each has the props and the signature the root already wires.

export { CaptureDialog } from "../ai/CaptureDialog";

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
