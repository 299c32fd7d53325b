import { useEffect, useRef } from "react";
import type { WikilinkPopupState } from "./wikilinkSuggestion";

export function WikilinkPopup({ state }: { state: WikilinkPopupState | null }) {
  const rows = useRef<(HTMLDivElement | null)[]>([]);
  const selected = state?.selectedIndex ?? 0;

  useEffect(() => {
    rows.current[selected]?.scrollIntoView?.({ block: "nearest" });
  }, [selected, state?.items]);

  if (!state || !state.rect) return null;

  return (
    <div
      role="listbox"
      data-testid="wikilink-popup"
      className="fixed z-50 max-h-[18rem] w-[20rem] overflow-y-auto rounded-lg border border-[#e5ddcb] bg-[#fbf8f0] py-1 shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
      style={{ left: state.rect.left, top: state.rect.bottom + 4 }}
    >
      {state.items.length === 0 ? (
        <div className="px-3 py-2 text-sm text-[#a59985] italic">No matching notes</div>
      ) : (
        state.items.map((entry, i) => (
          <div
            key={entry.path}
            ref={(el) => {
              rows.current[i] = el;
            }}
            role="option"
            aria-selected={i === selected}
            onMouseDown={(e) => {
              // Keeps the focus (and the caret) in the editor.
              e.preventDefault();
              state.onSelect(i);
            }}
            className={`cursor-pointer px-3 py-1.5 ${
              i === selected ? "bg-[#efe6d1] dark:bg-neutral-800" : "hover:bg-[#efe6d1]/60 dark:hover:bg-neutral-800/60"
            }`}
          >
            <div className="truncate font-serif text-sm text-[#2a2621] dark:text-neutral-100">{entry.title}</div>
            <div className="truncate font-mono text-[10px] text-[#a59985]">{entry.slug}</div>
          </div>
        ))
      )}
    </div>
  );
}
