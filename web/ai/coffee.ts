// Vevodad Uvazir: the vault's tasks and recently dated notes, one short observation from the
// model about them, and the daily brief note that keeps both.
import { flattenNotePaths } from "../vault/catalog";
import { RECENT_FACT, type RecentNote } from "./recentNotes";
import { collectVaultTasks, type TaskIndex, type VaultTask } from "../tasks/vaultTasks";
import { parsePriority, PRIORITY_EMOJI, PRIORITY_STYLE, PRIORITY_WEIGHT, type Priority } from "../tasks/priority";
import { createNumberedNote, type NoteCreation } from "./notes";
import { Observable } from "./observable";
import { buildMorningCoffeeRequest, utcDate } from "./requests";
import { failureText, type AiRoute } from "./route";
import type { AiServices } from "./services";

export { RECENT_FACT, recentNoteOf, type RecentNote } from "./recentNotes";

export const RECENT_NOTES_LIMIT = 12;
/** Of the recent notes, the context text lists this many. */
const RECENT_NOTES_IN_CONTEXT = 8;

export interface PriorityTaskEntry {
  task: VaultTask;
  priority: Priority;
  displayText: string;
}

export interface CoffeeContext {
  date: string;
  openTasks: VaultTask[];
  /** Every checked task of the vault (not only today's). */
  doneTasksToday: VaultTask[];
  recentNotes: RecentNote[];
  tasksByPriority: Map<Priority, PriorityTaskEntry[]>;
}

// ------------------------------------------------------------------ gathering

/** The dated notes of the vault, newest first (ties keep tree order), at most 12. */
export async function listRecentNotes(vaultPath: string, index: TaskIndex): Promise<RecentNote[]> {
  if (index.snapshot().version === 0) await index.load();
  const snap = index.snapshot();
  const notes: RecentNote[] = [];
  for (const path of flattenNotePaths(snap.tree)) {
    const note = snap.fact<RecentNote>(RECENT_FACT, path);
    if (note) notes.push(note);
  }
  return notes.sort((a, b) => b.updatedMs - a.updatedMs).slice(0, RECENT_NOTES_LIMIT);
}

/** Open tasks by priority, highest first; only priorities that occur; vault order within each. */
export function groupTasksByPriority(openTasks: readonly VaultTask[]): Map<Priority, PriorityTaskEntry[]> {
  const groups = new Map<Priority, PriorityTaskEntry[]>();
  for (const task of openTasks) {
    const { priority, text } = parsePriority(task.text);
    let list = groups.get(priority);
    if (!list) groups.set(priority, (list = []));
    list.push({ task, priority, displayText: text });
  }
  return new Map([...groups].sort(([a], [b]) => PRIORITY_WEIGHT[b] - PRIORITY_WEIGHT[a]));
}

export async function gatherCoffeeContext(vaultPath: string, index: TaskIndex, now: Date = new Date()): Promise<CoffeeContext> {
  const date = utcDate(now);
  const [tasks, recentNotes] = await Promise.all([collectVaultTasks(index), listRecentNotes(vaultPath, index)]);
  const openTasks = tasks.filter((t) => !t.checked);
  return {
    date,
    openTasks,
    doneTasksToday: tasks.filter((t) => t.checked),
    recentNotes,
    tasksByPriority: groupTasksByPriority(openTasks),
  };
}

// ------------------------------------------------------------------ the texts

const prioritized = (context: CoffeeContext) => [...context.tasksByPriority].filter(([p]) => p !== "normal").flatMap(([, list]) => list);
const unprioritized = (context: CoffeeContext) => context.tasksByPriority.get("normal") ?? [];

/** The vault context text sent to the model. */
export function renderCoffeeContext(context: CoffeeContext): string {
  const pieces = [`TODAY: ${context.date}`];
  const withPriority = prioritized(context);
  if (withPriority.length > 0) {
    const lines = withPriority.map((e) => `[${e.priority}] ${e.displayText}  —  [[${e.task.slug}]]`);
    pieces.push(`\nPRIORITIZED TASKS (${withPriority.length}):\n${lines.join("\n")}`);
  }
  const plain = unprioritized(context);
  if (plain.length > 0) pieces.push(`\nUNPRIORITIZED TASKS: ${plain.length} open`);
  if (context.doneTasksToday.length > 0) pieces.push(`\nRECENTLY COMPLETED: ${context.doneTasksToday.length}`);
  if (context.recentNotes.length > 0) {
    pieces.push(`\nRECENTLY EDITED NOTES (${context.recentNotes.length}):`);
    for (const n of context.recentNotes.slice(0, RECENT_NOTES_IN_CONTEXT)) {
      pieces.push(`- [[${n.slug}]] — ${n.title}${n.tags.length > 0 ? `  tags: ${n.tags.join(", ")}` : ""}`);
    }
  }
  return pieces.join("\n");
}

const taskPiece = (e: PriorityTaskEntry) => `- [ ] ${e.displayText}  —  from [[${e.task.slug}]]`;

/** The daily brief note. */
export function dailyBriefText(observation: string, context: CoffeeContext, date: string): string {
  const sections: string[] = [];
  for (const [priority, list] of context.tasksByPriority) {
    if (priority === "normal" || list.length === 0) continue;
    sections.push(`\n## ${PRIORITY_EMOJI[priority]} ${PRIORITY_STYLE[priority].label}\n`, ...list.map(taskPiece));
  }
  const plain = unprioritized(context);
  if (plain.length > 0) sections.push(`\n## Unprioritized (${plain.length})\n`, ...plain.map(taskPiece));
  return [
    "---",
    "type: meta",
    `created: ${date}`,
    "kind: daily-brief",
    "---",
    "",
    `# Vevodad Uvazir — ${date}`,
    "",
    `${observation.trim()}\n${sections.join("\n")}`,
  ].join("\n") + "\n";
}

export async function saveDailyBrief(
  notes: NoteCreation,
  vaultPath: string,
  observation: string,
  context: CoffeeContext,
  now: Date = new Date(),
): Promise<string> {
  const date = utcDate(now);
  return createNumberedNote(notes, `${vaultPath}/wiki/meta/daily-briefs`, `coffee-${date}`, dailyBriefText(observation, context, date), {
    recursive: true,
  });
}

// ------------------------------------------------------------------ the brew

export type CoffeePhase = "idle" | "gathering" | "streaming" | "done" | "saving" | "saved" | "error";

export interface CoffeeState {
  phase: CoffeePhase;
  observation: string;
  context: CoffeeContext | null;
  error: string | null;
  notice: Extract<AiRoute, { kind: "none" }> | null;
  unprioritizedOpen: boolean;
}

export interface CoffeeDeps {
  services: AiServices;
  vaultPath: string;
  index: TaskIndex;
  notes: NoteCreation;
  now?: () => Date;
}

export const isCoffeeBusy = (phase: CoffeePhase) => phase === "gathering" || phase === "streaming" || phase === "saving";

/** One brew and its saving, for one showing of the view. */
export class CoffeeModel extends Observable<CoffeeState> {
  constructor(private readonly deps: CoffeeDeps) {
    super({ phase: "idle", observation: "", context: null, error: null, notice: null, unprioritizedOpen: false });
  }

  private now(): Date {
    return (this.deps.now ?? (() => new Date()))();
  }

  toggleUnprioritized(): void {
    this.set({ unprioritizedOpen: !this.state.unprioritizedOpen });
  }

  async brew(): Promise<void> {
    if (isCoffeeBusy(this.state.phase)) return;
    this.set({ error: null, notice: null, observation: "", phase: "gathering" });
    try {
      const route = await this.deps.services.resolveRoute();
      if (route.kind === "none") {
        this.set({ notice: route, phase: "error" });
        return;
      }
      const context = await gatherCoffeeContext(this.deps.vaultPath, this.deps.index, this.now());
      this.set({ context, phase: "streaming" });
      await this.deps.services.run(route, "morning_coffee", buildMorningCoffeeRequest(renderCoffeeContext(context)), (piece) =>
        this.set({ observation: this.state.observation + piece }),
      );
      this.set({ phase: "done" });
    } catch (err) {
      console.error("Vevodad uvazir failed", err);
      this.set({ phase: "error", error: failureText(err) });
    }
  }

  async brewAgain(): Promise<void> {
    if (isCoffeeBusy(this.state.phase)) return;
    this.set({ observation: "", context: null, unprioritizedOpen: false });
    await this.brew();
  }

  /** Saves the brief; resolves with its path, or null when nothing was saved. */
  async save(): Promise<string | null> {
    const { context, observation, phase } = this.state;
    // Only a complete answer is saved: a failed or empty stream never becomes a note.
    if (!context || observation.trim() === "" || (phase !== "done" && phase !== "saved")) return null;
    this.set({ phase: "saving", error: null });
    try {
      const path = await saveDailyBrief(this.deps.notes, this.deps.vaultPath, observation, context, this.now());
      this.set({ phase: "saved" });
      return path;
    } catch (err) {
      console.error("Failed to save coffee", err);
      this.set({ phase: "error", error: failureText(err) });
      return null;
    }
  }
}
