// A board note shown as a row of columns. Every change the user makes becomes one operation for the
// board's model, which shows it and writes it at once; drags are tracked here.
import { useEffect, useReducer, useRef, useState, useSyncExternalStore } from "react";
import type { NoteViewProps } from "../shell/viewRegistry";
import { BoardModel } from "./boardModel";
import type { KanbanBoard } from "./format";
import type { BoardOp, CardRef, ColumnRef } from "./operations";
import { KanbanColumnView, type CardPosition, type DragSource, type DropTarget } from "./KanbanColumnView";

export interface BoardActions {
  apply(op: BoardOp): void;
  deleteColumn(col: number): void;
}

export interface KanbanBoardViewProps {
  board: KanbanBoard;
  actions: BoardActions;
}

export function KanbanBoardView({ board, actions }: KanbanBoardViewProps) {
  const dragRef = useRef<DragSource | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [dropTarget, setDropTargetState] = useState<DropTarget | null>(null);
  const dropRef = useRef<DropTarget | null>(null);
  const [titleToEdit, setTitleToEdit] = useState<number | null>(null);
  const [expandedCard, setExpandedCard] = useState<CardPosition | null>(null);

  const columnRef = (col: number): ColumnRef => ({ col, title: board[col].title });
  const cardRef = (col: number, idx: number): CardRef => ({ ...columnRef(col), idx, text: board[col].cards[idx].text });

  const setDropTarget = (t: DropTarget | null) => {
    const cur = dropRef.current;
    if (cur === t || (cur && t && cur.toCol === t.toCol && cur.toIdx === t.toIdx)) return;
    dropRef.current = t;
    setDropTargetState(t);
  };

  const endDrag = () => {
    dragRef.current = null;
    setDropTarget(null);
    redraw();
  };

  const dropCard = () => {
    const from = dragRef.current;
    const to = dropRef.current;
    endDrag();
    if (!from || !to || !board[from.fromCol]?.cards[from.fromIdx] || !board[to.toCol]) return;
    if (to.toCol === from.fromCol && (to.toIdx === from.fromIdx || to.toIdx === from.fromIdx + 1)) return;
    const target = board[to.toCol];
    actions.apply({
      kind: "moveCard",
      card: cardRef(from.fromCol, from.fromIdx),
      to: columnRef(to.toCol),
      before: to.toIdx < target.cards.length ? cardRef(to.toCol, to.toIdx) : null,
    });
  };

  if (board.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
        <p className="font-serif text-2xl italic text-neutral-400">Empty board.</p>
        <p className="max-w-sm text-sm text-neutral-500">
          Add a <code className="rounded bg-neutral-100 px-1 font-mono text-xs dark:bg-neutral-800">## Column</code>{" "}
          heading in source mode to create columns.
        </p>
        {/* The board is never shown in source mode, so it offers the column itself too. */}
        <button
          type="button"
          title="Add a new column"
          onClick={() => {
            setTitleToEdit(0);
            actions.apply({ kind: "addColumn" });
          }}
          className="mt-2 rounded-xl border border-dashed border-[#d4c6a1] px-4 py-2 font-serif text-sm text-[#8a8172] hover:border-[#c9b98a] hover:bg-white/40 hover:text-[#2a2621] dark:border-neutral-700 dark:text-neutral-500"
        >
          + Add column
        </button>
      </div>
    );
  }

  return (
    <div data-board className="h-full overflow-x-auto overflow-y-hidden bg-[#faf6ed] dark:bg-neutral-950">
      <div className="flex h-full gap-4 p-6">
        {board.map((col, c) => (
          <KanbanColumnView
            key={c}
            col={col}
            colIdx={c}
            allColumns={board}
            dragRef={dragRef}
            dropTarget={dropTarget}
            setDropTarget={setDropTarget}
            onDragStart={(fromCol, fromIdx) => {
              dragRef.current = { fromCol, fromIdx };
              redraw();
            }}
            onDragEnd={endDrag}
            onDrop={dropCard}
            onEditCard={(idx, text) => actions.apply({ kind: "editCard", card: cardRef(c, idx), text })}
            onToggleCard={(idx) =>
              actions.apply({ kind: "setChecked", card: cardRef(c, idx), checked: !col.cards[idx].checked })
            }
            onDeleteCard={(idx) => actions.apply({ kind: "deleteCard", card: cardRef(c, idx) })}
            onMoveCard={(idx, toCol) => {
              if (toCol !== c) actions.apply({ kind: "moveCard", card: cardRef(c, idx), to: columnRef(toCol), before: null });
            }}
            onAddCard={() => {
              const idx = col.cards.length;
              actions.apply({ kind: "addCard", column: columnRef(c) });
              return idx;
            }}
            onRenameColumn={(title) => actions.apply({ kind: "renameColumn", column: columnRef(c), title })}
            onDeleteColumn={() => actions.deleteColumn(c)}
            onSetColumnColor={(color) => actions.apply({ kind: "setColumnColor", column: columnRef(c), color })}
            autoEditTitle={titleToEdit === c}
            onTitleEditConsumed={() => setTitleToEdit(null)}
            expandedCard={expandedCard}
            onOpenCard={(idx) => setExpandedCard({ col: c, idx })}
            onCloseCard={() => setExpandedCard(null)}
          />
        ))}
        <button
          type="button"
          title="Add a new column"
          onClick={() => {
            setTitleToEdit(board.length);
            actions.apply({ kind: "addColumn" });
          }}
          className="h-full w-72 shrink-0 rounded-xl border border-dashed border-[#d4c6a1] font-serif text-sm text-[#8a8172] hover:border-[#c9b98a] hover:bg-white/40 hover:text-[#2a2621] dark:border-neutral-700 dark:text-neutral-500 dark:hover:border-neutral-600 dark:hover:bg-neutral-900/60 dark:hover:text-neutral-200"
        >
          + Add column
        </button>
      </div>
    </div>
  );
}

/** The note view of a board note: its model writes through the note store and follows the index. */
export function BoardNoteView({ ctx, path, text }: NoteViewProps) {
  const [model] = useState(
    () =>
      new BoardModel(
        {
          update: (change) => ctx.notes.update(path, change),
          read: async () => (await ctx.notes.read(path)).text,
          confirm: (title, message, options) => ctx.dialogs.confirm(title, message, options),
          alert: (message) => ctx.dialogs.alert(message),
        },
        text,
      ),
  );
  const state = useSyncExternalStore(
    (fn) => model.subscribe(fn),
    () => model.state,
  );

  // The root read the note again (a sync pull, say).
  const firstText = useRef(text);
  useEffect(() => {
    if (text !== firstText.current) model.received(text);
    firstText.current = text;
  }, [model, text]);

  // Another view or a sync pull wrote the note through the app, or the index read it changed: the
  // board reads it again (the index keeps no note's text).
  useEffect(
    () =>
      ctx.index.subscribe(({ paths }) => {
        if (paths === null || paths.includes(path)) void model.refresh();
      }),
    [ctx.index, model, path],
  );

  const actions: BoardActions = {
    apply: (op) => void model.apply(op),
    deleteColumn: (col) => void model.deleteColumn(col),
  };
  return <KanbanBoardView board={state.board} actions={actions} />;
}
