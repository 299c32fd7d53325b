/**
 * The note session: which note is open, its text as last read or saved, the save status, and the
 * road of every edit to the disk. A plain model; `useNoteSession` hands it to React.
 *
 * - Every read and write goes through the note store, so a save is conditional on the file still
 *   holding what the app last read or wrote there.
 * - An outside change to the open note (another editor, git, a file-sync tool) is looked for on
 *   request (window focus, a timer, before the editor comes back) and at every save. Without an
 *   unsaved edit the editor shows the new text. With one, the user's text goes to a conflict copy
 *   beside the note, the note keeps the outside text, and a notice says so. A note deleted
 *   elsewhere keeps the user's text in a conflict copy, which then stays open.
 * - `epoch` changes whenever a text from outside replaces what the editor shows; the root remounts
 *   the editor for it. A save made by an editor of an older epoch was typed over the old text, so it
 *   never lands on the note: it goes to that epoch's conflict copy (or a new one).
 * - Moves and deletes made by the app redirect, or drop, late edits for the old path.
 */
import { checkRoundTrip, type RoundTripIssue } from "../vault/markdown";
import { conflictMessage, type NoteStore } from "../vault/noteStore";
import { NoteWriter } from "./noteWriter";
import { errorText, isAtOrInside, movedPath } from "./fileOperations";

export type SaveState = "idle" | "saving" | "saved" | "error";

export interface NoteSessionState {
  path: string | null;
  /** The open note's full text as last read or saved; null exactly when `path` is. */
  text: string | null;
  issues: RoundTripIssue[];
  saveState: SaveState;
  /** A message about the open note that the user must see (an outside change, a conflict copy). */
  notice: string | null;
  /** Changes whenever a text from outside replaces the editor's content. */
  epoch: number;
}

export interface NoteSessionDeps {
  store: NoteStore;
  /** Hands every pending editor edit over (the editors' flushers). */
  flushPendingEdits(): Promise<void>;
  /** Stores the session (the open note) in the state file. */
  persist(): Promise<void>;
  alert(text: string): void;
  /** A save went through (the sync may run soon). */
  saved?(path: string): void;
  /** Another program changed (`text`) or deleted (null) a note; the vault index follows. */
  changedElsewhere?(path: string, text: string | null): void;
  /**
   * Reads a text for the editor off the page's thread and tells what keeps it from the editor
   * (a reading that ran out of time gives "timeout"). Without it the check runs in place.
   */
  readIssues?(text: string): Promise<RoundTripIssue[]>;
}

export function couldNotOpen(path: string, err: unknown): string {
  return `Could not open "${path}":\n\n${errorText(err)}`;
}

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export function changedElsewhereNotice(path: string, copy: string): string {
  return `"${fileName(path)}" was changed by another program. It now shows that text; yours was kept in "${fileName(copy)}".`;
}

export function unsavedKeptNotice(path: string, copy: string): string {
  return `Your last edit of "${fileName(path)}" could not be saved; it was kept in "${fileName(copy)}". The note shows the text on disk.`;
}

export function deletedElsewhereNotice(path: string, copy: string | null): string {
  return copy === null
    ? `"${fileName(path)}" was deleted by another program.`
    : `"${fileName(path)}" was deleted by another program. Your text was kept in "${fileName(copy)}", now open.`;
}

interface PathMove {
  from: string;
  to: string | null;
}

const INITIAL: NoteSessionState = { path: null, text: null, issues: [], saveState: "idle", notice: null, epoch: 0 };

export class NoteSession {
  private state: NoteSessionState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly writer: NoteWriter;
  private saveSeq = 0;
  private readonly latestSave = new Map<string, number>();
  private moves: PathMove[] = [];
  /** Bumped by every open and close, so a slower read of an earlier request never wins. */
  private openSeq = 0;
  /** Notes the app wrote in this run: deleted elsewhere while open, their text is kept. */
  private readonly writtenHere = new Set<string>();
  /** Per path: the epoch the editor shows, and where its older epochs' late edits go. */
  private readonly epochOf = new Map<string, number>();
  private readonly staleCopies = new Map<string, string>();
  /** The epoch of the newest text handed to the writer, per path. */
  private readonly queuedEpoch = new Map<string, number>();
  private checking: Promise<void> | null = null;
  /** The newest epoch claimed; the state shows it or an older one. */
  private lastEpoch = 0;
  /** Set while the app renames or deletes entries (see `hold`). */
  private holding: Promise<void> | null = null;
  /** Bumped by every hold, so a check that overlapped one knows its findings may be the app's. */
  private holds = 0;
  /** Opens under way: a notice set meanwhile would be cleared by the note they show. */
  private opening = 0;
  /** The text whose keeping in a copy last failed (the user was told). */
  private unkeptText: string | null = null;

  constructor(private readonly deps: NoteSessionDeps) {
    this.writer = new NoteWriter((path, text) => this.writeNow(path, text));
  }

  getState = (): NoteSessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(patch: Partial<NoteSessionState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ------------------------------------------------------------------ opening

  /** Every pending edit handed over and written (or failed). */
  async settleWrites(path?: string): Promise<void> {
    await this.deps.flushPendingEdits();
    await this.writer.idle(path);
    await this.deps.store.idle(path);
  }

  /** Opens a note; false when it could not be read (an alert said so) or a newer open overtook it. */
  async open(path: string, options: { restore?: boolean } = {}): Promise<boolean> {
    this.opening++;
    try {
      return await this.openNow(path, options);
    } finally {
      this.opening--;
    }
  }

  private async openNow(path: string, { restore = false }: { restore?: boolean }): Promise<boolean> {
    const token = ++this.openSeq;
    await this.settleWrites(path);
    let text: string;
    try {
      text = (await this.deps.store.read(path)).text;
    } catch (err) {
      console.error("Failed to open note", path, err);
      this.deps.alert(couldNotOpen(path, err));
      return false;
    }
    if (token !== this.openSeq) return false;
    const issues = await this.issuesOf(text);
    if (token !== this.openSeq) return false;
    this.forgetMovesOver(path);
    this.show(path, text, { saveState: "idle", notice: null, issues });
    if (!restore) {
      try {
        await this.deps.persist();
      } catch (err) {
        console.error("Failed to open note", path, err);
        this.deps.alert(couldNotOpen(path, err));
      }
    }
    return true;
  }

  /** No note open (another vault opened, the open note deleted by the app). */
  close(): void {
    this.openSeq++;
    this.set({ path: null, text: null, issues: [], saveState: "idle", notice: null });
  }

  dismissNotice(): void {
    if (this.state.notice !== null) this.set({ notice: null });
  }

  /**
   * Shows `text` for `path` as coming from outside the editor: the editor starts afresh, in
   * `epoch` (a new one unless already claimed).
   */
  private show(path: string, text: string, patch: Partial<NoteSessionState> = {}, epoch = this.claimEpoch(path)): void {
    this.set({ path, text, epoch, ...patch, issues: patch.issues ?? checkRoundTrip(text).issues });
  }

  /**
   * A new epoch for `path`, claimed as soon as a text from outside has been read (the store's base
   * is then that text): an edit the editor still hands over from then on was typed over the old one.
   */
  private claimEpoch(path: string): number {
    const epoch = ++this.lastEpoch;
    this.epochOf.set(path, epoch);
    return epoch;
  }

  private issuesOf(text: string): Promise<RoundTripIssue[]> {
    return this.deps.readIssues ? this.deps.readIssues(text) : Promise.resolve(checkRoundTrip(text).issues);
  }

  /**
   * Reads the active note again. `dropOnFailure`: the text held may be stale, so a note that can
   * no longer be read is closed rather than shown (and saved back) from memory.
   */
  async reread(path: string, { dropOnFailure }: { dropOnFailure: boolean }): Promise<void> {
    const token = this.openSeq;
    await this.settleWrites(path);
    await this.afterHolds();
    const holds = this.holds;
    if (token !== this.openSeq || this.state.path !== path) return;
    const kept = await this.keepFailedSave(path);
    if (kept === false || token !== this.openSeq || this.state.path !== path) return;
    let text: string;
    try {
      text = (await this.deps.store.read(path)).text;
    } catch (err) {
      // Moved or deleted by the app meanwhile: its report decides what the note becomes.
      if (this.heldSince(holds)) return;
      if (!dropOnFailure) {
        console.error("[sync] failed to reload active note after pull:", err);
        return;
      }
      console.error("Failed to open note", path, err);
      if (token !== this.openSeq || this.state.path !== path) return;
      this.deps.alert(couldNotOpen(path, err));
      this.close();
      this.deps.persist().catch((e) => console.error("Failed to save session", e));
      return;
    }
    if (token !== this.openSeq || this.state.path !== path) return;
    if (text === this.state.text) return;
    const epoch = this.claimEpoch(path);
    const issues = await this.issuesOf(text);
    if (token !== this.openSeq || this.state.path !== path) return;
    const patch = kept === null ? {} : { saveState: "idle" as const, notice: unsavedKeptNotice(path, kept) };
    this.show(path, text, { issues, ...patch }, epoch);
  }

  /**
   * Before a text read from disk replaces the one shown: a text a failed save left only on
   * screen goes to a conflict copy, where the shown editor's late edits follow it. Null when
   * there was none; false when it could not be kept (it must then stay on screen).
   */
  private async keepFailedSave(path: string): Promise<string | null | false> {
    const unsaved = this.state.saveState === "error" ? this.state.text : null;
    if (unsaved === null) return null;
    const kept = await this.keepUnsaved(path, unsaved);
    if (kept === null) return false;
    const shown = this.epochOf.get(path);
    if (shown !== undefined) this.staleCopies.set(`${shown} ${path}`, kept);
    return kept;
  }

  /**
   * Looks whether another program changed or deleted the open note. A pending edit is handed over
   * first, so its conditional write meets the change (and keeps both texts).
   */
  checkOutside(): Promise<void> {
    this.checking ??= this.checkNow().finally(() => {
      this.checking = null;
    });
    return this.checking;
  }

  private async checkNow(): Promise<void> {
    await this.afterHolds();
    const holds = this.holds;
    const path = this.state.path;
    if (path === null) return;
    if (await this.deps.store.unchanged(path)) return;
    // The file changed: a pending edit goes out now and meets the change in its write.
    await this.settleWrites(path);
    if (this.state.path !== path) return;
    const token = this.openSeq;
    // Not kept: it stays on screen, and the note's base stays too, so no save replaces theirs.
    const kept = await this.keepFailedSave(path);
    if (kept === false || token !== this.openSeq || this.state.path !== path) return;
    let text: string;
    try {
      text = (await this.deps.store.read(path)).text;
    } catch {
      // Gone while the app moved or deleted entries: the next check looks again.
      if (this.heldSince(holds)) return;
      if (token !== this.openSeq || this.state.path !== path) return;
      this.deps.changedElsewhere?.(path, null);
      await this.deletedElsewhere(path, this.state.text, kept);
      return;
    }
    this.deps.changedElsewhere?.(path, text);
    if (token !== this.openSeq || this.state.path !== path) return;
    if (text === this.state.text) return;
    const epoch = this.claimEpoch(path);
    const issues = await this.issuesOf(text);
    if (token !== this.openSeq || this.state.path !== path) return;
    const patch = kept === null ? {} : { saveState: "idle" as const, notice: changedElsewhereNotice(path, kept) };
    this.show(path, text, { issues, ...patch }, epoch);
  }

  /** The text of a failed save in a conflict copy; null (and said once) when it cannot be. */
  private async keepUnsaved(path: string, text: string): Promise<string | null> {
    try {
      const copy = await this.deps.store.keepCopy(path, text);
      this.writtenHere.add(copy);
      return copy;
    } catch (err) {
      console.error("[save] could not keep the text of a failed save", err);
      if (this.unkeptText !== text) {
        this.unkeptText = text;
        this.deps.alert(`Your unsaved text in "${fileName(path)}" could not be kept: ${errorText(err)}`);
      }
      return null;
    }
  }

  /**
   * The open note's file is gone: keep the text the app wrote to it (or one a failed save left
   * only on screen; `kept` when already kept), and say so.
   */
  private async deletedElsewhere(path: string, text: string | null, kept: string | null = null): Promise<void> {
    let copy: string | null = kept;
    if (copy === null && text !== null && this.writtenHere.has(path)) {
      try {
        copy = await this.deps.store.keepCopy(path, text);
      } catch (err) {
        console.error("[save] could not keep the text of a note deleted elsewhere", err);
        this.deps.alert(`"${fileName(path)}" was deleted by another program, and its text could not be kept: ${errorText(err)}`);
      }
    }
    this.moves.push({ from: path, to: copy });
    if (this.state.path !== path) return;
    if (copy === null) {
      this.close();
      this.set({ notice: deletedElsewhereNotice(path, null) });
    } else {
      this.show(copy, text!, { saveState: "idle", notice: deletedElsewhereNotice(path, copy) });
    }
    this.deps.persist().catch((e) => console.error("Failed to save session", e));
  }

  // ------------------------------------------------------------------ saving

  /**
   * The editors' save callback: the whole text of the note at `path`, typed in an editor of
   * `epoch` (omitted: the current one).
   */
  save = (text: string, path: string, epoch?: number): void => {
    const target = this.currentPathOf(path);
    if (target === null) {
      console.warn("[save] dropped an edit for a deleted note:", path);
      return;
    }
    if (epoch !== undefined && epoch < (this.epochOf.get(target) ?? epoch)) {
      // Typed over a text that outside changes have since replaced: never over the note.
      void this.keepStale(target, text, epoch);
      return;
    }
    if (target === this.state.path) this.set({ text, saveState: "saving" });
    const current = this.epochOf.get(target);
    if (current !== undefined) this.queuedEpoch.set(target, current);
    const seq = ++this.saveSeq;
    this.latestSave.set(target, seq);
    this.writer.save(target, text).then(
      (outcome) => {
        if (outcome === "superseded" || this.latestSave.get(target) !== seq) return;
        if (target === this.state.path && this.state.saveState === "saving") this.set({ saveState: "saved" });
        this.deps.saved?.(target);
      },
      (err) => {
        console.error("Save failed", err);
        if (this.latestSave.get(target) !== seq) return;
        if (target === this.state.path) this.set({ saveState: "error" });
      },
    );
  };

  private async writeNow(path: string, text: string): Promise<void> {
    await this.afterHolds();
    const moved = this.currentPathOf(path);
    if (moved === null) return;
    if (moved !== path) {
      // Queued before the note was deleted elsewhere: it follows into the copy.
      const r = await this.deps.store.write(moved, text);
      if (r.status === "conflict") this.writtenHere.add(r.conflictCopy);
      return;
    }
    const queuedAt = this.queuedEpoch.get(path);
    if (queuedAt !== undefined && queuedAt < (this.epochOf.get(path) ?? queuedAt)) {
      // Queued before an outside text replaced the editor's: it must not land on that text.
      return this.keepStale(path, text, queuedAt);
    }
    const result = await this.deps.store.write(path, text);
    this.writtenHere.add(path);
    if (result.status === "written") return;
    const { diskText, conflictCopy } = result;
    this.writtenHere.add(conflictCopy);
    // A note being left (or no longer shown) gets no notice: the user is told at once instead.
    const shown = this.state.path === path && this.opening === 0;
    if (!shown) this.deps.alert(conflictMessage(path, diskText, conflictCopy));
    this.deps.changedElsewhere?.(path, diskText);
    const epoch = this.epochOf.get(path);
    if (epoch !== undefined) this.staleCopies.set(`${epoch} ${path}`, conflictCopy);
    if (diskText === null) {
      // Deleted elsewhere: the copy holds the text and takes the note's place; late edits of
      // the editor that showed the note follow into it.
      this.moves.push({ from: path, to: conflictCopy });
      if (epoch !== undefined) this.staleCopies.set(`${epoch} ${conflictCopy}`, conflictCopy);
      if (shown) {
        this.show(conflictCopy, text, { saveState: "saved", notice: deletedElsewhereNotice(path, conflictCopy) });
        this.deps.persist().catch((e) => console.error("Failed to save session", e));
      }
      return;
    }
    if (shown) this.show(path, diskText, { saveState: "saved", notice: changedElsewhereNotice(path, conflictCopy) });
  }

  /** A late edit from an editor whose text was replaced: into that epoch's copy, or a new one. */
  private async keepStale(path: string, text: string, epoch: number): Promise<void> {
    const key = `${epoch} ${path}`;
    try {
      const copy = this.staleCopies.get(key);
      if (copy !== undefined) {
        const r = await this.deps.store.write(copy, text);
        if (r.status === "written") return;
      }
      const made = await this.deps.store.keepCopy(path, text);
      this.staleCopies.set(key, made);
      this.writtenHere.add(made);
      if (this.state.path === path && this.opening === 0) this.set({ notice: changedElsewhereNotice(path, made) });
      else this.deps.alert(conflictMessage(path, "", made));
    } catch (err) {
      console.error("Save failed", err);
      this.deps.alert(`Your last words in "${fileName(path)}" could not be saved: ${errorText(err)}`);
    }
  }

  // ------------------------------------------------------------------ moves made by the app

  /**
   * Runs `run` (the app renaming or deleting entries, and `renamed`/`deleted` after it) with
   * writes and outside-change checks held: between the disk's change and its report, a missing
   * file is the app's own doing, and an edit belongs where the report sends it. Settle the
   * writes first; a write waiting here cannot settle.
   */
  async hold<T>(run: () => Promise<T>): Promise<T> {
    await this.afterHolds();
    let release!: () => void;
    this.holding = new Promise((r) => (release = r));
    this.holds++;
    try {
      return await run();
    } finally {
      this.holding = null;
      release();
    }
  }

  private async afterHolds(): Promise<void> {
    while (this.holding) await this.holding;
  }

  /** A hold ran (or runs) since `holds` was read: a missing file may be the app's own move. */
  private heldSince(holds: number): boolean {
    return this.holding !== null || this.holds !== holds;
  }

  /** Where a late edit for `path` belongs now; null when its note was deleted. */
  currentPathOf(path: string): string | null {
    let p: string | null = path;
    for (const move of this.moves) {
      if (p === null) break;
      if (!isAtOrInside(p, move.from)) continue;
      p = move.to === null ? null : movedPath(p, move.from, move.to);
    }
    return p;
  }

  /**
   * A note or folder opened, created or moved to at `path` is live again: forget moves that would
   * redirect it or anything in it.
   */
  private forgetMovesOver(path: string): void {
    this.moves = this.moves.filter((m) => !isAtOrInside(path, m.from) && !isAtOrInside(m.from, path));
  }

  /** The app renamed or moved an entry. Resolves with the open note's new path when it moved. */
  renamed(oldPath: string, newPath: string): string | null {
    this.deps.store.moved(oldPath, newPath);
    this.forgetMovesOver(newPath);
    this.moves.push({ from: oldPath, to: newPath });
    for (const map of [this.epochOf, this.queuedEpoch]) {
      for (const [p, v] of [...map]) {
        const m = movedPath(p, oldPath, newPath);
        if (m) map.set(m, v);
      }
    }
    // Words written here stay worth keeping under the new name.
    for (const p of [...this.writtenHere]) {
      const m = movedPath(p, oldPath, newPath);
      if (m) this.writtenHere.add(m);
    }
    const moved = this.state.path && movedPath(this.state.path, oldPath, newPath);
    if (moved) this.set({ path: moved });
    return moved || null;
  }

  /** The app deleted an entry. True when the open note was in it (it is closed). */
  deleted(path: string): boolean {
    this.deps.store.forget(path);
    this.moves.push({ from: path, to: null });
    if (this.state.path && isAtOrInside(this.state.path, path)) {
      this.close();
      return true;
    }
    return false;
  }
}
