// The root of the page: restores the session, owns the open vault, the active note and its text,
// the sidebar, the view and the history, writes notes and hands every part what it needs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, MutableRefObject } from "react";
import { open as openDialog } from "../platform/dialog";
import { onBeforeClose } from "../platform/invoke";
import {
  buildWikilinkMap,
  loadCatalog,
  lookupWikilinkTarget,
  loadVaultTree,
  readNote,
  readNoteForEditor,
  splitFrontmatter,
  writeNote,
  type RoundTripIssue,
  type TreeNode,
} from "../vault";
import { ContextMenu } from "../ui/ContextMenu";
import { ConfirmDialog, PromptDialog, type ConfirmRequest, type PromptRequest } from "../ui/dialogs";
import { FileTree } from "../ui/FileTree";
import { NavRail, type ViewMode } from "../ui/NavRail";
import { SearchPalette } from "../ui/SearchPalette";
import { SettingsDialog, type SettingsTabId } from "../ui/SettingsDialog";
import { TitleBar } from "../ui/TitleBar";
import { UpdateNotifier } from "../ui/UpdateNotifier";
import { WelcomeScreen } from "../ui/WelcomeScreen";
import { CopyNoteButton, NoteEditor, readTags, SourceModeEditor, TagsEditor, writeTags } from "../editor";
import { loadSession, loadSettings, saveSession, type SessionState } from "./appState";
import { applyThemePreference } from "./theme";
import { NoteWriter } from "./noteWriter";
import { flushPendingEdits, flushPendingEditsNow, type SaveNote } from "./pendingEdits";
import {
  buildContextMenuItems,
  createFileOperations,
  errorText,
  isAtOrInside,
  movedPath,
  type ConfirmOptions,
} from "./fileOperations";
import {
  ancestorFolders,
  clampSidebarWidth,
  collectFolderPaths,
  DEFAULT_SIDEBAR_WIDTH,
  restoredSidebar,
} from "./layout";
import {
  absoluteVaultPath,
  CaptureDialog,
  registerDeepLinkHandler,
  scheduleSyncSoon,
  startAutoSync,
  type PulledChanges,
} from "./laterParts";
import { findView, noteViewFor, type ViewContext } from "./viewRegistry";
import { NoteConflictError, NoteEncodingError, NoteStore, noteStoreFiles, readNoteChecked, VaultIndex } from "../vault";
import { getDeviceLabel } from "./appState";
import "../views";
import {
  ChevronLeftIcon,
  ChevronRightIcon,
  CollapseAllIcon,
  ExpandAllIcon,
  HideSidebarIcon,
  HistoryButton,
  ShowSidebarIcon,
  SidebarIconButton,
} from "./chrome";

export type SaveState = "idle" | "saving" | "saved" | "error";

interface ContextMenuState {
  node: TreeNode;
  x: number;
  y: number;
}

/** A path that the root moved or removed: late edits for it follow it, or are dropped. */
interface PathMove {
  from: string;
  to: string | null;
}

/** State whose latest value async work reads through the ref, before React re-renders. */
function useLatestState<T>(initial: T): [T, (v: T) => void, MutableRefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((v: T) => {
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}

export function couldNotOpen(path: string, err: unknown): string {
  return `Could not open "${path}":\n\n${errorText(err)}`;
}

const showAlert = (text: string) => window.alert(text);

/** Reads the note off the page's thread; one that takes too long opens in source mode. */
async function editorIssues(text: string): Promise<RoundTripIssue[]> {
  const reading = await readNoteForEditor(text);
  return reading.timedOut ? ["timeout"] : reading.issues;
}

export function App() {
  const [vault, setVault, vaultRef] = useLatestState<string | null>(null);
  const [vaultTree, setVaultTree] = useState<TreeNode | null>(null);
  const [activeNote, setActiveNote, activeNoteRef] = useLatestState<string | null>(null);
  const [activeMarkdown, setActiveMarkdown, activeMarkdownRef] = useLatestState<string | null>(null);
  const [roundTripIssues, setRoundTripIssues] = useState<RoundTripIssue[]>([]);
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [viewMode, setViewMode, viewModeRef] = useLatestState<ViewMode>("editor");
  const [expandedPaths, setExpandedPaths] = useState<ReadonlySet<string>>(() => new Set());
  const [sidebarWidth, setSidebarWidth, sidebarWidthRef] = useLatestState(DEFAULT_SIDEBAR_WIDTH);
  const [sidebarCollapsed, setSidebarCollapsed, sidebarCollapsedRef] = useLatestState(false);
  const [resizingSidebar, setResizingSidebar] = useState(false);
  const [backHistory, setBackHistory, backRef] = useLatestState<string[]>([]);
  const [forwardHistory, setForwardHistory, forwardRef] = useLatestState<string[]>([]);
  const [sessionLoaded, setSessionLoaded] = useState(false);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [settingsDialog, setSettingsDialog] = useState<{ tab?: SettingsTabId } | null>(null);
  const [captureOpen, setCaptureOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [promptRequest, setPromptRequest, promptRef] = useLatestState<PromptRequest | null>(null);
  const [confirmRequest, setConfirmRequest, confirmRef] = useLatestState<ConfirmRequest | null>(null);

  const [vaultIndex, setVaultIndex] = useState<VaultIndex | null>(null);
  const vaultIndexRef = useRef<VaultIndex | null>(null);
  const storeRef = useRef<NoteStore | null>(null);
  storeRef.current ??= new NoteStore({
    ...noteStoreFiles,
    deviceLabel: getDeviceLabel,
    written: (path, text) => vaultIndexRef.current?.noteWritten(path, text),
  });
  const noteStore = storeRef.current;
  const useIndexFor = (path: string) => {
    if (vaultIndexRef.current?.vaultPath === path) return;
    const index = new VaultIndex(path, { loadTree: loadVaultTree, readText: readNote });
    vaultIndexRef.current = index;
    setVaultIndex(index);
    index.load().catch((err) => console.error("[vault] failed to load the vault index", err));
  };

  const writerRef = useRef<NoteWriter | null>(null);
  // Editor saves are conditional on the text the editor was given: a note rewritten meanwhile (by
  // a sync pull, say) keeps that text and the edit goes to a conflict copy beside it.
  writerRef.current ??= new NoteWriter(async (path, text) => {
    if (text.includes("\uFFFD")) {
      const current = await readNoteChecked(path).catch(() => null);
      if (current && !current.validUtf8) throw new NoteEncodingError(path);
    }
    const outcome = await noteStore.write(path, text);
    if (outcome.status === "conflict") throw new NoteConflictError(path, outcome.diskText, outcome.conflictCopy);
  });
  const writer = writerRef.current;
  const saveSeqRef = useRef(0);
  const latestSaveRef = useRef(new Map<string, number>());
  const pathMovesRef = useRef<PathMove[]>([]);
  // Bumped by every note open, so a slower read of an earlier request never wins.
  const openSeqRef = useRef(0);
  const wikilinkPathMapRef = useRef<Map<string, string> | null>(null);
  const wikilinkGenRef = useRef(0);

  const setActive = useCallback(
    (path: string | null, text: string | null, issues: RoundTripIssue[] = []) => {
      setActiveNote(path);
      setActiveMarkdown(text);
      setRoundTripIssues(issues);
    },
    [setActiveNote, setActiveMarkdown],
  );

  const currentSession = (): SessionState => ({
    vault: vaultRef.current,
    activeNote: activeNoteRef.current,
    sidebarWidth: sidebarWidthRef.current,
    sidebarCollapsed: sidebarCollapsedRef.current,
  });

  const dropWikilinkMap = () => {
    wikilinkGenRef.current++;
    wikilinkPathMapRef.current = null;
  };

  // ------------------------------------------------------------------ saving

  /** Where a late edit for `path` belongs now; null when its note was deleted by the root. */
  const currentPathOf = (path: string): string | null => {
    let p: string | null = path;
    for (const move of pathMovesRef.current) {
      if (p === null) break;
      if (!isAtOrInside(p, move.from)) continue;
      p = move.to === null ? null : movedPath(p, move.from, move.to);
    }
    return p;
  };

  /** A note opened or created at `path` is live again: forget moves that would redirect it. */
  const forgetMovesOver = (path: string) => {
    pathMovesRef.current = pathMovesRef.current.filter((m) => !isAtOrInside(path, m.from));
  };

  const saveNote: SaveNote = useCallback(
    (text, path) => {
      const target = currentPathOf(path);
      if (target === null) {
        console.warn("[save] dropped an edit for a deleted note:", path);
        return;
      }
      if (target === activeNoteRef.current) {
        setActiveMarkdown(text);
        setSaveState("saving");
      }
      const seq = ++saveSeqRef.current;
      latestSaveRef.current.set(target, seq);
      writer.save(target, text).then(
        (outcome) => {
          if (outcome === "superseded" || latestSaveRef.current.get(target) !== seq) return;
          if (target === activeNoteRef.current) setSaveState("saved");
          scheduleSyncSoon();
        },
        (err) => {
          console.error("Save failed", err);
          // Show what the file holds now; the edit is in the conflict copy.
          if (err instanceof NoteConflictError && target === activeNoteRef.current) void reloadActiveRef.current(target);
          if (latestSaveRef.current.get(target) !== seq) return;
          if (target === activeNoteRef.current) setSaveState("error");
        },
      );
    },
    [],
  );

  /** Every pending edit handed over and written (or failed); nothing of the vault is being written. */
  const settleWrites = async (path?: string) => {
    await flushPendingEdits();
    await writer.idle(path);
  };

  // ------------------------------------------------------------------ vault and notes

  const openVault = async (path: string) => {
    await settleWrites();
    let tree: TreeNode;
    try {
      tree = await loadVaultTree(path);
    } catch (err) {
      console.error("Failed to open vault", path, err);
      showAlert(couldNotOpen(path, err));
      return;
    }
    openSeqRef.current++;
    setVault(path);
    setVaultTree(tree);
    useIndexFor(path);
    setActiveNote(null);
    setActiveMarkdown(null);
    dropWikilinkMap();
    try {
      await saveSession({ ...currentSession(), vault: path, activeNote: null });
    } catch (err) {
      console.error("Failed to open vault", path, err);
      showAlert(couldNotOpen(path, err));
    }
  };

  const chooseVaultFolder = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ directory: true, multiple: false, title: "Choose Vudid folder" });
    } catch (err) {
      console.error("Failed to open the folder picker", err);
      return;
    }
    if (typeof picked === "string") await openVault(picked);
  };

  const openNote = async (path: string, { restore = false } = {}): Promise<boolean> => {
    const token = ++openSeqRef.current;
    await settleWrites(path);
    let text: string;
    try {
      text = (await noteStore.read(path)).text;
    } catch (err) {
      console.error("Failed to open note", path, err);
      showAlert(couldNotOpen(path, err));
      return false;
    }
    if (token !== openSeqRef.current) return false;
    const issues = await editorIssues(text);
    if (token !== openSeqRef.current) return false;
    forgetMovesOver(path);
    setActive(path, text, issues);
    setSaveState("idle");
    if (!restore && vaultRef.current) {
      try {
        await saveSession(currentSession());
      } catch (err) {
        console.error("Failed to open note", path, err);
        showAlert(couldNotOpen(path, err));
      }
    }
    return true;
  };

  const navigateToNote = async (path: string) => {
    const current = activeNoteRef.current;
    if (path === current) return;
    if (current) {
      setBackHistory([...backRef.current, current]);
      setForwardHistory([]);
    }
    await openNote(path);
  };

  const goBack = async () => {
    const back = backRef.current;
    if (back.length === 0) return;
    const target = back[back.length - 1];
    setBackHistory(back.slice(0, -1));
    if (activeNoteRef.current) setForwardHistory([...forwardRef.current, activeNoteRef.current]);
    await openNote(target);
  };

  const goForward = async () => {
    const fwd = forwardRef.current;
    if (fwd.length === 0) return;
    const target = fwd[fwd.length - 1];
    setForwardHistory(fwd.slice(0, -1));
    if (activeNoteRef.current) setBackHistory([...backRef.current, activeNoteRef.current]);
    await openNote(target);
  };

  /**
   * Reads the active note again. `dropOnFailure`: the text held may be stale, so a note that can
   * no longer be read is closed rather than shown (and saved back) from memory.
   */
  const rereadActiveNote = async (path: string, { dropOnFailure }: { dropOnFailure: boolean }) => {
    const token = openSeqRef.current;
    await settleWrites(path);
    let text: string;
    try {
      text = (await noteStore.read(path)).text;
    } catch (err) {
      if (!dropOnFailure) {
        console.error("[sync] failed to reload active note after pull:", err);
        return;
      }
      console.error("Failed to open note", path, err);
      if (token !== openSeqRef.current || activeNoteRef.current !== path) return;
      showAlert(couldNotOpen(path, err));
      setActive(null, null);
      setSaveState("idle");
      if (vaultRef.current) saveSession(currentSession()).catch((e) => console.error("Failed to save session", e));
      return;
    }
    if (token !== openSeqRef.current || activeNoteRef.current !== path) return;
    const issues = await editorIssues(text);
    if (token !== openSeqRef.current || activeNoteRef.current !== path) return;
    setActiveMarkdown(text);
    setRoundTripIssues(issues);
  };

  /** Sync pulled the open note: show the new text (the user may have moved on meanwhile). */
  const reloadActiveNote = (path: string) => rereadActiveNote(path, { dropOnFailure: false });

  /**
   * Other views write notes too (a task tick, a board), so the active note is read again before
   * the editor comes back: the editor never shows, and then saves, an outdated text.
   */
  const selectView = async (view: ViewMode) => {
    await flushPendingEdits();
    const active = activeNoteRef.current;
    if (view === "editor" && viewModeRef.current !== "editor" && active) {
      await rereadActiveNote(active, { dropOnFailure: true });
    }
    setViewMode(view);
  };

  const openAndShowEditor = async (path: string) => {
    await navigateToNote(path);
    await selectView("editor");
  };

  const reloadTree = async () => {
    const v = vaultRef.current;
    if (!v) return;
    const tree = await loadVaultTree(v);
    setVaultTree(tree);
    dropWikilinkMap();
  };

  const resolveWikilinkTarget = async (target: string): Promise<string | null> => {
    const v = vaultRef.current;
    if (!v) return null;
    let map = wikilinkPathMapRef.current;
    if (!map) {
      const gen = wikilinkGenRef.current;
      try {
        map = buildWikilinkMap(await loadCatalog(v));
      } catch (err) {
        console.error("Failed to load the note catalogue", err);
        return null;
      }
      if (gen === wikilinkGenRef.current) wikilinkPathMapRef.current = map;
    }
    try {
      return lookupWikilinkTarget(v, target, map);
    } catch (err) {
      showAlert(errorText(err));
      return null;
    }
  };

  const openWikilink = async (target: string, showEditor: boolean) => {
    const path = await resolveWikilinkTarget(target);
    if (path === null) return;
    await navigateToNote(path);
    if (showEditor) await selectView("editor");
  };

  const updateNoteTags = async (tags: string[]) => {
    // A pending edit goes first, so the new front matter is laid over the newest body.
    await flushPendingEdits();
    const path = activeNoteRef.current;
    const text = activeMarkdownRef.current;
    if (!path || text === null) return;
    const { frontmatter, body } = splitFrontmatter(text);
    saveNote(writeTags(frontmatter || "---\n---\n", tags) + body, path);
  };

  // ------------------------------------------------------------------ dialogs and file operations

  const showPrompt = (title: string, defaultValue: string, okLabel: string) =>
    new Promise<string | null>((resolve) => {
      promptRef.current?.resolve(null);
      const request: PromptRequest = {
        title,
        defaultValue,
        okLabel,
        resolve: (answer) => {
          if (promptRef.current === request) setPromptRequest(null);
          resolve(answer);
        },
      };
      setPromptRequest(request);
    });

  const showConfirm = (title: string, message: string, options: ConfirmOptions = {}) =>
    new Promise<boolean>((resolve) => {
      confirmRef.current?.resolve(false);
      const request: ConfirmRequest = {
        title,
        message,
        okLabel: options.okLabel,
        danger: options.danger,
        resolve: (answer) => {
          if (confirmRef.current === request) setConfirmRequest(null);
          resolve(answer);
        },
      };
      setConfirmRequest(request);
    });

  const fileOps = createFileOperations({
    vault: () => vaultRef.current,
    showPrompt,
    showConfirm,
    reloadTree,
    navigateToNote,
    settleWrites: () => settleWrites(),
    renamed: async (oldPath, newPath) => {
      vaultIndexRef.current?.entryRenamed(oldPath, newPath);
      noteStore.moved(oldPath, newPath);
      forgetMovesOver(newPath);
      pathMovesRef.current.push({ from: oldPath, to: newPath });
      const moved = activeNoteRef.current && movedPath(activeNoteRef.current, oldPath, newPath);
      if (moved) {
        setActiveNote(moved);
        await saveSession(currentSession());
      }
    },
    deleted: async (path) => {
      vaultIndexRef.current?.entryDeleted(path);
      noteStore.forget(path);
      pathMovesRef.current.push({ from: path, to: null });
      const active = activeNoteRef.current;
      if (active && isAtOrInside(active, path)) {
        openSeqRef.current++;
        setActive(null, null);
        setSaveState("idle");
        await saveSession(currentSession());
      }
    },
    alert: showAlert,
  });

  // ------------------------------------------------------------------ tree and sidebar

  const toggleFolder = (path: string) =>
    setExpandedPaths((prev) => {
      const next = new Set(prev);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  const expandFolder = (path: string) => setExpandedPaths((prev) => (prev.has(path) ? prev : new Set(prev).add(path)));
  const expandAllFolders = () => {
    if (vaultTree) setExpandedPaths(new Set(collectFolderPaths(vaultTree)));
  };
  const collapseAllFolders = () => setExpandedPaths(new Set());
  const toggleSidebar = () => setSidebarCollapsed(!sidebarCollapsedRef.current);

  const startSidebarResize = (e: ReactMouseEvent) => {
    if (sidebarCollapsedRef.current) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = sidebarWidthRef.current;
    setResizingSidebar(true);
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const onMove = (ev: MouseEvent) => setSidebarWidth(clampSidebarWidth(startWidth + ev.clientX - startX));
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      setResizingSidebar(false);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  const openSettings = (tab?: SettingsTabId) => setSettingsDialog({ tab });

  // ------------------------------------------------------------------ effects

  // Start-up restore, once.
  const restoredRef = useRef(false);
  useEffect(() => {
    if (restoredRef.current) return;
    restoredRef.current = true;
    (async () => {
      try {
        const settings = await loadSettings();
        applyThemePreference(settings.themePreference);
        const session = await loadSession();
        const sidebar = restoredSidebar(session);
        setSidebarWidth(sidebar.sidebarWidth);
        setSidebarCollapsed(sidebar.sidebarCollapsed);
        if (session.vault) {
          const tree = await loadVaultTree(session.vault);
          setVault(session.vault);
          setVaultTree(tree);
          useIndexFor(session.vault);
          if (session.activeNote) await openNote(session.activeNote, { restore: true });
        }
      } catch (err) {
        console.error("Failed to restore session", err);
      }
      setSessionLoaded(true);
    })();
  }, []);

  // The session follows the vault, the active note and the sidebar, 300 ms after the last change.
  useEffect(() => {
    if (!sessionLoaded || !vault) return;
    const timer = setTimeout(() => {
      saveSession({ vault, activeNote, sidebarWidth, sidebarCollapsed }).catch((err) =>
        console.error("Failed to save session", err),
      );
    }, 300);
    return () => clearTimeout(timer);
  }, [sidebarWidth, sidebarCollapsed, sessionLoaded, vault, activeNote]);

  // The active note's folders open in the tree.
  useEffect(() => {
    if (!vault || !activeNote) return;
    const folders = ancestorFolders(vault, activeNote);
    if (folders.length === 0) return;
    setExpandedPaths((prev) => (folders.every((f) => prev.has(f)) ? prev : new Set([...prev, ...folders])));
  }, [vault, activeNote]);

  // Keyboard shortcuts, whatever has the focus.
  const shortcutsRef = useRef({ goBack, goForward, toggleSidebar });
  shortcutsRef.current = { goBack, goForward, toggleSidebar };
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!e.metaKey && !e.ctrlKey) return;
      const s = shortcutsRef.current;
      if (e.key === "k") setSearchOpen(vaultRef.current !== null);
      else if (e.key === "[") void s.goBack();
      else if (e.key === "]") void s.goForward();
      else if (e.key === "b" && !e.shiftKey) s.toggleSidebar();
      else return;
      e.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  // Closing the window waits for pending edits to be written.
  const settleWritesRef = useRef(settleWrites);
  settleWritesRef.current = settleWrites;
  useEffect(() => onBeforeClose(() => settleWritesRef.current()), []);

  // Leaving the page (a reload) cannot wait, but the pending edits' writes start at once.
  useEffect(() => {
    const onLeave = () => flushPendingEditsNow();
    const onHidden = () => document.visibilityState === "hidden" && flushPendingEditsNow();
    window.addEventListener("pagehide", onLeave);
    window.addEventListener("beforeunload", onLeave);
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      window.removeEventListener("pagehide", onLeave);
      window.removeEventListener("beforeunload", onLeave);
      document.removeEventListener("visibilitychange", onHidden);
    };
  }, []);

  // Automatic sync of the open vault.
  const reloadActiveRef = useRef(reloadActiveNote);
  reloadActiveRef.current = reloadActiveNote;
  useEffect(() => {
    if (!vault) return;
    const stop = startAutoSync(vault, {
      onPulled: (changes: PulledChanges) => {
        const active = activeNoteRef.current;
        if (!active) return;
        const pulled = changes.pulledPaths.map((p) => absoluteVaultPath(vault, p));
        const deleted = changes.deletedPaths.map((p) => absoluteVaultPath(vault, p));
        if (pulled.includes(active)) void reloadActiveRef.current(active);
        else if (deleted.includes(active)) console.log("[sync] active note was deleted remotely:", active);
      },
    });
    return stop;
  }, [vault]);

  // Deep links.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    Promise.resolve()
      .then(() => registerDeepLinkHandler())
      .then(
        (s) => (gone ? s() : (stop = s)),
        (err) => console.error("Failed to register deep-link listener", err),
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const tags = useMemo(
    () => (activeMarkdown === null ? [] : readTags(splitFrontmatter(activeMarkdown).frontmatter)),
    [activeMarkdown],
  );

  // ------------------------------------------------------------------ layouts

  if (!sessionLoaded) {
    return (
      <div className="flex h-full flex-col">
        <TitleBar />
        <div className="flex flex-1 items-center justify-center text-sm text-neutral-500">Loading…</div>
      </div>
    );
  }

  if (!vault || !vaultTree) {
    return (
      <div className="flex h-full flex-col">
        <TitleBar />
        <div className="min-h-0 flex-1">
          <WelcomeScreen onVaultPicked={(path) => void openVault(path)} />
        </div>
      </div>
    );
  }

  const anyExpanded = expandedPaths.size > 0;
  const viewContext: ViewContext | null = vaultIndex && {
    vaultPath: vault,
    index: vaultIndex,
    notes: noteStore,
    openNote: (p) => void openAndShowEditor(p),
    openWikilink: (t) => void openWikilink(t, true),
    openSettings,
    dialogs: { prompt: showPrompt, confirm: showConfirm, alert: showAlert },
  };

  const renderEditorView = () => {
    if (!activeNote || activeMarkdown === null) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
          <p className="font-serif text-2xl italic text-[#6b6356] dark:text-neutral-400">Capture · surface · think</p>
          <p className="text-sm text-[#a59985] dark:text-neutral-500">
            Pick a note on the left, or right-click to create one.
          </p>
        </div>
      );
    }
    const path = activeNote;
    const noteView = viewContext && noteViewFor(activeMarkdown);
    if (noteView && viewContext) {
      const NoteView = noteView.component;
      return <NoteView key={path} ctx={viewContext} path={path} text={activeMarkdown} />;
    }
    if (roundTripIssues.length > 0) {
      return (
        <SourceModeEditor
          key={path}
          issues={roundTripIssues} content={activeMarkdown} onChange={(text) => saveNote(text, path)} />
      );
    }
    return (
      <div className="flex h-full min-h-0 flex-col">
        <TagsEditor tags={tags} onChange={(next) => void updateNoteTags(next)} />
        <div className="min-h-0 flex-1">
          <NoteEditor
            path={path}
            vaultPath={vault}
            initialMarkdown={activeMarkdown}
            onMarkdownChange={saveNote}
            onOpenWikilink={(target) => void openWikilink(target, false)}
          />
        </div>
      </div>
    );
  };

  const renderView = () => {
    const view = viewMode === "editor" ? undefined : findView(viewMode);
    if (!view || !viewContext) return renderEditorView();
    const View = view.component;
    return <View key={`${view.id}:${vault}`} ctx={viewContext} />;
  };

  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      <div className="flex min-h-0 flex-1">
        <NavRail
          viewMode={viewMode}
          onSelectView={(v) => void selectView(v)}
          onSearch={() => setSearchOpen(true)}
          onCapture={() => setCaptureOpen(true)}
          onNewNote={() => vaultTree && void fileOps.newNote(vaultTree)}
          onSettings={() => openSettings()}
        />

        <aside
          className="relative shrink-0 overflow-hidden border-r border-[#e5ddcb] bg-[#faf6ed] dark:border-neutral-800 dark:bg-neutral-900"
          style={{
            width: sidebarCollapsed ? 0 : sidebarWidth,
            transition: resizingSidebar ? "none" : "width 200ms cubic-bezier(0.16, 1, 0.3, 1)",
            borderRightWidth: sidebarCollapsed ? 0 : undefined,
          }}
          aria-hidden={sidebarCollapsed || undefined}
          data-testid="sidebar"
        >
          <div className="flex h-full flex-col" style={{ width: sidebarCollapsed ? sidebarWidth : "100%" }}>
            <div className="flex items-center gap-1 px-2 py-2">
              <button
                type="button"
                title="Change Vudid folder"
                onClick={() => void chooseVaultFolder()}
                className="group flex min-w-0 flex-1 items-center gap-1 rounded-md px-2 py-1 text-left font-serif text-[15px] font-medium text-[#2a2621] hover:bg-[#efe6d1] dark:text-neutral-100 dark:hover:bg-neutral-800"
              >
                <span className="truncate">{vaultTree.name}</span>
                <span className="text-xs text-[#8a7f6e] opacity-0 transition-opacity group-hover:opacity-100">▾</span>
              </button>
              {anyExpanded ? (
                <SidebarIconButton title="Collapse all folders" onClick={collapseAllFolders}>
                  <CollapseAllIcon />
                </SidebarIconButton>
              ) : (
                <SidebarIconButton title="Expand all folders" onClick={expandAllFolders}>
                  <ExpandAllIcon />
                </SidebarIconButton>
              )}
              <SidebarIconButton title="Hide sidebar (⌘B)" onClick={() => setSidebarCollapsed(true)}>
                <HideSidebarIcon />
              </SidebarIconButton>
            </div>
            <div className="min-h-0 flex-1">
              <FileTree
                root={vaultTree}
                activePath={activeNote}
                expandedPaths={expandedPaths}
                onToggleExpand={toggleFolder}
                onExpand={expandFolder}
                onSelect={(p) => void openAndShowEditor(p)}
                onContextMenu={(node, x, y) => setContextMenu({ node, x, y })}
              />
            </div>
          </div>
          {!sidebarCollapsed && (
            <div
              role="separator"
              aria-orientation="vertical"
              onMouseDown={startSidebarResize}
              className="group absolute top-0 right-0 z-10 h-full w-1.5 cursor-col-resize"
              data-testid="sidebar-resize"
            >
              <div className="ml-auto h-full w-px bg-transparent transition-colors group-hover:bg-[#c9b98a] dark:group-hover:bg-neutral-600" />
            </div>
          )}
        </aside>

        <main className="relative flex min-w-0 flex-1 flex-col bg-[#fbf8f0] dark:bg-neutral-950">
          {sidebarCollapsed && (
            <div className="absolute top-2 left-2 z-20">
              <SidebarIconButton title="Show sidebar (⌘B)" onClick={() => setSidebarCollapsed(false)}>
                <ShowSidebarIcon />
              </SidebarIconButton>
            </div>
          )}
          {viewMode === "editor" && activeNote && (
            <div
              className="flex h-10 shrink-0 items-center gap-1 border-b border-[#efe6d1] pr-6 dark:border-neutral-800"
              style={{ paddingLeft: sidebarCollapsed ? 56 : 24 }}
            >
              <HistoryButton title="Back (⌘[)" disabled={backHistory.length === 0} onClick={() => void goBack()}>
                <ChevronLeftIcon />
              </HistoryButton>
              <HistoryButton title="Forward (⌘])" disabled={forwardHistory.length === 0} onClick={() => void goForward()}>
                <ChevronRightIcon />
              </HistoryButton>
              <div className="mx-2 h-4 w-px bg-[#e5ddcb] dark:bg-neutral-700" />
              <CopyNoteButton path={activeNote} mode="markdown" />
              <CopyNoteButton path={activeNote} mode="formatted" />
              <div className="ml-auto text-xs" data-testid="save-status">
                {saveState === "saving" && <span className="text-[#a59985] dark:text-neutral-500">Saving…</span>}
                {saveState === "saved" && <span className="text-[#a59985] dark:text-neutral-500">Saved</span>}
                {saveState === "error" && <span className="text-red-600 dark:text-red-400">Save failed</span>}
              </div>
            </div>
          )}
          <div className="min-h-0 flex-1 overflow-hidden">{renderView()}</div>
        </main>
      </div>

      {contextMenu && (
        <ContextMenu
          x={contextMenu.x}
          y={contextMenu.y}
          items={buildContextMenuItems(contextMenu.node, vault, fileOps)}
          onClose={() => setContextMenu(null)}
        />
      )}
      {settingsDialog && (
        <SettingsDialog initialTab={settingsDialog.tab} onClose={() => setSettingsDialog(null)} onSaved={() => {}} />
      )}
      {captureOpen && (
        <CaptureDialog
          vaultPath={vault}
          notes={noteStore}
          onCaptured={(path) => {
            reloadTree()
              .then(() => navigateToNote(path))
              .catch((err) => showAlert(errorText(err)));
          }}
          onOpenSettings={(tab) => {
            setCaptureOpen(false);
            openSettings(tab);
          }}
          onClose={() => setCaptureOpen(false)}
        />
      )}
      {searchOpen && (
        <SearchPalette
          vaultPath={vault}
          onSelect={(p) => void openAndShowEditor(p)}
          onClose={() => setSearchOpen(false)}
        />
      )}
      {promptRequest && <PromptDialog key={promptSeqKey(promptRequest)} request={promptRequest} />}
      {confirmRequest && <ConfirmDialog key={promptSeqKey(confirmRequest)} request={confirmRequest} />}
      <UpdateNotifier />
    </div>
  );
}

// A fresh dialog for every request, so its text starts again from the default.
const requestKeys = new WeakMap<object, number>();
let nextRequestKey = 1;
function promptSeqKey(request: object): number {
  let k = requestKeys.get(request);
  if (k === undefined) requestKeys.set(request, (k = nextRequestKey++));
  return k;
}
