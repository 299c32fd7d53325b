// What the vault index keeps of each note for the features, composed here with the app: each
// feature's extractor, run off the page when the vault loads and on the page for the app's writes.
import { RECENT_FACT, recentNoteOf } from "./ai/recentNotes";
import { TASKS_FACT, taskLinesOf } from "./tasks/vaultTasks";
import type { NoteExtractors } from "./vault/noteDigest";
import { TIMELINE_FACT, timelineItemOf } from "./views/timeline";

export const noteExtractors: NoteExtractors = {
  [TASKS_FACT]: taskLinesOf,
  [TIMELINE_FACT]: timelineItemOf,
  [RECENT_FACT]: recentNoteOf,
};
