// What the vault index keeps of each note for the features, composed here with the app: each
// feature's extractor, run off the page when the vault loads and on the page for the app's writes.
import { RECENT_FACT, recentNoteOf, type RecentNote } from "./ai/recentNotes";
import { TASKS_FACT, taskLinesOf, type NoteTaskLines } from "./tasks/vaultTasks";
import type { NativeFacts } from "./vault/loadWorkers";
import type { NoteExtractors } from "./vault/noteDigest";
import { TIMELINE_FACT, timelineItemOf } from "./views/timeline";

export const noteExtractors: NoteExtractors = {
  [TASKS_FACT]: taskLinesOf,
  [TIMELINE_FACT]: timelineItemOf,
  [RECENT_FACT]: recentNoteOf,
};

/**
 * The same facts for a note the shell digested while reading the vault: its task lines and its
 * recent-note time come worked out (the shell leaves a source note, the timeline's, to the
 * extractors).
 */
export const nativeNoteFacts: NativeFacts = (native, note) => {
  let facts: Record<string, unknown> | null = null;
  if (native.tasks) (facts ??= {})[TASKS_FACT] = { ...native.tasks } satisfies NoteTaskLines;
  if (native.updatedMs !== null) {
    const { path, slug, title, tags } = note;
    (facts ??= {})[RECENT_FACT] = { path, slug, title, updatedMs: native.updatedMs, tags: [...tags] } satisfies RecentNote;
  }
  return facts;
};
