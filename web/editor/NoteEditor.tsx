import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { openUrl } from "../platform/opener";
import { registerPendingEdit } from "../shell/pendingEdits";
import { loadCatalog, type CatalogEntry } from "../vault";
import { BacklinksPanel } from "./BacklinksPanel";
import { catalogCache } from "./catalogCache";
import { NoteEditorController } from "./controller";
import { noteEditorExtensions } from "./extensions";
import { WikilinkPopup } from "./WikilinkPopup";
import type { WikilinkPopupState } from "./wikilinkSuggestion";

export interface NoteEditorProps {
  path: string;
  vaultPath: string;
  initialMarkdown: string;
  /** Receives the whole new note text and the path of the note it belongs to. */
  onMarkdownChange: (markdown: string, path: string) => void;
  onOpenWikilink: (target: string) => void;
  debounceMs?: number;
}

const TEXT_COLUMN =
  "prose mx-auto w-full max-w-3xl flex-1 px-12 py-10 font-serif focus:outline-none";

export function NoteEditor(props: NoteEditorProps) {
  const { path, vaultPath, initialMarkdown, onOpenWikilink } = props;
  const live = useRef(props);
  live.current = props;

  const host = useRef<HTMLDivElement>(null);
  const controller = useRef<NoteEditorController | null>(null);
  const [, setInstance] = useState(0);
  const [popup, setPopup] = useState<WikilinkPopupState | null>(null);

  const catalog = useRef<{ vault: string; list: CatalogEntry[]; loading: boolean }>({
    vault: vaultPath,
    list: catalogCache.get(vaultPath) ?? [],
    loading: false,
  });

  const getCatalog = useCallback((): CatalogEntry[] => {
    const vault = live.current.vaultPath;
    let c = catalog.current;
    if (c.vault !== vault) c = catalog.current = { vault, list: catalogCache.get(vault) ?? [], loading: false };
    if (c.list.length === 0 && !c.loading) {
      const cached = catalogCache.get(vault);
      if (cached && cached.length > 0) {
        c.list = cached;
      } else {
        const state = c;
        state.loading = true;
        loadCatalog(vault)
          .then((list) => {
            if (!catalogCache.has(vault) || catalogCache.get(vault)!.length === 0) catalogCache.set(vault, list);
            state.list = list;
          })
          .catch(() => {})
          .finally(() => {
            state.loading = false;
          });
      }
    }
    return c.list;
  }, []);

  useLayoutEffect(() => {
    const c = new NoteEditorController({
      element: host.current!,
      className: TEXT_COLUMN,
      extensions: () => noteEditorExtensions({ getCatalog, onStateChange: setPopup }),
      debounceMs: () => live.current.debounceMs ?? 500,
      save: (markdown, notePath) => live.current.onMarkdownChange(markdown, notePath),
      openWikilink: (target) => live.current.onOpenWikilink(target),
      openLink: (href) => {
        openUrl(href).catch((err) => console.error("[editor] could not open link", err));
      },
    });
    controller.current = c;
    const unregister = registerPendingEdit(() => c.flush());
    return () => {
      unregister();
      // Leaving the screen: a pending edit is written to its note, never dropped.
      c.destroy();
      controller.current = null;
      setPopup(null);
    };
  }, [getCatalog]);

  useLayoutEffect(() => {
    const c = controller.current;
    if (!c) return;
    if (c.path !== path) {
      setPopup(null);
      c.open(path, initialMarkdown);
      setInstance((n) => n + 1);
    } else {
      c.receive(initialMarkdown);
    }
  }, [path, initialMarkdown]);

  // The page is going away: start the write of a pending edit.
  useEffect(() => {
    const onHide = () => controller.current?.flush();
    window.addEventListener("pagehide", onHide);
    return () => window.removeEventListener("pagehide", onHide);
  }, []);

  return (
    <div className="h-full overflow-y-auto" data-testid="note-editor">
      <div ref={host} className="flex min-h-full flex-col" />
      <BacklinksPanel vaultPath={vaultPath} activePath={path} onOpen={onOpenWikilink} />
      <WikilinkPopup state={popup} />
    </div>
  );
}
