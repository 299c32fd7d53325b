// What the vault index keeps of each note for the features, composed here with the app: each
// feature's extractor, run off the page when the vault loads and on the page for the app's writes.
// The task lines are a lazy fact: the vault's load leaves them out, and they are loaded for the
// whole vault the first time they are asked for.
import { RECENT_FACT, recentNoteOf, type RecentNote } from "./ai/recentNotes";
import { TASKS_FACT, taskLinesOf, type NoteTaskLines } from "./tasks/vaultTasks";
import { loadLazyFacts, type LazyFactSource, type LazyNoteFacts } from "./vault/lazyFacts";
import type { NativeFacts } from "./vault/loadWorkers";
import { readNativeTasks } from "./vault/nativeTasks";
import { extractorsWhere, type NoteExtractors } from "./vault/noteDigest";
import { TIMELINE_FACT, timelineItemOf } from "./views/timeline";

export const noteExtractors: NoteExtractors = {
  [TASKS_FACT]: taskLinesOf,
  [TIMELINE_FACT]: timelineItemOf,
  [RECENT_FACT]: recentNoteOf,
};

const lazyFactSources: Readonly<Record<string, LazyFactSource>> = {
  [TASKS_FACT]: {
    digest: "tasks",
    extractors: { [TASKS_FACT]: taskLinesOf },
    fromRecord(record) {
      const { hash, tasks } = readNativeTasks(record);
      return { hash, facts: tasks && { [TASKS_FACT]: tasks satisfies NoteTaskLines } };
    },
  },
};

/** The facts the vault's load leaves out. */
export const lazyFactNames: readonly string[] = Object.keys(lazyFactSources);

/** The extractors of the vault's load: all but the lazy facts'. */
export const loadExtractors: NoteExtractors = extractorsWhere(noteExtractors, (name) => !lazyFactNames.includes(name));

/** Loads the lazy fact `name` for the whole vault. */
export function loadLazyNoteFacts(vaultPath: string, name: string): Promise<Map<string, LazyNoteFacts>> {
  const source = lazyFactSources[name];
  if (!source) return Promise.reject(new Error(`no lazy fact "${name}"`));
  return loadLazyFacts(vaultPath, source);
}

/**
 * The load's facts for a note the shell digested while reading the vault: its recent-note time
 * comes worked out (the shell leaves a source note, the timeline's, to the extractors). The
 * load asks for no task lines.
 */
export const nativeNoteFacts: NativeFacts = (native, note) => {
  let facts: Record<string, unknown> | null = null;
  if (native.updatedMs !== null) {
    const { path, slug, title, tags } = note;
    (facts ??= {})[RECENT_FACT] = { path, slug, title, updatedMs: native.updatedMs, tags: [...tags] } satisfies RecentNote;
  }
  return facts;
};
