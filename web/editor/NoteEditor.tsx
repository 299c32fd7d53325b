import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { usePlatform } from "../platform/context";
import { registerPendingEdit } from "../shell/pendingEdits";
import { useVaultIndex } from "../shell/vaultContext";
import type { CatalogEntry } from "../vault";
import { BacklinksPanel } from "./BacklinksPanel";
import { takeEditorFocus } from "./focusRequest";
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

  // "[[" suggestions read the vault index at each keystroke: notes made or renamed meanwhile
  // are offered at once.
  const index = useVaultIndex();
  const indexRef = useRef(index);
  indexRef.current = index;
  const platform = usePlatform();
  const platformRef = useRef(platform);
  platformRef.current = platform;

  const getCatalog = useCallback((): readonly CatalogEntry[] => {
    const idx = indexRef.current;
    if (!idx || idx.vaultPath !== live.current.vaultPath) return [];
    return idx.snapshot().catalog;
  }, []);

  useLayoutEffect(() => {
    const c = new NoteEditorController({
      element: host.current!,
      className: TEXT_COLUMN,
      extensions: () => noteEditorExtensions({ getCatalog, catalogSortedByTitle: true, onStateChange: setPopup }),
      debounceMs: () => live.current.debounceMs ?? 500,
      save: (markdown, notePath) => live.current.onMarkdownChange(markdown, notePath),
      openWikilink: (target) => live.current.onOpenWikilink(target),
      openLink: (href) => {
        platformRef.current.opener.openUrl(href).catch((err) => console.error("[editor] could not open link", err));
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
      const editor = c.open(path, initialMarkdown);
      if (takeEditorFocus(path)) editor.commands.focus("end");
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
