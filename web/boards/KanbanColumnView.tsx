// One column of a board: its header (title, card count, menu), its cards with the drop positions,
// and "+ Add card".
import { Fragment, useEffect, useRef, useState, type DragEvent, type MutableRefObject } from "react";
import { isComposingKey } from "../ui/keys";
import type { KanbanBoard, KanbanColumn } from "./format";
import { DotsIcon, KanbanCardView, KanbanDropIndicator, useMouseDownOutside } from "./KanbanCardView";

export interface ColumnColor {
  hex: string;
  label: string;
}

export const COLUMN_COLORS: readonly ColumnColor[] = [
  { label: "Cream", hex: "#fef3c7" },
  { label: "Peach", hex: "#fed7aa" },
  { label: "Rose", hex: "#fecaca" },
  { label: "Pink", hex: "#fce7f3" },
  { label: "Lilac", hex: "#ddd6fe" },
  { label: "Sky", hex: "#bae6fd" },
  { label: "Mint", hex: "#bbf7d0" },
  { label: "Lime", hex: "#d9f99d" },
];

export interface DragSource {
  fromCol: number;
  fromIdx: number;
}

export interface DropTarget {
  toCol: number;
  toIdx: number;
}

export interface CardPosition {
  col: number;
  idx: number;
}

export interface KanbanColumnViewProps {
  col: KanbanColumn;
  colIdx: number;
  allColumns: KanbanBoard;
  dragRef: MutableRefObject<DragSource | null>;
  dropTarget: DropTarget | null;
  setDropTarget: (target: DropTarget) => void;
  onDragStart: (colIdx: number, cardIdx: number) => void;
  onDragEnd: () => void;
  onDrop: () => void;
  onEditCard: (cardIdx: number, text: string) => void;
  onToggleCard: (cardIdx: number) => void;
  onDeleteCard: (cardIdx: number) => void;
  onMoveCard: (cardIdx: number, toCol: number) => void;
  /** Returns the new card's index. */
  onAddCard: () => number;
  onRenameColumn: (title: string) => void;
  onDeleteColumn: () => void;
  onSetColumnColor: (color: string | null) => void;
  autoEditTitle: boolean;
  onTitleEditConsumed: () => void;
  expandedCard: CardPosition | null;
  onOpenCard: (cardIdx: number) => void;
  onCloseCard: () => void;
}

const MENU_ENTRY = "block w-full px-3 py-1.5 text-left hover:bg-[#faf6ed] dark:hover:bg-neutral-800";
const DIVIDER = "my-1 border-t border-[#e5ddcb] dark:border-neutral-700";
const CURRENT_SWATCH = "outline outline-1 outline-[#2a2621] ring-2 ring-[#6b5d36] ring-offset-1 dark:outline-white dark:ring-[#c79860]";

export function KanbanColumnView(props: KanbanColumnViewProps) {
  const { col, colIdx, dragRef, dropTarget } = props;
  const [newCard, setNewCard] = useState<number | null>(null);
  const [editingTitle, setEditingTitle] = useState(false);
  const [titleDraft, setTitleDraft] = useState(col.title);
  const [menuOpen, setMenuOpen] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const titleClosedRef = useRef(false);
  const targetHere = dropTarget?.toCol === colIdx;

  useMouseDownOutside(menuOpen, [menuRef, menuButtonRef], () => setMenuOpen(false));

  const startTitleEdit = () => {
    setTitleDraft(col.title);
    titleClosedRef.current = false;
    setEditingTitle(true);
  };

  useEffect(() => {
    if (!props.autoEditTitle) return;
    startTitleEdit();
    props.onTitleEditConsumed();
    // Only the mark matters here.
  }, [props.autoEditTitle]);

  useEffect(() => {
    if (!editingTitle) return;
    titleRef.current?.focus();
    titleRef.current?.select();
  }, [editingTitle]);

  const commitTitle = () => {
    if (titleClosedRef.current) return;
    titleClosedRef.current = true;
    setEditingTitle(false);
    const next = titleDraft.trim();
    if (next !== "" && next !== col.title) props.onRenameColumn(next);
  };

  const cancelTitle = () => {
    titleClosedRef.current = true;
    setEditingTitle(false);
  };

  const overList = (e: DragEvent<HTMLElement>) => {
    if (!dragRef.current) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    props.setDropTarget({ toCol: colIdx, toIdx: col.cards.length });
  };

  const overCard = (idx: number) => (e: DragEvent<HTMLElement>) => {
    if (!dragRef.current) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "move";
    const box = e.currentTarget.getBoundingClientRect();
    props.setDropTarget({ toCol: colIdx, toIdx: e.clientY < box.top + box.height / 2 ? idx : idx + 1 });
  };

  const drop = (e: DragEvent<HTMLElement>) => {
    e.preventDefault();
    e.stopPropagation();
    props.onDrop();
  };

  const otherColumns = props.allColumns.flatMap((c, index) => (index === colIdx ? [] : [{ title: c.title, index }]));
  const expandedHere = props.expandedCard;

  return (
    <section
      data-column={col.title}
      className={`flex h-full w-72 shrink-0 flex-col rounded-xl border bg-[#fbf8f0]/70 dark:bg-neutral-900/70 ${targetHere ? "border-[#8a6b3d] dark:border-[#c79860]" : "border-[#e5ddcb] dark:border-neutral-800"}`}
    >
      <header
        className="relative flex items-center gap-2 rounded-t-xl border-b border-[#e5ddcb] px-4 py-3 dark:border-neutral-800"
        style={col.color ? { backgroundColor: `${col.color}66` } : undefined}
      >
        {editingTitle ? (
          <input
            ref={titleRef}
            aria-label="Column title"
            value={titleDraft}
            onChange={(e) => setTitleDraft(e.target.value)}
            onBlur={commitTitle}
            onKeyDown={(e) => {
              if (isComposingKey(e.nativeEvent)) return;
              if (e.key === "Enter") {
                e.preventDefault();
                commitTitle();
              } else if (e.key === "Escape") {
                e.preventDefault();
                cancelTitle();
              }
            }}
            className="min-w-0 flex-1 border-0 bg-transparent p-0 font-serif text-sm font-medium text-[#2a2621] underline-offset-4 outline-none focus:underline focus:decoration-[#c9b98a] dark:text-neutral-100"
          />
        ) : (
          <button
            type="button"
            data-column-title
            title="Click to rename"
            onClick={startTitleEdit}
            className="min-w-0 flex-1 truncate text-left font-serif text-sm font-medium text-[#2a2621] hover:text-[#6b5d36] dark:text-neutral-100 dark:hover:text-[#c79860]"
          >
            {col.title}
          </button>
        )}
        <span data-card-count className="font-mono text-[10px] text-[#a59985] dark:text-neutral-500">
          {col.cards.length}
        </span>
        <button
          ref={menuButtonRef}
          type="button"
          title="Column actions"
          aria-label="Column actions"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
          className="flex h-6 w-6 items-center justify-center rounded text-[#a59985] hover:bg-[#f0e7cf] hover:text-[#2a2621] dark:hover:bg-neutral-800 dark:hover:text-neutral-200"
        >
          <DotsIcon />
        </button>
        {menuOpen && (
          <div
            ref={menuRef}
            role="menu"
            className="absolute right-4 top-[40px] z-20 w-52 rounded-md border border-[#e5ddcb] bg-white py-1 text-xs shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
          >
            <button
              type="button"
              role="menuitem"
              className={MENU_ENTRY}
              onClick={() => {
                setMenuOpen(false);
                startTitleEdit();
              }}
            >
              Rename
            </button>
            <div className={DIVIDER} />
            <div className="px-3 pb-1 pt-1.5 font-mono text-[10px] uppercase tracking-wider text-[#a59985]">Color</div>
            <div className="flex flex-wrap gap-1 px-3 py-1.5">
              {COLUMN_COLORS.map((c) => (
                <button
                  key={c.hex}
                  type="button"
                  title={c.label}
                  aria-label={`Set color to ${c.label}`}
                  onClick={() => {
                    setMenuOpen(false);
                    props.onSetColumnColor(col.color === c.hex ? null : c.hex);
                  }}
                  style={{ backgroundColor: c.hex }}
                  className={`h-5 w-5 rounded-full border border-[#e5ddcb] hover:border-[#8a6b3d] ${col.color === c.hex ? CURRENT_SWATCH : ""}`}
                />
              ))}
              <button
                type="button"
                title="No color"
                aria-label="No color"
                onClick={() => {
                  setMenuOpen(false);
                  props.onSetColumnColor(null);
                }}
                className={`flex h-5 w-5 items-center justify-center rounded-full border border-[#e5ddcb] bg-white text-[10px] text-[#a59985] hover:border-[#8a6b3d] ${col.color ? "" : CURRENT_SWATCH}`}
              >
                ⊘
              </button>
            </div>
            <div className={DIVIDER} />
            <button
              type="button"
              role="menuitem"
              className={`${MENU_ENTRY} text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-950/30`}
              onClick={() => {
                setMenuOpen(false);
                props.onDeleteColumn();
              }}
            >
              Delete column
            </button>
          </div>
        )}
      </header>
      <div data-card-list className="min-h-0 flex-1 overflow-y-auto p-3" onDragOver={overList} onDrop={drop}>
        {col.cards.length === 0 ? (
          <div
            className={`text-center font-serif text-xs italic ${targetHere && dropTarget?.toIdx === 0 ? "rounded-md border-2 border-dashed border-[#8a6b3d] py-6 text-[#8a6b3d] dark:border-[#c79860] dark:text-[#c79860]" : "text-[#a59985] dark:text-neutral-600"}`}
          >
            Empty
          </div>
        ) : (
          <ul className="flex flex-col gap-2">
            {col.cards.map((card, idx) => (
              <Fragment key={idx}>
                {targetHere && dropTarget?.toIdx === idx && <KanbanDropIndicator />}
                <KanbanCardView
                  card={card}
                  autoFocus={newCard === idx}
                  onBlurred={() => setNewCard((n) => (n === idx ? null : n))}
                  isBeingDragged={dragRef.current?.fromCol === colIdx && dragRef.current.fromIdx === idx}
                  otherColumns={otherColumns}
                  onEdit={(text) => props.onEditCard(idx, text)}
                  onToggle={() => props.onToggleCard(idx)}
                  onDelete={() => props.onDeleteCard(idx)}
                  onMove={(to) => props.onMoveCard(idx, to)}
                  onDragStart={() => props.onDragStart(colIdx, idx)}
                  onDragEnd={props.onDragEnd}
                  onDragOver={overCard(idx)}
                  onDrop={drop}
                  isExpanded={expandedHere?.col === colIdx && expandedHere.idx === idx}
                  anotherCardExpanded={!!expandedHere && !(expandedHere.col === colIdx && expandedHere.idx === idx)}
                  onToggleExpand={() =>
                    expandedHere?.col === colIdx && expandedHere.idx === idx ? props.onCloseCard() : props.onOpenCard(idx)
                  }
                  onFocusCard={() => {
                    if (expandedHere && !(expandedHere.col === colIdx && expandedHere.idx === idx)) props.onCloseCard();
                  }}
                />
              </Fragment>
            ))}
            {targetHere && dropTarget?.toIdx === col.cards.length && <KanbanDropIndicator />}
          </ul>
        )}
      </div>
      <button
        type="button"
        onClick={() => setNewCard(props.onAddCard())}
        className="mx-3 mb-3 rounded-[6px] border border-dashed border-[#d4c6a1] py-1.5 font-serif text-xs text-[#8a8172] hover:border-[#c9b98a] hover:bg-white hover:text-[#2a2621] dark:border-neutral-700 dark:text-neutral-500 dark:hover:border-neutral-600 dark:hover:bg-neutral-800 dark:hover:text-neutral-200"
      >
        + Add card
      </button>
    </section>
  );
}
