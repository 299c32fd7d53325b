// The page's keyboard shortcuts: one listener on the whole document, whatever has the focus.
import { useEffect, useRef } from "react";
import { isComposingKey } from "../ui/keys";

export type ShortcutAction = "search" | "back" | "forward" | "toggleSidebar";

/** Whether a key press goes to text the user is editing (where Mod+B means bold). */
function inEditableText(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  return (target as Element).closest('input, textarea, [contenteditable="true"], [contenteditable=""]') !== null;
}

/**
 * The action of a key-down, or null. The key is compared exactly: Shift+K is not "k". One press
 * does one thing: in text being edited, Mod+B is the editor's bold, not the sidebar.
 */
export function shortcutFor(
  e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey"> & { target?: EventTarget | null },
): ShortcutAction | null {
  if (!e.metaKey && !e.ctrlKey) return null;
  if (e.key === "k") return "search";
  if (e.key === "[") return "back";
  if (e.key === "]") return "forward";
  if (e.key === "b" && !e.shiftKey) return inEditableText(e.target) ? null : "toggleSidebar";
  return null;
}

/** Runs the handler of each shortcut; the handlers may change between renders. */
export function useShortcuts(handlers: Record<ShortcutAction, () => void>): void {
  const live = useRef(handlers);
  live.current = handlers;
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // A shortcut key pressed while composing belongs to the input method.
      if (isComposingKey(e)) return;
      const action = shortcutFor(e);
      if (!action) return;
      live.current[action]();
      e.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
}
