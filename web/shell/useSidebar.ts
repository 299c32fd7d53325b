// The sidebar's layout (width, collapsed, a resize drag) and the tree's open folders.
import { useCallback, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import type { TreeNode } from "../vault";
import { ancestorFolders, clampSidebarWidth, collectFolderPaths, DEFAULT_SIDEBAR_WIDTH } from "./layout";

export function useSidebar() {
  const [width, setWidthState] = useState(DEFAULT_SIDEBAR_WIDTH);
  const [collapsed, setCollapsedState] = useState(false);
  const [resizing, setResizing] = useState(false);
  const [expandedPaths, setExpandedPaths] = useState<ReadonlySet<string>>(() => new Set());
  // Read by async work and the session write before React re-renders.
  const latest = useRef({ width, collapsed });

  const setWidth = useCallback((w: number) => {
    latest.current.width = w;
    setWidthState(w);
  }, []);
  const setCollapsed = useCallback((c: boolean) => {
    latest.current.collapsed = c;
    setCollapsedState(c);
  }, []);
  const toggle = useCallback(() => setCollapsed(!latest.current.collapsed), [setCollapsed]);

  const startResize = useCallback(
    (e: ReactMouseEvent) => {
      if (latest.current.collapsed) return;
      e.preventDefault();
      const startX = e.clientX;
      const startWidth = latest.current.width;
      setResizing(true);
      document.body.style.cursor = "col-resize";
      document.body.style.userSelect = "none";
      const onMove = (ev: MouseEvent) => setWidth(clampSidebarWidth(startWidth + ev.clientX - startX));
      const onUp = () => {
        document.removeEventListener("mousemove", onMove);
        document.removeEventListener("mouseup", onUp);
        document.body.style.cursor = "";
        document.body.style.userSelect = "";
        setResizing(false);
      };
      document.addEventListener("mousemove", onMove);
      document.addEventListener("mouseup", onUp);
    },
    [setWidth],
  );

  const toggleFolder = useCallback(
    (path: string) =>
      setExpandedPaths((prev) => {
        const next = new Set(prev);
        if (!next.delete(path)) next.add(path);
        return next;
      }),
    [],
  );
  const expandFolder = useCallback(
    (path: string) => setExpandedPaths((prev) => (prev.has(path) ? prev : new Set(prev).add(path))),
    [],
  );
  const expandAll = useCallback((tree: TreeNode) => setExpandedPaths(new Set(collectFolderPaths(tree))), []);
  const collapseAll = useCallback(() => setExpandedPaths(new Set()), []);
  /** The folders holding the note open in the tree. */
  const reveal = useCallback((vault: string, note: string) => {
    const folders = ancestorFolders(vault, note);
    if (folders.length === 0) return;
    setExpandedPaths((prev) => (folders.every((f) => prev.has(f)) ? prev : new Set([...prev, ...folders])));
  }, []);

  return {
    width,
    collapsed,
    resizing,
    expandedPaths,
    latest,
    setWidth,
    setCollapsed,
    toggle,
    startResize,
    toggleFolder,
    expandFolder,
    expandAll,
    collapseAll,
    reveal,
  };
}
