// One card of a board column: check box, priority badge and text, edited in place or in its details
// panel, changed through its menu, and dragged between positions. It changes nothing itself: every
// change goes to the column through its callbacks.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type RefObject } from "react";
import { PriorityBadge } from "../tasks/PriorityBadge";
import { parsePriority, PRIORITY_ORDER, PRIORITY_STYLE, setPriority, type Priority } from "../tasks/priority";
import { isComposingKey } from "../ui/keys";
import type { KanbanCard } from "./format";

/** The one data item of a card drag. Nothing reads it: the board tracks its own drag source. */
export const CARD_DRAG_TYPE = "application/x-tidewright-card";

export interface KanbanCardViewProps {
  card: KanbanCard;
  autoFocus: boolean;
  onBlurred: () => void;
  isBeingDragged: boolean;
  otherColumns: { title: string; index: number }[];
  onEdit: (text: string) => void;
  onToggle: () => void;
  onDelete: () => void;
  onMove: (toColumn: number) => void;
  onDragStart: () => void;
  onDragEnd: () => void;
  onDragOver: (e: DragEvent<HTMLElement>) => void;
  onDrop: (e: DragEvent<HTMLElement>) => void;
  isExpanded: boolean;
  anotherCardExpanded: boolean;
  onToggleExpand: () => void;
  onFocusCard: () => void;
}

export function KanbanDropIndicator() {
  return <div data-drop-indicator className="my-1 h-[2px] rounded-full bg-[#8a6b3d] dark:bg-[#c79860]" />;
}

export function DotsIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <circle cx="5" cy="12" r="2" />
      <circle cx="12" cy="12" r="2" />
      <circle cx="19" cy="12" r="2" />
    </svg>
  );
}

function EyeIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}

const CORNER_BUTTON =
  "flex h-6 w-6 items-center justify-center rounded text-[#a59985] hover:bg-[#f0e7cf] hover:text-[#2a2621] dark:text-neutral-500 dark:hover:bg-neutral-800 dark:hover:text-neutral-200";
const MENU_LABEL = "px-3 pb-1 pt-1.5 font-mono text-[10px] uppercase tracking-wider text-[#a59985]";
const MENU_ENTRY = "flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-[#faf6ed] dark:hover:bg-neutral-800";
const DIVIDER = "my-1 border-t border-[#e5ddcb] dark:border-neutral-700";

/** Runs `handler` for a mouse-down outside every given element while `active`. */
export function useMouseDownOutside(active: boolean, refs: RefObject<HTMLElement | null>[], handler: () => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (refs.some((r) => r.current?.contains(t))) return;
      latest.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
    // The refs are stable objects.
  }, [active]);
}

export function KanbanCardView(props: KanbanCardViewProps) {
  const { card, isExpanded } = props;
  const [editing, setEditing] = useState(props.autoFocus);
  const [draft, setDraft] = useState(card.text);
  const [menuOpen, setMenuOpen] = useState(false);
  const [details, setDetails] = useState(card.text);
  const editorRef = useRef<HTMLTextAreaElement>(null);
  const detailsRef = useRef<HTMLTextAreaElement>(null);
  const cardRef = useRef<HTMLLIElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  // Enter and Escape close the editor before React hears of the blur that follows.
  const closingRef = useRef(false);
  const { priority, text: shownText } = parsePriority(card.text);

  useEffect(() => {
    if (props.autoFocus) setEditing(true);
  }, [props.autoFocus]);

  useEffect(() => {
    if (!editing) return;
    closingRef.current = false;
    setDraft(card.text);
    const t = setTimeout(() => {
      editorRef.current?.focus();
      editorRef.current?.select();
    }, 0);
    return () => clearTimeout(t);
  }, [editing, card.text]);

  useEffect(() => {
    if (!isExpanded) return;
    setDetails(card.text);
    const t = setTimeout(() => {
      const field = detailsRef.current;
      if (!field) return;
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }, 60);
    return () => clearTimeout(t);
  }, [isExpanded, card.text]);

  useMouseDownOutside(menuOpen, [menuRef, menuButtonRef], () => setMenuOpen(false));
  useMouseDownOutside(isExpanded, [cardRef], () => props.onToggleExpand());
  useEffect(() => {
    if (!isExpanded) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape" && !isComposingKey(e)) props.onToggleExpand();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const commit = () => {
    if (closingRef.current) return;
    closingRef.current = true;
    setEditing(false);
    const next = draft.trim();
    // Compared trimmed: closing the editor unchanged must not rewrite a line with trailing blanks.
    if (next === "") props.onDelete();
    else if (next !== card.text.trim()) props.onEdit(next);
    props.onBlurred();
  };

  const cancel = () => {
    if (closingRef.current) return;
    closingRef.current = true;
    setEditing(false);
    setDraft(card.text);
    if (card.text.trim() === "") props.onDelete();
    props.onBlurred();
  };

  const onEditorKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposingKey(e.nativeEvent)) return;
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      commit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      cancel();
    }
  };

  const choosePriority = (p: Priority) => {
    const next = setPriority(card.text, p);
    if (next !== card.text) props.onEdit(next);
  };

  const saveDetails = () => {
    const next = details.trim();
    if (next !== "" && next !== card.text.trim()) props.onEdit(next);
    props.onToggleExpand();
  };

  const onDetailsKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposingKey(e.nativeEvent)) return;
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      saveDetails();
    }
  };

  const draggable = !editing && !isExpanded;
  const opacity = props.isBeingDragged ? "opacity-40" : props.anotherCardExpanded ? "opacity-60" : "";
  const colour = card.checked && !editing ? "text-[#a59985] dark:text-neutral-500" : "text-[#2a2621] dark:text-neutral-200";

  return (
    <li
      ref={cardRef}
      data-card
      data-card-text={card.text}
      draggable={draggable}
      onMouseDownCapture={props.onFocusCard}
      onDragStart={(e) => {
        if (!draggable) return;
        e.dataTransfer.setData(CARD_DRAG_TYPE, "1");
        e.dataTransfer.effectAllowed = "move";
        props.onDragStart();
      }}
      onDragEnd={props.onDragEnd}
      onDragOver={props.onDragOver}
      onDrop={props.onDrop}
      style={{ borderLeftColor: PRIORITY_STYLE[priority].border }}
      className={`group relative list-none rounded-[6px] border border-l-4 border-[#e5ddcb] bg-white px-3 py-2 text-sm leading-snug shadow-sm hover:border-[#c9b98a] dark:border-neutral-800 dark:bg-neutral-900 dark:hover:border-neutral-600 ${opacity} ${colour} ${editing ? "" : "cursor-grab active:cursor-grabbing"}`}
    >
      {editing ? (
        <textarea
          ref={editorRef}
          aria-label="Card text"
          value={draft}
          rows={Math.max(1, draft.split("\n").length)}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={onEditorKey}
          onBlur={commit}
          className="block w-full resize-none border-0 bg-transparent p-0 font-sans text-sm leading-snug text-[#2a2621] outline-none dark:text-neutral-100"
        />
      ) : (
        <div className="flex items-start gap-2">
          <input
            type="checkbox"
            aria-label="Done"
            checked={card.checked}
            onChange={props.onToggle}
            onClick={(e) => e.stopPropagation()}
            className="mt-[3px] h-[14px] w-[14px] shrink-0 accent-[#6b5d36]"
          />
          {priority !== "normal" && <PriorityBadge priority={priority} className="mt-[2px]" />}
          <button
            type="button"
            data-card-label
            onClick={() => setEditing(true)}
            className={`min-w-0 flex-1 break-words pr-12 text-left ${card.checked ? "line-through" : ""}`}
          >
            {shownText === "" ? <span className="italic opacity-50">(empty)</span> : shownText}
          </button>
        </div>
      )}
      {!editing && (
        <div
          className={`absolute right-1 top-1 flex gap-0.5 ${isExpanded || menuOpen ? "flex" : "hidden group-hover:flex"}`}
        >
          <button
            type="button"
            title={isExpanded ? "Collapse card" : "Expand card"}
            aria-label={isExpanded ? "Collapse card" : "Expand card"}
            onClick={props.onToggleExpand}
            className={`${CORNER_BUTTON} ${isExpanded ? "bg-[#f0e7cf] text-[#2a2621] dark:bg-neutral-800 dark:text-neutral-200" : ""}`}
          >
            <EyeIcon />
          </button>
          <button
            ref={menuButtonRef}
            type="button"
            title="Card actions"
            aria-label="Card actions"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
            className={CORNER_BUTTON}
          >
            <DotsIcon />
          </button>
        </div>
      )}
      {menuOpen && !editing && (
        <div
          ref={menuRef}
          role="menu"
          className="absolute right-1 top-[32px] z-20 w-44 rounded-md border border-[#e5ddcb] bg-white py-1 text-xs shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
        >
          <div className={MENU_LABEL}>Priority</div>
          {PRIORITY_ORDER.map((p) => (
            <button
              key={p}
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                choosePriority(p);
              }}
              className={`${MENU_ENTRY} ${p === priority ? "text-[#2a2621] dark:text-neutral-100" : "text-[#6b6356] dark:text-neutral-400"}`}
            >
              <PriorityBadge priority={p} />
              <span className="flex-1">{PRIORITY_STYLE[p].label}</span>
              {p === priority && <span className="text-[10px]">✓</span>}
            </button>
          ))}
          {props.otherColumns.length > 0 && (
            <>
              <div className={DIVIDER} />
              <div className={MENU_LABEL}>Move to</div>
              {props.otherColumns.map((c) => (
                <button
                  key={c.index}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenuOpen(false);
                    props.onMove(c.index);
                  }}
                  className={`${MENU_ENTRY} truncate`}
                >
                  {c.title}
                </button>
              ))}
            </>
          )}
          <div className={DIVIDER} />
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenuOpen(false);
              props.onDelete();
            }}
            className={`${MENU_ENTRY} text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-950/30`}
          >
            Delete card
          </button>
        </div>
      )}
      <div
        aria-hidden={!isExpanded}
        onClick={(e) => e.stopPropagation()}
        className={`grid transition-all duration-200 ease-out ${isExpanded ? "mt-2 grid-rows-[1fr] opacity-100" : "mt-0 grid-rows-[0fr] opacity-0"}`}
      >
        <div className="overflow-hidden">
          <div className="border-t border-[#e5ddcb] pt-2 dark:border-neutral-800">
            <textarea
              ref={detailsRef}
              tabIndex={isExpanded ? 0 : -1}
              value={details}
              placeholder="Card details…"
              rows={Math.max(4, details.split("\n").length)}
              onChange={(e) => setDetails(e.target.value)}
              onKeyDown={onDetailsKey}
              className="block w-full resize-y rounded border border-[#e5ddcb] bg-white px-2 py-1.5 font-sans text-xs leading-relaxed text-[#2a2621] outline-none focus:border-[#c9b98a] dark:border-neutral-700 dark:bg-neutral-950 dark:text-neutral-100"
            />
            <div className="mt-2 flex flex-wrap items-center gap-1">
              <span className="font-mono text-[9px] uppercase tracking-wider text-[#a59985]">Priority</span>
              {PRIORITY_ORDER.map((p) => (
                <button
                  key={p}
                  type="button"
                  tabIndex={isExpanded ? 0 : -1}
                  title={PRIORITY_STYLE[p].label}
                  aria-label={`Set priority ${PRIORITY_STYLE[p].label}`}
                  onClick={() => choosePriority(p)}
                  className={`rounded p-0.5 ${p === priority ? "bg-[#f0e7cf] dark:bg-neutral-800" : "hover:bg-[#faf6ed] dark:hover:bg-neutral-800"}`}
                >
                  <PriorityBadge priority={p} />
                </button>
              ))}
            </div>
            <div className="mt-2 flex justify-end gap-1.5">
              <button
                type="button"
                tabIndex={isExpanded ? 0 : -1}
                onClick={props.onToggleExpand}
                className="rounded border border-[#e5ddcb] px-2 py-0.5 text-[11px] hover:bg-[#faf6ed] dark:border-neutral-700 dark:hover:bg-neutral-800"
              >
                Cancel
              </button>
              <button
                type="button"
                tabIndex={isExpanded ? 0 : -1}
                onClick={saveDetails}
                className="rounded bg-[#6b5d36] px-2 py-0.5 text-[11px] font-medium text-white hover:bg-[#8a6b3d]"
              >
                Save
              </button>
            </div>
          </div>
        </div>
      </div>
    </li>
  );
}
