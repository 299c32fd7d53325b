// What the user does on a board, as operations applied to a note's text. An operation names the
// columns and cards it acts on by where they were shown and what they held, so it can be applied
// again to the note as it is on disk when the write happens: a change made elsewhere meanwhile is
// kept, and an operation whose column or card is gone is refused with a message.
import { oneLine, parseKanbanBoard, serializeKanbanBoard, type KanbanBoard, type KanbanColumn } from "./format";

export interface ColumnRef {
  col: number;
  title: string;
}

export interface CardRef extends ColumnRef {
  idx: number;
  text: string;
}

export type BoardOp =
  | { kind: "editCard"; card: CardRef; text: string }
  | { kind: "setChecked"; card: CardRef; checked: boolean }
  | { kind: "deleteCard"; card: CardRef }
  /** To the end of `to`, or just before the card `before` there. */
  | { kind: "moveCard"; card: CardRef; to: ColumnRef; before: CardRef | null }
  | { kind: "addCard"; column: ColumnRef }
  | { kind: "renameColumn"; column: ColumnRef; title: string }
  | { kind: "addColumn" }
  /** Only while the column still holds `cardCount` cards at its place. */
  | { kind: "deleteColumn"; column: ColumnRef; cardCount: number }
  | { kind: "setColumnColor"; column: ColumnRef; color: string | null };

/** The operation no longer fits the note; nothing is written. */
export class BoardRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BoardRefusal";
  }
}

export const NEW_COLUMN_TITLE = "New column";

const quoted = (s: string) => `"${s}"`;

function findColumn(board: KanbanBoard, ref: ColumnRef): number {
  if (board[ref.col]?.title === ref.title) return ref.col;
  const same = board.flatMap((c, i) => (c.title === ref.title ? [i] : []));
  if (same.length === 1) return same[0];
  throw new BoardRefusal(`The column ${quoted(ref.title)} is no longer on the board; it was changed elsewhere.`);
}

/** `shift`: how far the card may have moved up because a card above it was just taken out. */
function findCard(column: KanbanColumn, ref: CardRef, shift = 0): number {
  for (const at of [ref.idx - shift, ref.idx]) if (column.cards[at]?.text === ref.text) return at;
  const same = column.cards.flatMap((c, i) => (c.text === ref.text ? [i] : []));
  if (same.length === 1) return same[0];
  throw new BoardRefusal(
    `The card ${quoted(ref.text)} is no longer in ${quoted(ref.title)}; it was changed elsewhere.`,
  );
}

/** Applies the operation to the board read from `text` and returns the note's new text. */
export function applyBoardOp(text: string, op: BoardOp): string {
  const board = parseKanbanBoard(text);
  switch (op.kind) {
    case "editCard":
    case "setChecked":
    case "deleteCard": {
      const column = board[findColumn(board, op.card)];
      const at = findCard(column, op.card);
      if (op.kind === "editCard") column.cards[at].text = oneLine(op.text);
      else if (op.kind === "setChecked") column.cards[at].checked = op.checked;
      else column.cards.splice(at, 1);
      break;
    }
    case "moveCard": {
      const from = findColumn(board, op.card);
      const to = findColumn(board, op.to);
      const at = findCard(board[from], op.card);
      const [card] = board[from].cards.splice(at, 1);
      let place = board[to].cards.length;
      if (op.before) {
        const shift = from === to && at < op.before.idx ? 1 : 0;
        place = findCard(board[to], op.before, shift);
      }
      board[to].cards.splice(place, 0, card);
      break;
    }
    case "addCard":
      board[findColumn(board, op.column)].cards.push({ text: "", checked: false });
      break;
    case "renameColumn": {
      const title = oneLine(op.title).trim() || "Untitled";
      board[findColumn(board, op.column)].title = title;
      break;
    }
    case "addColumn":
      board.push({ title: NEW_COLUMN_TITLE, cards: [] });
      break;
    case "deleteColumn": {
      const col = board[op.column.col];
      if (col?.title !== op.column.title || col.cards.length !== op.cardCount) {
        throw new BoardRefusal(
          `The column ${quoted(op.column.title)} was not deleted: it changed elsewhere while you were asked.`,
        );
      }
      board.splice(op.column.col, 1);
      break;
    }
    case "setColumnColor": {
      // A colour belongs to a title: every column of that title takes it.
      const { title } = board[findColumn(board, op.column)];
      for (const col of board) {
        if (col.title !== title) continue;
        if (op.color) col.color = op.color;
        else delete col.color;
      }
      break;
    }
  }
  return serializeKanbanBoard(text, board);
}
