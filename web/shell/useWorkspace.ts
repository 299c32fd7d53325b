// The open vault and its note session, as React hooks around the plain models: the vault index,
// the note store and the note session. The root composes them.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { PlatformClients } from "../platform/context";
import { lazyFactNames, loadLazyNoteFacts, noteExtractors } from "../noteFacts";
import { PRINT_WORDS } from "../ui/bodyPrint";
import { loadVaultTree, loadVaultTreeAndLeftovers, readNote, readNoteForEditor, readVault, type TreeNode } from "../vault";
import { beginVaultLoad, loadVaultInWorkers, type BegunVaultLoad } from "../vault/loadWorkers";
import { NoteStore } from "../vault/noteStore";
import { VaultIndex } from "../vault/vaultIndex";
import { getDeviceLabel } from "./appState";
import { NoteSession, type NoteSessionDeps } from "./noteSession";
import { removeStaleTempFiles } from "./staleTemps";

/** A model that lives as long as the component, and its current state. */
export function useModel<M extends { getState(): unknown; subscribe(l: () => void): () => void }>(
  create: () => M,
): [M, ReturnType<M["getState"]>] {
  const [model] = useState(create);
  const state = useSyncExternalStore(model.subscribe, model.getState) as ReturnType<M["getState"]>;
  return [model, state];
}

/** How often the open note is compared with its file while the page is visible. */
export const OUTSIDE_CHECK_MS = 3000;

/** Runs `fn` once the next frame has been painted (soon, too, when the page is not shown). */
function afterPaint(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => requestAnimationFrame(run));
  setTimeout(run, 100);
}

const workersLoad = typeof Worker !== "undefined";
const makeLoadWorker = () => new Worker(new URL("../vaultLoad.worker.ts", import.meta.url), { type: "module" });
// Each takes a share of the notes. Up to 4, and beyond that all cores but two (the page and the
// shell's streaming need theirs), at most 6: each worker compiles the same code cold, so more
// would add more work than they share.
const loadWorkerCount = () => {
  const cores = navigator.hardwareConcurrency || 2;
  return Math.max(1, Math.min(6, Math.max(Math.min(4, cores), cores - 2)));
};

/** A vault listed for opening; with load workers its notes are already on their way. */
export interface ListedVault {
  tree: TreeNode;
  /** The temporary files of interrupted writes the listing found. */
  leftovers: readonly string[];
  load?: BegunVaultLoad;
}

/**
 * Lists the vault to open it. With load workers the listing is the load's own: the shell walks
 * the vault once, and the notes are read while the page shows the tree.
 */
export async function listVaultForOpen(path: string): Promise<ListedVault> {
  if (!workersLoad) return loadVaultTreeAndLeftovers(path);
  const load = await beginVaultLoad(path, makeLoadWorker, loadWorkerCount(), PRINT_WORDS, { leftovers: true, digest: true, tasks: false });
  return { tree: load.tree, leftovers: load.leftovers, load };
}

/** The vault folder, its index (one per open vault) and the tree the sidebar shows. */
export function useOpenVault(platform: PlatformClients) {
  const [vault, setVaultState] = useState<string | null>(null);
  const [index, setIndex] = useState<VaultIndex | null>(null);
  const vaultRef = useRef<string | null>(null);
  const indexRef = useRef<VaultIndex | null>(null);

  const tree = useSyncExternalStore(
    useCallback((cb: () => void) => (index ? index.subscribe(cb) : () => {}), [index]),
    () => index?.snapshot().tree ?? null,
  );

  /**
   * Makes `path` (as `listVaultForOpen` listed it) the open vault; its index loads in the
   * background, taking the load the listing began.
   */
  const setVault = useCallback(
    (path: string, listed: ListedVault) => {
      const { tree: listing, leftovers } = listed;
      let begun = listed.load;
      vaultRef.current = path;
      setVaultState(path);
      if (indexRef.current?.vaultPath === path) return begun?.cancel();
      indexRef.current?.dispose();
      const next = new VaultIndex(
        path,
        {
          loadTree: loadVaultTree,
          readVault,
          loadDigests: !workersLoad
            ? undefined
            : (vault, parts) => {
                // The first load is the one the listing began; later ones list anew.
                const first = begun;
                begun = undefined;
                if (first?.vaultPath === vault) return first.take(parts);
                first?.cancel();
                return loadVaultInWorkers(vault, makeLoadWorker, loadWorkerCount(), PRINT_WORDS, parts, { digest: true, tasks: false });
              },
          extractors: noteExtractors,
          lazyFacts: lazyFactNames,
          loadLazyFacts: loadLazyNoteFacts,
          readText: readNote,
        },
        listing,
      );
      indexRef.current = next;
      setIndex(next);
      const load = () => {
        if (indexRef.current === next) next.ready().catch((err) => console.error("[vault] failed to load the vault index", err));
      };
      // Workers leave the page free, so the load starts at once (the shell's read overlaps the
      // tree's paint); read on the page, it would keep the window busy, so the tree paints first.
      if (workersLoad) load();
      else afterPaint(load);
      // Nothing of this run writes into the vault yet: temporary files there are a crash's.
      removeStaleTempFiles(leftovers, platform.fs).catch((err) => console.error("[vault] leftover clean-up failed", err));
    },
    [platform],
  );

  /** Lists the vault again; rejects when it cannot. */
  const reloadTree = useCallback(async () => {
    const idx = indexRef.current;
    if (!idx) return;
    await loadVaultTree(idx.vaultPath); // surfaces a failure to the caller
    await idx.listTree();
  }, []);

  useEffect(() => () => indexRef.current?.dispose(), []);

  return { vault, vaultRef, index, indexRef, tree, setVault, reloadTree };
}

/** The note store and the note session over it; the store tells the index of every write. */
export function useNoteSession(
  platform: PlatformClients,
  indexRef: { current: VaultIndex | null },
  deps: Omit<NoteSessionDeps, "store">,
) {
  const [store] = useState(
    () =>
      new NoteStore({
        readBytes: (path) => platform.fs.readTextFileBytes(path),
        writeText: (path, text, options) => platform.fs.writeTextFile(path, text, options),
        makeFolder: platform.fs.mkdir && ((path) => platform.fs.mkdir!(path, { recursive: true })),
        deviceLabel: getDeviceLabel,
        written: (path, text) => indexRef.current?.noteWritten(path, text),
      }),
  );
  const live = useRef(deps);
  live.current = deps;
  const [session, state] = useModel(
    () =>
      new NoteSession({
        store,
        flushPendingEdits: () => live.current.flushPendingEdits(),
        persist: () => live.current.persist(),
        alert: (text) => live.current.alert(text),
        saved: (path) => live.current.saved?.(path),
        changedElsewhere: (path, text) => live.current.changedElsewhere?.(path, text),
        readIssues: async (text) => {
          const reading = await readNoteForEditor(text);
          return reading.timedOut ? ["timeout"] : reading.issues;
        },
      }),
  );
  return { store, session, state };
}

/**
 * Looks for outside changes to the open note when the window regains focus and every few seconds
 * while the page is visible; on focus the vault index re-reads too.
 */
export function useOutsideChanges(platform: PlatformClients, session: NoteSession, index: VaultIndex | null) {
  useEffect(() => {
    const check = () => {
      session.checkOutside().catch((err) => console.error("[vault] outside-change check failed", err));
    };
    const onFocus = () => {
      check();
      index?.refresh();
    };
    let stopNative: (() => void) | null = null;
    let gone = false;
    platform.lifecycle.onWindowFocus(onFocus).then(
      (stop) => (gone ? stop() : (stopNative = stop)),
      () => {},
    );
    window.addEventListener("focus", onFocus);
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") check();
    }, OUTSIDE_CHECK_MS);
    return () => {
      gone = true;
      stopNative?.();
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [platform, session, index]);
}
