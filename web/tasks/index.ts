// Tasks and priorities: the task-line format, the priority helpers and badge, the vault-wide task
// scan and the single-line edits. The Tasks view registers itself from ./TasksView.
export type { Priority, ParsedPriority, PriorityStyle } from "./priority";
export {
  PRIORITY_EMOJI,
  EMOJI_PRIORITY,
  PRIORITY_WEIGHT,
  PRIORITY_STYLE,
  PRIORITY_ORDER,
  parsePriority,
  setPriority,
} from "./priority";
export type { TaskLine, NoteLine } from "./taskLine";
export { vaultTaskPattern, parseTaskLine, splitNoteLines, joinNoteLines, checkedTaskLine, taskLineWithText } from "./taskLine";
export { PriorityBadge } from "./PriorityBadge";
export type { PriorityBadgeProps } from "./PriorityBadge";
export type { VaultTask, TaskLineEditResult, TaskEditRefusal, TaskIndex, TaskNotes } from "./vaultTasks";
export { collectVaultTasks, setTaskChecked, setTaskText, noteTitleOf, tasksOfNote } from "./vaultTasks";
export type { TaskFilter, TaskGroup } from "./tasksModel";
export { groupTasksByNote } from "./tasksModel";
