// The root of the page: composition only. The open vault and its index, the note session (open,
// pending edit, save, moves, outside changes), the history, the sidebar, the shortcuts and the
// dialogs live in plain models and hooks beside it; the views come from the view registry.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { usePlatform } from "../platform/context";
import { isInsideVault, splitFrontmatter, type TreeNode } from "../vault";
import { lookupWikilinkTarget } from "../vault/catalog";
import { ContextMenu } from "../ui/ContextMenu";
import { ConfirmDialog, PromptDialog } from "../ui/dialogs";
import { FileTree } from "../ui/FileTree";
import { NavRail, type RailView, type ViewMode } from "../ui/NavRail";
import { SearchPalette } from "../ui/SearchPalette";
import type { SettingsTabId } from "../ui/SettingsDialog";
import { TitleBar } from "../ui/TitleBar";
import { shortcutLabel } from "../ui/keys";
import { UpdateNotifier } from "../ui/UpdateNotifier";
import { WelcomeScreen } from "../ui/WelcomeScreen";
import { CopyNoteButton } from "../editor/CopyNoteButton";
import { requestEditorFocus } from "../editor/focusRequest";
import { SourceModeEditor } from "../editor/SourceModeEditor";
import { loadSession, loadSettings, saveSession, type SessionState } from "./appState";
import { applyThemePreference } from "./theme";
import { flushPendingEdits, flushPendingEditsNow } from "./pendingEdits";
import { buildContextMenuItems, createFileOperations, errorText } from "./fileOperations";
import { restoredSidebar } from "./layout";
import {
  absoluteVaultPath,
  CaptureDialog,
  registerDeepLinkHandler,
  scheduleSyncSoon,
  SettingsDialog,
  startAutoSync,
  type PulledChanges,
} from "./laterParts";
import { findView, noteViewFor, registeredViews, type ViewContext } from "./viewRegistry";
import { NavigationHistory } from "./history";
import { couldNotOpen } from "./noteSession";
import { useShortcuts } from "./shortcuts";
import { useDialogs } from "./useDialogs";
import { useSidebar } from "./useSidebar";
import { listVaultForOpen, useModel, useNoteSession, useOpenVault, useOutsideChanges, type ListedVault } from "./useWorkspace";
import { VaultIndexProvider } from "./vaultContext";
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

export type { SaveState } from "./noteSession";
export { couldNotOpen } from "./noteSession";

interface ContextMenuState {
  node: TreeNode;
  x: number;
  y: number;
}

const showAlert = (text: string) => window.alert(text);

// The rich editor is fetched once a vault is open, not before the first frame.
const loadNotePane = () => import("./notePane");
const NotePane = lazy(() => loadNotePane().then((m) => ({ default: m.NotePane })));

export function App() {
  const platform = usePlatform();
  const { dialogs, promptRequest, confirmRequest } = useDialogs();
  const sidebar = useSidebar();
  const [sessionLoaded, setSessionLoaded] = useState(false);
  const [viewMode, setViewModeState] = useState<ViewMode>("editor");
  const viewModeRef = useRef<ViewMode>("editor");
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [settingsDialog, setSettingsDialog] = useState<{ tab?: SettingsTabId } | null>(null);
  const [captureOpen, setCaptureOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);

  const { vault, vaultRef, index, indexRef, tree: vaultTree, setVault, reloadTree } = useOpenVault(platform);

  const currentSession = (): SessionState => ({
    vault: vaultRef.current,
    activeNote: session.getState().path,
    sidebarWidth: sidebar.latest.current.width,
    sidebarCollapsed: sidebar.latest.current.collapsed,
  });

  const { store, session, state: note } = useNoteSession(platform, indexRef, {
    flushPendingEdits,
    persist: async () => {
      if (vaultRef.current) await saveSession(currentSession());
    },
    alert: showAlert,
    saved: () => scheduleSyncSoon(),
    // The index takes the note's new state at once, and re-reads the rest of the vault: whatever
    // changed this note (git, a file-sync tool) may have changed others.
    changedElsewhere: (path, text) => {
      const idx = indexRef.current;
      if (!idx) return;
      if (text === null) idx.entryDeleted(path);
      else idx.noteWritten(path, text);
      idx.refresh();
    },
  });
  const [history, historyState] = useModel(() => new NavigationHistory());
  useOutsideChanges(platform, session, index);

  // ------------------------------------------------------------------ vault and notes

  const openVault = async (path: string) => {
    void loadNotePane();
    await session.settleWrites();
    let listed: ListedVault;
    try {
      listed = await listVaultForOpen(path);
    } catch (err) {
      console.error("Failed to open vault", path, err);
      showAlert(couldNotOpen(path, err));
      return;
    }
    session.close();
    history.clear();
    setVault(path, listed);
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
      picked = await platform.dialog.open({ directory: true, multiple: false, title: "Choose Vudid folder" });
    } catch (err) {
      console.error("Failed to open the folder picker", err);
      return;
    }
    if (typeof picked === "string") await openVault(picked);
  };

  const navigateToNote = async (path: string) => {
    const current = session.getState().path;
    if (path === current) return;
    history.navigated(current);
    await session.open(path);
  };

  const goBack = async () => {
    const target = history.takeBack(session.getState().path);
    if (target !== null) await session.open(target);
  };

  const goForward = async () => {
    const target = history.takeForward(session.getState().path);
    if (target !== null) await session.open(target);
  };

  /**
   * Other views write notes too (a task tick, a board), so the active note is read again through
   * the store before the editor comes back: the editor never shows, and then saves, an outdated text.
   */
  const selectView = async (view: ViewMode) => {
    await flushPendingEdits();
    const active = session.getState().path;
    if (view === "editor" && viewModeRef.current !== "editor" && active) {
      await session.reread(active, { dropOnFailure: true });
    }
    viewModeRef.current = view;
    setViewModeState(view);
  };

  const openAndShowEditor = async (path: string) => {
    await navigateToNote(path);
    await selectView("editor");
  };

  const resolveWikilinkTarget = async (target: string): Promise<string | null> => {
    const idx = indexRef.current;
    if (!idx) return null;
    try {
      await idx.ready();
    } catch (err) {
      console.error("Failed to load the note catalogue", err);
      return null;
    }
    try {
      return lookupWikilinkTarget(idx.vaultPath, target, idx.snapshot().wikilinks);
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
    const { path, text, epoch } = session.getState();
    if (!path || text === null) return;
    const { writeTags } = await import("../editor/tags");
    const { frontmatter, body } = splitFrontmatter(text);
    // Laid over the text shown: should an outside text have replaced it meanwhile, a copy.
    session.save(writeTags(frontmatter || "---\n---\n", tags) + body, path, epoch);
  };

  const fileOps = createFileOperations({
    vault: () => vaultRef.current,
    showPrompt: dialogs.prompt,
    showConfirm: dialogs.confirm,
    reloadTree,
    navigateToNote,
    settleWrites: () => session.settleWrites(),
    hold: (run) => session.hold(run),
    created: (path, text) => {
      indexRef.current?.noteWritten(path, text);
      requestEditorFocus(path);
    },
    renamed: async (oldPath, newPath) => {
      indexRef.current?.entryRenamed(oldPath, newPath);
      history.moved(oldPath, newPath);
      if (session.renamed(oldPath, newPath)) {
        requestEditorFocus(session.getState().path ?? newPath);
        await saveSession(currentSession());
      }
    },
    deleted: async (path) => {
      indexRef.current?.entryDeleted(path);
      history.removed(path);
      if (session.deleted(path)) await saveSession(currentSession());
    },
    alert: showAlert,
  });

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
        const stored = await loadSession();
        const restored = restoredSidebar(stored);
        sidebar.setWidth(restored.sidebarWidth);
        sidebar.setCollapsed(restored.sidebarCollapsed);
        if (stored.vault) {
          void loadNotePane();
          setVault(stored.vault, await listVaultForOpen(stored.vault));
          // A note of another vault would be edited outside the tree that shows.
          const note = stored.activeNote;
          if (typeof note === "string" && isInsideVault(stored.vault, note)) await session.open(note, { restore: true });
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
      saveSession({
        vault,
        activeNote: note.path,
        sidebarWidth: sidebar.width,
        sidebarCollapsed: sidebar.collapsed,
      }).catch((err) => console.error("Failed to save session", err));
    }, 300);
    return () => clearTimeout(timer);
  }, [sidebar.width, sidebar.collapsed, sessionLoaded, vault, note.path]);

  // The active note's folders open in the tree.
  const reveal = sidebar.reveal;
  useEffect(() => {
    if (vault && note.path) reveal(vault, note.path);
  }, [vault, note.path, reveal]);

  useShortcuts({
    search: () => setSearchOpen(vaultRef.current !== null),
    back: () => void goBack(),
    forward: () => void goForward(),
    toggleSidebar: sidebar.toggle,
  });

  // Closing the window waits for pending edits to be written.
  useEffect(() => platform.lifecycle.onBeforeClose(() => session.settleWrites()), [platform, session]);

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
  useEffect(() => {
    if (!vault) return;
    const stop = startAutoSync(vault, {
      onPulled: (changes: PulledChanges) => {
        const active = session.getState().path;
        if (!active) return;
        const pulled = changes.pulledPaths.map((p) => absoluteVaultPath(vault, p));
        const deleted = changes.deletedPaths.map((p) => absoluteVaultPath(vault, p));
        if (pulled.length + deleted.length > 0) indexRef.current?.refresh();
        if (pulled.includes(active)) void session.reread(active, { dropOnFailure: false });
        else if (deleted.includes(active)) console.log("[sync] active note was deleted remotely:", active);
      },
    });
    return stop;
  }, [vault, session]);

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

  const railViews = useMemo<RailView[]>(() => registeredViews().filter((v) => v.id !== "coffee"), []);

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

  const anyExpanded = sidebar.expandedPaths.size > 0;
  const viewContext: ViewContext | null = index && {
    vaultPath: vault,
    index,
    notes: store,
    openNote: (p) => void openAndShowEditor(p),
    openWikilink: (t) => void openWikilink(t, true),
    openSettings,
    dialogs,
  };

  const renderEditorView = () => {
    if (!note.path || note.text === null) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
          <p className="font-serif text-2xl italic text-[#6b6356] dark:text-neutral-400">Capture · surface · think</p>
          <p className="text-sm text-[#a59985] dark:text-neutral-500">
            Pick a note on the left, or right-click to create one.
          </p>
        </div>
      );
    }
    const path = note.path;
    // A text from outside starts a new editor (the key); its saves carry their epoch, so an edit
    // typed over the replaced text never lands on the new one.
    const epoch = note.epoch;
    const key = `${path}#${epoch}`;
    const noteView = viewContext && noteViewFor(note.text);
    if (noteView && viewContext) {
      const NoteView = noteView.component;
      return <NoteView key={key} ctx={viewContext} path={path} text={note.text} />;
    }
    if (note.issues.length > 0) {
      return (
        <SourceModeEditor
          key={key}
          issues={note.issues}
          content={note.text}
          onChange={(text) => session.save(text, path, epoch)}
        />
      );
    }
    return (
      <Suspense fallback={null}>
        <NotePane
          editorKey={key}
          path={path}
          vaultPath={vault}
          text={note.text}
          onMarkdownChange={(text, p) => session.save(text, p, epoch)}
          onOpenWikilink={(target) => void openWikilink(target, false)}
          onTagsChange={(next) => void updateNoteTags(next)}
        />
      </Suspense>
    );
  };

  const renderView = () => {
    const view = viewMode === "editor" ? undefined : findView(viewMode);
    if (!view || !viewContext) return renderEditorView();
    const View = view.component;
    return <View key={`${view.id}:${vault}`} ctx={viewContext} />;
  };

  return (
    <VaultIndexProvider index={index}>
      <div className="flex h-full flex-col">
        <TitleBar />
        <div className="flex min-h-0 flex-1">
          <NavRail
            viewMode={viewMode}
            views={railViews}
            onSelectView={(v) => void selectView(v)}
            onSearch={() => setSearchOpen(true)}
            onCapture={() => setCaptureOpen(true)}
            onNewNote={() => vaultTree && void fileOps.newNote(vaultTree)}
            onSettings={() => openSettings()}
          />

          <aside
            className="relative shrink-0 overflow-hidden border-r border-[#e5ddcb] bg-[#faf6ed] dark:border-neutral-800 dark:bg-neutral-900"
            style={{
              width: sidebar.collapsed ? 0 : sidebar.width,
              transition: sidebar.resizing ? "none" : "width 200ms cubic-bezier(0.16, 1, 0.3, 1)",
              borderRightWidth: sidebar.collapsed ? 0 : undefined,
            }}
            aria-hidden={sidebar.collapsed || undefined}
            data-testid="sidebar"
          >
            <div className="flex h-full flex-col" style={{ width: sidebar.collapsed ? sidebar.width : "100%" }}>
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
                  <SidebarIconButton title="Collapse all folders" onClick={sidebar.collapseAll}>
                    <CollapseAllIcon />
                  </SidebarIconButton>
                ) : (
                  <SidebarIconButton title="Expand all folders" onClick={() => sidebar.expandAll(vaultTree)}>
                    <ExpandAllIcon />
                  </SidebarIconButton>
                )}
                <SidebarIconButton title={`Hide sidebar (${shortcutLabel("B")})`} onClick={() => sidebar.setCollapsed(true)}>
                  <HideSidebarIcon />
                </SidebarIconButton>
              </div>
              <div className="min-h-0 flex-1">
                <FileTree
                  root={vaultTree}
                  activePath={note.path}
                  expandedPaths={sidebar.expandedPaths}
                  onToggleExpand={sidebar.toggleFolder}
                  onExpand={sidebar.expandFolder}
                  onSelect={(p) => void openAndShowEditor(p)}
                  onContextMenu={(node, x, y) => setContextMenu({ node, x, y })}
                />
              </div>
            </div>
            {!sidebar.collapsed && (
              <div
                role="separator"
                aria-orientation="vertical"
                onMouseDown={sidebar.startResize}
                className="group absolute top-0 right-0 z-10 h-full w-1.5 cursor-col-resize"
                data-testid="sidebar-resize"
              >
                <div className="ml-auto h-full w-px bg-transparent transition-colors group-hover:bg-[#c9b98a] dark:group-hover:bg-neutral-600" />
              </div>
            )}
          </aside>

          <main className="relative flex min-w-0 flex-1 flex-col bg-[#fbf8f0] dark:bg-neutral-950">
            {sidebar.collapsed && (
              <div className="absolute top-2 left-2 z-20">
                <SidebarIconButton title={`Show sidebar (${shortcutLabel("B")})`} onClick={() => sidebar.setCollapsed(false)}>
                  <ShowSidebarIcon />
                </SidebarIconButton>
              </div>
            )}
            {viewMode === "editor" && note.path && (
              <div
                className="flex h-10 shrink-0 items-center gap-1 overflow-x-auto border-b border-[#efe6d1] pr-6 whitespace-nowrap dark:border-neutral-800"
                style={{ paddingLeft: sidebar.collapsed ? 56 : 24 }}
              >
                <HistoryButton title={`Back (${shortcutLabel("[")})`} disabled={historyState.back.length === 0} onClick={() => void goBack()}>
                  <ChevronLeftIcon />
                </HistoryButton>
                <HistoryButton
                  title={`Forward (${shortcutLabel("]")})`}
                  disabled={historyState.forward.length === 0}
                  onClick={() => void goForward()}
                >
                  <ChevronRightIcon />
                </HistoryButton>
                <div className="mx-2 h-4 w-px bg-[#e5ddcb] dark:bg-neutral-700" />
                <CopyNoteButton path={note.path} mode="markdown" />
                <CopyNoteButton path={note.path} mode="formatted" />
                <div className="ml-auto shrink-0 pl-2 text-xs" data-testid="save-status">
                  {note.saveState === "saving" && <span className="text-[#a59985] dark:text-neutral-500">Saving…</span>}
                  {note.saveState === "saved" && <span className="text-[#a59985] dark:text-neutral-500">Saved</span>}
                  {note.saveState === "error" && <span className="text-red-600 dark:text-red-400">Save failed</span>}
                </div>
              </div>
            )}
            {note.notice && (
              <div
                role="alert"
                data-testid="note-notice"
                className="flex shrink-0 items-start gap-3 border-b border-[oklch(87.9%_.169_91.605)] bg-[oklch(98.7%_.022_95.277)] px-6 py-2 text-sm text-[oklch(47.3%_.137_46.201)] dark:border-[oklch(55.5%_.163_48.998)] dark:bg-[oklch(27.9%_.077_45.635)] dark:text-[oklch(87.9%_.169_91.605)]"
              >
                <span className="flex-1">{note.notice}</span>
                <button type="button" className="shrink-0 underline" onClick={() => session.dismissNotice()}>
                  Dismiss
                </button>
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
            notes={store}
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
    </VaultIndexProvider>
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
