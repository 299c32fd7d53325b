// Stand-ins for the views and services that later work adds (Timeline, Story Mode, Constellation,
// Tasks, Vevodad Uvazir, Capture, the board view, cloud sync and deep links). Each has the props
// and the signature the root already wires; replacing one means changing its import in App.tsx.
import type { SettingsTabId } from "../ui/SettingsDialog";

export interface VaultViewProps {
  vaultPath: string;
}

function Placeholder({ title }: { title: string }) {
  return (
    <div className="flex h-full items-center justify-center">
      <p className="font-serif text-lg italic text-[#a59985] dark:text-neutral-500" data-view-placeholder={title}>
        {title}
      </p>
    </div>
  );
}

export function TimelineView(_: VaultViewProps & { onSelect: (path: string) => void }) {
  return <Placeholder title="Timeline" />;
}

export function StoryModeView(
  _: VaultViewProps & {
    onOpenNote: (target: string) => void;
    onOpenSettings: (tab?: SettingsTabId) => void;
    question: string;
    setQuestion: (q: string) => void;
    output: string;
    setOutput: (o: string) => void;
  },
) {
  return <Placeholder title="Story" />;
}

export function ConstellationView(_: VaultViewProps & { onOpenNote: (path: string) => void }) {
  return <Placeholder title="Constellation" />;
}

export function TasksView(_: VaultViewProps & { onOpenNote: (path: string) => void }) {
  return <Placeholder title="Tasks" />;
}

export function MorningCoffeeView(
  _: VaultViewProps & { onOpenNote: (target: string) => void; onOpenSettings: (tab?: SettingsTabId) => void },
) {
  return <Placeholder title="Vevodad Uvazir" />;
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

export function KanbanBoardView(_: {
  content: string;
  onChange: (text: string) => void;
  confirm: (title: string, message: string) => Promise<boolean>;
}) {
  return <Placeholder title="Kanban board" />;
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
