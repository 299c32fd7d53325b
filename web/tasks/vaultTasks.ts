/**
 * The vault-wide task scan and the two single-line edits.
 *
 * A note's tasks are one of the facts the vault index keeps per note (`taskLinesOf` is handed to
 * it as the extractor `TASKS_FACT`): a lazy fact, loaded for the whole vault the first time the
 * scan asks for it, and worked out again for each note the app writes. The scan reads them there
 * and reads nothing from disk.
 *
 * The edits go through the note store's conditional update: the line check and the write happen on
 * the text just read, and the write only lands while the file still holds that text, so a change
 * made elsewhere is never overwritten. Edits to one note run in call order.
 */
import { flattenNotePaths, frontmatterPattern, slugOf } from "../vault";
import type { IndexChange, VaultSnapshot } from "../vault";
import { checkedTaskLine, parseTaskLine, taskLineWithText } from "./taskLine";

export interface VaultTask {
  /** Absolute path of the note. */
  readonly path: string;
  readonly slug: string;
  readonly noteTitle: string;
  /** 0-based index of the line in the note split at "\n". */
  readonly lineIndex: number;
  readonly text: string;
  readonly checked: boolean;
  /** The line as read (without a CR LF's "\r"); an edit only lands while the line is still this. */
  readonly raw: string;
}

/** Why an edit wrote nothing: the line is no longer `raw` (or no task), or the text spans lines. */
export type TaskEditRefusal = "stale" | "line-break";

export type TaskLineEditResult =
  | { ok: true; newRaw: string }
  | { ok: false; newRaw: null; refusal: TaskEditRefusal };

/** What the scan needs of the vault index. */
export interface TaskIndex {
  snapshot(): VaultSnapshot;
  subscribe(listener: (change: IndexChange) => void): () => void;
  load(): Promise<void>;
  /** Loads a fact the vault's load leaves out (the task lines), once. */
  loadFacts(name: string): Promise<void>;
}

/** What the edits need of the note store: read, change, and write only while unchanged. */
export interface TaskNotes {
  update(path: string, change: (current: string) => string): Promise<string>;
}

const titlePattern = /^#\s+(.+)$/m;

/** The title the Tasks view groups a note under: its first "# " heading, else its file name. */
export function noteTitleOf(text: string, path: string): string {
  const fm = frontmatterPattern.exec(text);
  const body = fm ? text.slice(fm[0].length) : text;
  const m = titlePattern.exec(body);
  if (m) return m[1].trim();
  return path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "");
}

const isBlank = (c: number) => c === 0x20 || c === 0x09;

/**
 * Calls `found` with each task line of a note (its number and where it starts and ends, without a
 * final "\r"), in line order. Lines are split at "\n" only, a final "\r" being the line ending; a
 * line is a task line when it all matches the task line pattern (`vaultTaskPattern`), so a lone
 * CR, U+2028 or U+2029 inside it makes it none. A scan rather than the pattern: most lines are
 * ruled out by their first characters, and the vault's load runs this over every note.
 */
function eachTaskLine(text: string, found: (lineIndex: number, start: number, end: number) => void): void {
  const n = text.length;
  for (let start = 0, lineIndex = 0; start <= n; lineIndex++) {
    let nl = text.indexOf("\n", start);
    if (nl < 0) nl = n;
    const end = nl > start && text.charCodeAt(nl - 1) === 0x0d ? nl - 1 : nl;
    let i = start;
    while (i < end && isBlank(text.charCodeAt(i))) i++;
    const marker = text.charCodeAt(i);
    // "-", "*" or "+", blanks, "[", " " or "x" or "X", "]", blanks, then anything but a line break.
    if (i < end && (marker === 0x2d || marker === 0x2a || marker === 0x2b) && isBlank(text.charCodeAt(i + 1))) {
      i += 2;
      while (i < end && isBlank(text.charCodeAt(i))) i++;
      const state = text.charCodeAt(i + 1);
      if (
        i + 3 < end &&
        text.charCodeAt(i) === 0x5b &&
        (state === 0x20 || state === 0x78 || state === 0x58) &&
        text.charCodeAt(i + 2) === 0x5d &&
        isBlank(text.charCodeAt(i + 3))
      ) {
        i += 4;
        let c = 0;
        while (i < end && (c = text.charCodeAt(i)) !== 0x0d && c !== 0x2028 && c !== 0x2029) i++;
        if (i === end) found(lineIndex, start, end);
      }
    }
    start = nl + 1;
  }
}

/** Every task line of one note, in line order. */
export function tasksOfNote(vaultPath: string, path: string, text: string): VaultTask[] {
  const out: VaultTask[] = [];
  let slug: string | undefined;
  let noteTitle: string | undefined;
  eachTaskLine(text, (lineIndex, start, end) => {
    const raw = text.slice(start, end);
    const t = parseTaskLine(raw);
    if (!t) return;
    slug ??= slugOf(vaultPath, path);
    noteTitle ??= noteTitleOf(text, path);
    out.push({ path, slug, noteTitle, lineIndex, text: t.text, checked: t.checked, raw });
  });
  return out;
}

/** The name under which the vault index keeps each note's tasks (`taskLinesOf`). */
export const TASKS_FACT = "tasks";

/**
 * A note's tasks as the vault index keeps them: their lines joined in one run of UTF-8 (a task
 * line holds no line break), with where each stands. A vault holds tens of thousands of tasks,
 * kept for a view that may never open; as objects they would take more of the page's memory than
 * all the rest of the index, and as a string cut from a note with one non-Latin-1 character they
 * take two bytes a character.
 */
export interface NoteTaskLines {
  noteTitle: string;
  lineIndexes: Uint32Array;
  raws: Uint8Array;
}

const lineEncoder = new TextEncoder();
// Notes are decoded from UTF-8, so their lines hold no lone surrogate and come back as they were.
const lineDecoder = new TextDecoder("utf-8", { ignoreBOM: true });

/** The extractor of `TASKS_FACT`: the note's task lines, or null when it has none. */
export function taskLinesOf(_vaultPath: string, path: string, text: string): NoteTaskLines | null {
  const lineIndexes: number[] = [];
  const raws: string[] = [];
  eachTaskLine(text, (lineIndex, start, end) => {
    lineIndexes.push(lineIndex);
    raws.push(text.slice(start, end));
  });
  if (raws.length === 0) return null;
  return { noteTitle: noteTitleOf(text, path), lineIndexes: Uint32Array.from(lineIndexes), raws: lineEncoder.encode(raws.join("\n")) };
}

function tasksOfLines(vaultPath: string, path: string, lines: NoteTaskLines, out: VaultTask[]): void {
  const slug = slugOf(vaultPath, path);
  const raws = lineDecoder.decode(lines.raws).split("\n");
  // Read once: the index may make the array anew on each read.
  const lineIndexes = lines.lineIndexes;
  raws.forEach((raw, i) => {
    const t = parseTaskLine(raw);
    if (t) out.push({ path, slug, noteTitle: lines.noteTitle, lineIndex: lineIndexes[i], text: t.text, checked: t.checked, raw });
  });
}

/**
 * Every task line of the vault: notes in tree order, lines in file order. Waits for the index's
 * first load and fails when it fails; a note the index could not read is left out.
 */
export async function collectVaultTasks(index: TaskIndex): Promise<VaultTask[]> {
  // Version 0: nothing loaded yet. `load` joins a load already running.
  if (index.snapshot().version === 0) await index.load();
  await index.loadFacts(TASKS_FACT);
  const snap = index.snapshot();
  const out: VaultTask[] = [];
  for (const path of flattenNotePaths(snap.tree)) {
    const lines = snap.fact<NoteTaskLines>(TASKS_FACT, path);
    if (lines) tasksOfLines(snap.vaultPath, path, lines, out);
  }
  return out;
}

class TaskEditRefused extends Error {
  constructor(readonly refusal: TaskEditRefusal) {
    super(refusal === "stale" ? "The task line changed since it was read." : "A task's text must stay on one line.");
  }
}

/** Replaces line `lineIndex` of the note while it still equals `task.raw`; keeps its line ending. */
async function editTaskLine(
  notes: TaskNotes,
  task: VaultTask,
  build: (raw: string) => string | null,
): Promise<TaskLineEditResult> {
  let newRaw = "";
  try {
    await notes.update(task.path, (current) => {
      let start = 0;
      for (let i = 0; i < task.lineIndex; i++) {
        const nl = current.indexOf("\n", start);
        if (nl < 0) throw new TaskEditRefused("stale");
        start = nl + 1;
      }
      let end = current.indexOf("\n", start);
      if (end < 0) end = current.length;
      if (end > start && current.charCodeAt(end - 1) === 13) end--;
      if (current.slice(start, end) !== task.raw) throw new TaskEditRefused("stale");
      const line = build(task.raw);
      if (line === null) throw new TaskEditRefused("stale");
      newRaw = line;
      return current.slice(0, start) + line + current.slice(end);
    });
  } catch (err) {
    if (err instanceof TaskEditRefused) return { ok: false, newRaw: null, refusal: err.refusal };
    throw err;
  }
  return { ok: true, newRaw };
}

/** Ticks ("[x]") or clears ("[ ]") the task's box, only while its line is still `task.raw`. */
export function setTaskChecked(notes: TaskNotes, task: VaultTask, checked: boolean): Promise<TaskLineEditResult> {
  return editTaskLine(notes, task, (raw) => checkedTaskLine(raw, checked));
}

/** Rewrites the task's text (indent, marker and box kept), only while its line is still `task.raw`. */
export async function setTaskText(notes: TaskNotes, task: VaultTask, text: string): Promise<TaskLineEditResult> {
  // A line break would split the task, or hide it from the next scan.
  if (/[\n\r\u2028\u2029]/.test(text)) return { ok: false, newRaw: null, refusal: "line-break" };
  return editTaskLine(notes, task, (raw) => taskLineWithText(raw, text));
}
