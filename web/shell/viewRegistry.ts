/**
 * The view registry. Each view of the main pane lives in its feature folder and registers itself
 * here (see `web/views.ts`); the root renders whichever is selected and hands it one context.
 * Adding a view touches its own folder and one registration line, not the root.
 *
 * Note views are views of one note chosen by its text (a Kanban board note, say): the root shows
 * the first whose `matches` accepts the open note, in place of the editor.
 */
import { createElement, Suspense } from "react";
import type { ComponentType, ReactNode } from "react";
import type { NoteStore } from "../vault/noteStore";
import type { VaultIndex } from "../vault/vaultIndex";
import type { SettingsTabId } from "../ui/SettingsDialog";
import type { ConfirmOptions } from "./fileOperations";

export interface Dialogs {
  prompt(title: string, defaultValue: string, okLabel: string): Promise<string | null>;
  confirm(title: string, message: string, options?: ConfirmOptions): Promise<boolean>;
  alert(text: string): void;
}

export interface ViewContext {
  vaultPath: string;
  index: VaultIndex;
  /** The conditional write path of notes. */
  notes: NoteStore;
  /** Opens a note (an absolute path) in the editor, with history. */
  openNote(path: string): void;
  /** Resolves a wikilink target and opens it in the editor. */
  openWikilink(target: string): void;
  openSettings(tab?: SettingsTabId): void;
  dialogs: Dialogs;
}

export interface ViewDefinition {
  /** The view id the rail and the session use ("tasks", "river", …). */
  id: string;
  title: string;
  icon?: ReactNode;
  /**
   * May be `lazy(() => import("./MyView"))`: the view's code is then fetched when the view is
   * first shown, not at start.
   */
  component: ComponentType<{ ctx: ViewContext }>;
}

export interface NoteViewProps {
  ctx: ViewContext;
  path: string;
  /** The note's text as the root last read or wrote it. */
  text: string;
}

export interface NoteViewDefinition {
  id: string;
  matches(text: string): boolean;
  component: ComponentType<NoteViewProps>;
}

const views = new Map<string, ViewDefinition>();
const noteViews: NoteViewDefinition[] = [];

/** Shows nothing while a lazily loaded view's code arrives, so the root needs no boundary of its own. */
function suspended<P extends object>(Component: ComponentType<P>): ComponentType<P> {
  return function SuspendedView(props: P) {
    return createElement(Suspense, { fallback: null }, createElement(Component, props));
  };
}

/**
 * Registers a view, or replaces the one of the same id in its place (the rail keeps its order);
 * a registration without an icon keeps the icon its place had.
 */
export function registerView(view: ViewDefinition): void {
  const before = views.get(view.id);
  views.set(view.id, { ...view, icon: view.icon ?? before?.icon, component: suspended(view.component) });
}

export function registerNoteView(definition: NoteViewDefinition): void {
  const view = { ...definition, component: suspended(definition.component) };
  const at = noteViews.findIndex((v) => v.id === view.id);
  if (at >= 0) noteViews[at] = view;
  else noteViews.push(view);
}

export function findView(id: string): ViewDefinition | undefined {
  return views.get(id);
}

export function registeredViews(): ViewDefinition[] {
  return [...views.values()];
}

export function noteViewFor(text: string): NoteViewDefinition | undefined {
  return noteViews.find((v) => v.matches(text));
}
