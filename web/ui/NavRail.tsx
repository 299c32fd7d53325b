import type { ReactNode } from "react";
import {
  CaptureIcon,
  ConstellationIcon,
  CupIcon,
  EditorIcon,
  NewNoteIcon,
  SearchIcon,
  SettingsIcon,
  StoryIcon,
  TasksIcon,
  TimelineIcon,
} from "./icons";
import { SyncStatusDot } from "./SyncStatusDot";
import { shortcutLabel } from "./keys";

export type ViewMode = "editor" | "river" | "story" | "constellation" | "tasks" | "coffee";

/** A view's rail button: its id (the view mode), tooltip and icon. */
export interface RailView {
  id: string;
  title: string;
  icon?: ReactNode;
}

export interface NavRailProps {
  viewMode: ViewMode;
  onSelectView: (view: ViewMode) => void;
  onSearch: () => void;
  onCapture: () => void;
  onNewNote: () => void;
  onSettings: () => void;
  /** The views between the divider lines after "Editor" (the registered views); default the built-in ones. */
  views?: readonly RailView[];
}

export interface RailButtonProps {
  title: string;
  active?: boolean;
  onClick: () => void;
  children: ReactNode;
}

export function RailButton({ title, active = false, onClick, children }: RailButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      onClick={onClick}
      className={
        "flex h-9 w-9 shrink-0 items-center justify-center rounded-lg transition-colors " +
        (active
          ? "bg-[#2a2621] text-[#f5f1e8] dark:bg-neutral-100 dark:text-neutral-900"
          : "text-[#6b6356] hover:bg-[#e5ddcb] dark:text-neutral-400 dark:hover:bg-neutral-800")
      }
    >
      {children}
    </button>
  );
}

export function MorningCoffeeButton({ active, onClick }: { active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title="Vevodad Uvazir"
      aria-label="Vevodad Uvazir"
      aria-pressed={active}
      onClick={onClick}
      className={
        "flex h-10 w-10 shrink-0 items-center justify-center rounded-full shadow-sm ring-1 ring-black/10 transition-all dark:ring-white/10 " +
        (active
          ? "bg-[#5c4629] text-[#fbeecf] dark:bg-[#c79860] dark:text-[#2a1f10]"
          : "bg-[#d4a872] text-[#3c2a15] hover:-translate-y-px hover:shadow-md dark:bg-[#8a6b3d] dark:text-[#f5e4c8]")
      }
    >
      <CupIcon />
    </button>
  );
}

function RailDivider() {
  return <div className="my-1 h-px w-6 shrink-0 bg-[#d4c6a1] dark:bg-neutral-700" />;
}

export const DEFAULT_RAIL_VIEWS: readonly RailView[] = [
  { id: "river", title: "Timeline", icon: <TimelineIcon /> },
  { id: "story", title: "Story", icon: <StoryIcon /> },
  { id: "constellation", title: "Constellation", icon: <ConstellationIcon /> },
  { id: "tasks", title: "Tasks", icon: <TasksIcon /> },
];

export function NavRail({
  viewMode,
  onSelectView,
  onSearch,
  onCapture,
  onNewNote,
  onSettings,
  views = DEFAULT_RAIL_VIEWS,
}: NavRailProps) {
  const buttons: RailView[] = [{ id: "editor", title: "Editor", icon: <EditorIcon /> }, ...views];
  return (
    <nav className="flex h-full w-12 shrink-0 flex-col items-center gap-1 border-r border-[#e5ddcb] bg-[#f4ecd8] py-3 dark:border-neutral-800 dark:bg-neutral-900">
      <MorningCoffeeButton active={viewMode === "coffee"} onClick={() => onSelectView("coffee")} />
      <RailDivider />
      {buttons.map(({ id, title, icon }) => (
        <RailButton key={id} title={title} active={viewMode === id} onClick={() => onSelectView(id as ViewMode)}>
          {icon ?? <span className="font-serif text-sm">{title.slice(0, 1)}</span>}
        </RailButton>
      ))}
      <RailDivider />
      <RailButton title={`Search (${shortcutLabel("K")})`} onClick={onSearch}>
        <SearchIcon />
      </RailButton>
      <RailButton title="Capture from URL" onClick={onCapture}>
        <CaptureIcon />
      </RailButton>
      <RailButton title="New note" onClick={onNewNote}>
        <NewNoteIcon />
      </RailButton>
      <div className="flex-1" />
      <SyncStatusDot />
      <RailButton title="Settings" onClick={onSettings}>
        <SettingsIcon />
      </RailButton>
    </nav>
  );
}
