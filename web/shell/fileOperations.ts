// The root's operations on vault files, started from the tree's context menu and the rail's
// "New note" button. They ask through the root's prompt and confirm dialogs and report every
// failure in an alert.
import type { ContextMenuItem } from "../ui/ContextMenu";
import { createFolder, createNote, deleteEntry, renameEntry, type TreeNode } from "../vault";
import { NEW_BOARD_TEMPLATE } from "../boards/format";

export interface ConfirmOptions {
  okLabel?: string;
  danger?: boolean;
}

export interface FileOperationsContext {
  /** The open vault folder, or null. */
  vault(): string | null;
  showPrompt(title: string, defaultValue: string, okLabel: string): Promise<string | null>;
  showConfirm(title: string, message: string, options: ConfirmOptions): Promise<boolean>;
  /** Lists the vault again; rejects when it cannot. */
  reloadTree(): Promise<void>;
  navigateToNote(path: string): Promise<void>;
  /** Hands pending editor text to the disk and waits until no note write is running. */
  settleWrites(): Promise<void>;
  /**
   * Runs a rename or delete and its report with the open note's writes and outside-change checks
   * held: meanwhile the note is gone from its old path, and nobody else did that.
   */
  hold<T>(run: () => Promise<T>): Promise<T>;
  /** A note was created with this text (the vault index takes it). */
  created?(path: string, text: string): void;
  /** Keeps the active note and the session in step after a rename. */
  renamed(oldPath: string, newPath: string): Promise<void>;
  /** Keeps the active note and the session in step after a delete. */
  deleted(path: string): Promise<void>;
  alert(text: string): void;
  now?(): Date;
}

export interface FileOperations {
  newNote(folder: TreeNode): Promise<void>;
  newFolder(folder: TreeNode): Promise<void>;
  newKanbanBoard(folder: TreeNode): Promise<void>;
  renameNode(node: TreeNode): Promise<void>;
  deleteNode(node: TreeNode): Promise<void>;
}

/** The text form of a failure: "Error: " and the message for a thrown error, a plain text unchanged. */
export function errorText(err: unknown): string {
  return String(err);
}

/**
 * A name typed for a new or renamed entry names one entry in its folder: a "/" would address
 * another folder and "." or ".." would climb out of it, possibly out of the vault. An empty or
 * dot-led name (a note's becomes ".md" or ".x.md") would hide the entry from the tree and the
 * index, so the note would seem gone.
 */
export function checkEntryName(name: string): void {
  if (name === "") throw new Error("A name cannot be empty");
  if (name.includes("/")) throw new Error(`A name cannot contain "/": ${name}`);
  if (name === "." || name === "..") throw new Error(`"${name}" is not a valid name`);
  if (name.startsWith(".")) throw new Error(`A name cannot start with ".": ${name}`);
}

export function utcDateStamp(date: Date): string {
  return date.toISOString().slice(0, 10);
}

/** The file name of a new board: the first attempt plain, then "(2)", "(3)", … before ".md". */
export function kanbanBoardFileName(dateStamp: string, attempt: number): string {
  return attempt <= 1 ? `Kanban Board ${dateStamp}.md` : `Kanban Board ${dateStamp} (${attempt}).md`;
}

/** The name a rename answer gives: notes keep their ".md"; null when nothing is to be done. */
export function renamedName(node: TreeNode, answer: string | null): string | null {
  if (answer === null) return null;
  const name = node.kind === "file" && !answer.endsWith(".md") ? `${answer}.md` : answer;
  // "Ideas" for "Ideas.md" names the note it already is.
  return name === node.name ? null : name;
}

/** The path with its last segment replaced by `newName`. */
export function replaceLastSegment(path: string, newName: string): string {
  return path.slice(0, path.lastIndexOf("/") + 1) + newName;
}

/** Where `path` lies after `oldPath` became `newPath`; null when it lies elsewhere. */
export function movedPath(path: string, oldPath: string, newPath: string): string | null {
  if (path === oldPath) return newPath;
  if (path.startsWith(oldPath + "/")) return newPath + path.slice(oldPath.length);
  return null;
}

/** True when `path` is `entry` or lies inside it. */
export function isAtOrInside(path: string, entry: string): boolean {
  return path === entry || path.startsWith(entry + "/");
}

export function deleteQuestion(node: TreeNode): { title: string; message: string } {
  const kind = node.kind === "dir" ? "folder" : "note";
  return { title: `Delete ${kind}`, message: `Delete ${kind} "${node.name}"? This cannot be undone.` };
}

export function buildContextMenuItems(node: TreeNode, vault: string | null, ops: FileOperations): ContextMenuItem[] {
  const rename = { label: "Rename", onSelect: () => void ops.renameNode(node) };
  const del = { label: "Delete", onSelect: () => void ops.deleteNode(node), danger: true };
  if (node.kind === "file") return [rename, del];
  const creates = [
    { label: "New note", onSelect: () => void ops.newNote(node) },
    { label: "New folder", onSelect: () => void ops.newFolder(node) },
    { label: "New Kanban board", onSelect: () => void ops.newKanbanBoard(node) },
  ];
  return node.path === vault ? creates : [...creates, rename, del];
}

export function createFileOperations(ctx: FileOperationsContext): FileOperations {
  const report = (err: unknown) => ctx.alert(errorText(err));

  return {
    async newNote(folder) {
      const name = await ctx.showPrompt("New note name", "Untitled", "Create");
      if (name === null) return;
      try {
        checkEntryName(name);
        const path = await createNote(folder.path, name);
        ctx.created?.(path, "");
        if (ctx.vault()) await ctx.reloadTree();
        await ctx.navigateToNote(path);
      } catch (err) {
        report(err);
      }
    },

    async newFolder(folder) {
      const name = await ctx.showPrompt("New folder name", "folder", "Create");
      if (name === null) return;
      try {
        checkEntryName(name);
        await createFolder(folder.path, name);
        await ctx.reloadTree();
      } catch (err) {
        report(err);
      }
    },

    async newKanbanBoard(folder) {
      try {
        const stamp = utcDateStamp(ctx.now?.() ?? new Date());
        let path: string | null = null;
        for (let attempt = 1; path === null; attempt++) {
          try {
            // Made with its template in one exclusive create: nothing is ever replaced.
            path = await createNote(folder.path, kanbanBoardFileName(stamp, attempt), NEW_BOARD_TEMPLATE);
          } catch (err) {
            if (!errorText(err).includes("already exists")) throw err;
          }
        }
        ctx.created?.(path, NEW_BOARD_TEMPLATE);
        await ctx.reloadTree();
        await ctx.navigateToNote(path);
      } catch (err) {
        console.error("Failed to create Kanban board", err);
        ctx.alert(`Failed to create Kanban board: ${errorText(err)}`);
      }
    },

    async renameNode(node) {
      const answer = await ctx.showPrompt("Rename to", node.name, "Rename");
      try {
        if (answer !== null) checkEntryName(answer);
        const newName = renamedName(node, answer);
        if (newName === null) return;
        const newPath = replaceLastSegment(node.path, newName);
        // An edit still waiting for the old path must land before the file moves.
        await ctx.settleWrites();
        await ctx.hold(async () => {
          await renameEntry(node.path, newPath);
          await ctx.renamed(node.path, newPath);
        });
        await ctx.reloadTree();
      } catch (err) {
        report(err);
      }
    },

    async deleteNode(node) {
      const q = deleteQuestion(node);
      const ok = await ctx.showConfirm(q.title, q.message, { okLabel: "Delete", danger: true });
      if (!ok) return;
      try {
        await ctx.settleWrites();
        await ctx.hold(async () => {
          await deleteEntry(node.path);
          await ctx.deleted(node.path);
        });
        await ctx.reloadTree();
      } catch (err) {
        report(err);
      }
    },
  };
}
