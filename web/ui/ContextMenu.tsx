import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { isComposingKey } from "./keys";

export interface ContextMenuItem {
  /** Unique within one menu. */
  label: string;
  /** Not awaited. */
  onSelect: () => void;
  danger?: boolean;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
}

/**
 * Where a menu of the given size opens for a click at (x, y): at the click, flipped to the other
 * side of it where it would run past the window's right or bottom edge, and shifted to stay inside.
 */
export function placeMenu(
  x: number,
  y: number,
  size: { width: number; height: number },
  view: { width: number; height: number },
  margin = 4,
): { left: number; top: number } {
  const fit = (at: number, extent: number, limit: number) => {
    if (at + extent <= limit - margin) return at;
    const flipped = at - extent;
    if (flipped >= margin) return flipped;
    return Math.max(margin, limit - margin - extent);
  };
  return { left: fit(x, size.width, view.width), top: fit(y, size.height, view.height) };
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  // Measured before the first paint, so the menu never shows past the edge even for a frame.
  useLayoutEffect(() => {
    const menu = menuRef.current;
    if (!menu) return;
    const r = menu.getBoundingClientRect();
    setPlace(placeMenu(x, y, r, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, items.length]);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      const menu = menuRef.current;
      if (menu && e.target instanceof Node && menu.contains(e.target)) return;
      onCloseRef.current();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposingKey(e)) onCloseRef.current();
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, []);

  return (
    <div
      ref={menuRef}
      role="menu"
      className="fixed z-50 min-w-[160px] rounded-md border border-neutral-200 bg-white py-1 text-sm shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
      style={{ left: place?.left ?? x, top: place?.top ?? y, visibility: place ? undefined : "hidden" }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={
            "block w-full px-3 py-1.5 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800 " +
            (item.danger ? "text-red-600 dark:text-red-400" : "")
          }
          onClick={() => {
            try {
              item.onSelect();
            } finally {
              onClose();
            }
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
