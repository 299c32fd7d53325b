// The page's keyboard shortcuts: one listener on the whole document, whatever has the focus.
import { useEffect, useRef } from "react";

export type ShortcutAction = "search" | "back" | "forward" | "toggleSidebar";

/** The action of a key-down, or null. The key is compared exactly: Shift+K is not "k". */
export function shortcutFor(e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey">): ShortcutAction | null {
  if (!e.metaKey && !e.ctrlKey) return null;
  if (e.key === "k") return "search";
  if (e.key === "[") return "back";
  if (e.key === "]") return "forward";
  if (e.key === "b" && !e.shiftKey) return "toggleSidebar";
  return null;
}

/** Runs the handler of each shortcut; the handlers may change between renders. */
export function useShortcuts(handlers: Record<ShortcutAction, () => void>): void {
  const live = useRef(handlers);
  live.current = handlers;
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const action = shortcutFor(e);
      if (!action) return;
      live.current[action]();
      e.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
}
