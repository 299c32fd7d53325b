// The state of one open board note and the way its changes reach the disk. Every change is shown at
// once and written at once through the note's conditional update, which applies it again to the
// note as it is on disk then; the board then shows what was written. A refusal (the column or
// card is gone, the note is not UTF-8, the note changed during the write) is reported and the board
// shows the note as it is on disk.
import { parseKanbanBoard, type KanbanBoard } from "./format";
import { applyBoardOp, BoardRefusal, type BoardOp } from "./operations";

export interface BoardModelDeps {
  /** Reads the note, applies `change`, writes the result conditionally; resolves with the text. */
  update(change: (current: string) => string): Promise<string>;
  /** The note's text on disk. */
  read(): Promise<string>;
  confirm(title: string, message: string, options: { okLabel: string; danger: boolean }): Promise<boolean>;
  alert(message: string): void;
}

export interface BoardState {
  text: string;
  board: KanbanBoard;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class BoardModel {
  private current: BoardState;
  private listeners = new Set<() => void>();
  private pending = 0;
  private seq = 0;

  constructor(
    private readonly deps: BoardModelDeps,
    text: string,
  ) {
    this.current = { text, board: parseKanbanBoard(text) };
  }

  get state(): BoardState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * The note's text as someone else wrote it (the root reloaded it, another view changed it). While
   * a change of the board is being written it is ignored: that write starts from the disk and
   * what it hands back is newer.
   */
  received(text: string): void {
    if (this.pending === 0) this.show(text);
  }

  /** Reads the note from disk and shows it, unless a change of the board is written meanwhile. */
  async refresh(): Promise<void> {
    if (this.pending > 0) return;
    const seq = this.seq;
    try {
      const text = await this.deps.read();
      if (this.pending === 0 && seq === this.seq) this.show(text);
    } catch (err) {
      console.error("[board] could not read the note again", err);
    }
  }

  /** Shows the change at once and writes it; resolves once it is written or refused. */
  async apply(op: BoardOp): Promise<void> {
    let shown: string;
    try {
      shown = applyBoardOp(this.current.text, op);
    } catch (err) {
      this.deps.alert(messageOf(err));
      return;
    }
    this.show(shown);
    const seq = ++this.seq;
    this.pending++;
    try {
      const written = await this.deps.update((disk) => applyBoardOp(disk, op));
      if (seq === this.seq) this.show(written);
    } catch (err) {
      if (!(err instanceof BoardRefusal)) console.error("[board] change not written", err);
      this.deps.alert(messageOf(err));
      if (seq === this.seq) {
        try {
          this.show(await this.deps.read());
        } catch (readErr) {
          console.error("[board] could not read the note again", readErr);
        }
      }
    } finally {
      this.pending--;
    }
  }

  /** Asks first when the column holds cards; deletes only the column that was asked about. */
  async deleteColumn(col: number): Promise<void> {
    const column = this.current.board[col];
    if (!column) return;
    const cardCount = column.cards.length;
    if (cardCount > 0) {
      const ok = await this.deps.confirm("Delete column", `Delete "${column.title}" and its ${cardCount} card(s)?`, {
        okLabel: "Delete",
        danger: true,
      });
      if (!ok) return;
    }
    await this.apply({ kind: "deleteColumn", column: { col, title: column.title }, cardCount });
  }

  private show(text: string): void {
    if (text === this.current.text) return;
    this.current = { text, board: parseKanbanBoard(text) };
    for (const l of this.listeners) l();
  }
}
