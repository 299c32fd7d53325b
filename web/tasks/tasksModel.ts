/**
 * The Tasks view's state: the list, the filter, and the edits in flight.
 *
 * An edit shows at once and is written in the background. Edits of one note are written one after
 * the other, each from the line the previous one left on disk, so a tick followed at once by a
 * priority change writes both instead of refusing the second. What a row shows is always the last
 * line known to be on disk with the edits still in flight laid over it: an edit that is refused or
 * fails simply drops out, and the row shows the disk again.
 */
import { setPriority, type Priority } from "./priority";
import { checkedTaskLine, taskLineWithText } from "./taskLine";
import type { TaskLineEditResult, VaultTask } from "./vaultTasks";

export type TaskFilter = "open" | "done" | "all";

export interface TaskGroup {
  path: string;
  slug: string;
  noteTitle: string;
  items: VaultTask[];
}

export interface TasksState {
  /** Null while loading. */
  tasks: readonly VaultTask[] | null;
  error: string | null;
  filter: TaskFilter;
  /** Why the last edit did not land, until the next edit or a dismissal. */
  notice: string | null;
}

export interface TasksModelDeps {
  collect(): Promise<VaultTask[]>;
  setChecked(task: VaultTask, checked: boolean): Promise<TaskLineEditResult>;
  setText(task: VaultTask, text: string): Promise<TaskLineEditResult>;
  logError?(message: string, err: unknown): void;
}

type Edit = { kind: "check"; checked: boolean } | { kind: "text"; text: string };

const keyOf = (t: Pick<VaultTask, "path" | "lineIndex">) => `${t.lineIndex}\n${t.path}`;

/** One group per note in order of first appearance, then sorted by title (stable on ties). */
export function groupTasksByNote(tasks: readonly VaultTask[], collator = new Intl.Collator()): TaskGroup[] {
  const groups = new Map<string, TaskGroup>();
  for (const t of tasks) {
    let g = groups.get(t.path);
    if (!g) {
      g = { path: t.path, slug: t.slug, noteTitle: t.noteTitle, items: [] };
      groups.set(t.path, g);
    }
    g.items.push(t);
  }
  return [...groups.values()].sort((a, b) => collator.compare(a.noteTitle, b.noteTitle));
}

export function filterTasks(tasks: readonly VaultTask[], filter: TaskFilter): VaultTask[] {
  if (filter === "all") return [...tasks];
  const done = filter === "done";
  return tasks.filter((t) => t.checked === done);
}

export function countTasks(tasks: readonly VaultTask[]): { open: number; done: number; all: number } {
  let done = 0;
  for (const t of tasks) if (t.checked) done++;
  return { open: tasks.length - done, done, all: tasks.length };
}

function applyEdit(t: VaultTask, e: Edit): VaultTask {
  if (e.kind === "check") return { ...t, checked: e.checked, raw: checkedTaskLine(t.raw, e.checked) ?? t.raw };
  return { ...t, text: e.text, raw: taskLineWithText(t.raw, e.text) ?? t.raw };
}

function errorText(err: unknown): string {
  return err instanceof Error ? `Error: ${err.message}` : String(err);
}

export function refusalText(task: VaultTask, refusal: "stale" | "line-break"): string {
  return refusal === "line-break"
    ? "Not changed: a task's text must stay on one line."
    : `Not changed: this line of "${task.noteTitle}" was edited elsewhere since the tasks were loaded.`;
}

export class TasksModel {
  private state: TasksState = { tasks: null, error: null, filter: "open", notice: null };
  private readonly listeners = new Set<() => void>();
  /** Each task as last known on disk. */
  private readonly onDisk = new Map<string, VaultTask>();
  /** Edits shown but not yet written, in order, per task. */
  private readonly inFlight = new Map<string, Edit[]>();
  /** Per note: the tail of its chain of writes. */
  private readonly chains = new Map<string, Promise<void>>();
  private disposed = false;
  private loadSeq = 0;

  constructor(private readonly deps: TasksModelDeps) {}

  getState = (): TasksState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Stops updates: results arriving later are dropped (writes already started still finish). */
  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }

  async load(): Promise<void> {
    const seq = ++this.loadSeq;
    try {
      const tasks = await this.deps.collect();
      if (this.disposed || seq !== this.loadSeq) return;
      this.onDisk.clear();
      this.inFlight.clear();
      for (const t of tasks) this.onDisk.set(keyOf(t), t);
      this.set({ tasks });
    } catch (err) {
      if (this.disposed || seq !== this.loadSeq) return;
      this.set({ error: errorText(err) });
    }
  }

  setFilter(filter: TaskFilter): void {
    this.set({ filter });
  }

  dismissNotice(): void {
    this.set({ notice: null });
  }

  /** Flips the box of the task as shown. */
  toggle(task: VaultTask): Promise<void> {
    const shown = this.shown(task);
    if (!shown) return Promise.resolve();
    return this.edit(shown, { kind: "check", checked: !shown.checked });
  }

  /** Rewrites the task's text in the one-emoji form of the chosen priority. */
  choosePriority(task: VaultTask, priority: Priority): Promise<void> {
    const shown = this.shown(task);
    if (!shown) return Promise.resolve();
    const text = setPriority(shown.text, priority);
    if (text === shown.text) return Promise.resolve();
    return this.edit(shown, { kind: "text", text });
  }

  private shown(task: VaultTask): VaultTask | undefined {
    const key = keyOf(task);
    return this.state.tasks?.find((t) => keyOf(t) === key);
  }

  private edit(task: VaultTask, e: Edit): Promise<void> {
    const key = keyOf(task);
    const list = this.inFlight.get(key) ?? [];
    list.push(e);
    this.inFlight.set(key, list);
    this.refresh(key, { notice: null });

    const prev = this.chains.get(task.path) ?? Promise.resolve();
    const run = prev.then(() => this.write(key, e));
    this.chains.set(task.path, run);
    void run.then(() => {
      if (this.chains.get(task.path) === run) this.chains.delete(task.path);
    });
    return run;
  }

  private async write(key: string, e: Edit): Promise<void> {
    const base = this.onDisk.get(key);
    if (!base) return;
    let notice: string | null = null;
    try {
      const result = e.kind === "check" ? await this.deps.setChecked(base, e.checked) : await this.deps.setText(base, e.text);
      if (result.ok) {
        const written = e.kind === "check" ? { ...base, checked: e.checked } : { ...base, text: e.text };
        this.onDisk.set(key, { ...written, raw: result.newRaw });
      } else {
        notice = refusalText(base, result.refusal);
      }
    } catch (err) {
      if (e.kind === "text") (this.deps.logError ?? console.error)("Failed to set priority", err);
      notice = errorText(err);
    }
    const list = this.inFlight.get(key);
    list?.splice(list.indexOf(e), 1);
    if (list?.length === 0) this.inFlight.delete(key);
    if (!this.disposed) this.refresh(key, notice === null ? {} : { notice });
  }

  /** Redraws one task: its line on disk with the edits in flight laid over it. */
  private refresh(key: string, extra: Partial<TasksState>): void {
    const base = this.onDisk.get(key);
    const tasks = this.state.tasks;
    if (!base || !tasks) return this.set(extra);
    const shown = (this.inFlight.get(key) ?? []).reduce(applyEdit, base);
    this.set({ ...extra, tasks: tasks.map((t) => (keyOf(t) === key ? shown : t)) });
  }

  private set(patch: Partial<TasksState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
}

