// Back and forward between notes: the last entry of each list is the most recent. Unbounded.
import { isAtOrInside, movedPath } from "./fileOperations";

export interface HistoryState {
  back: readonly string[];
  forward: readonly string[];
}

export class NavigationHistory {
  private state: HistoryState = { back: [], forward: [] };
  private readonly listeners = new Set<() => void>();

  getState = (): HistoryState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(state: HistoryState): void {
    this.state = state;
    for (const l of [...this.listeners]) l();
  }

  /** A new navigation away from `current`: it goes on the back list and forward empties. */
  navigated(current: string | null): void {
    if (current) this.set({ back: [...this.state.back, current], forward: [] });
  }

  /** Takes the note to go back to (null: none), remembering `current` for forward. */
  takeBack(current: string | null): string | null {
    const { back, forward } = this.state;
    if (back.length === 0) return null;
    this.set({ back: back.slice(0, -1), forward: current ? [...forward, current] : forward });
    return back[back.length - 1];
  }

  /** Another vault opened: the notes of the last one are not its own. */
  clear(): void {
    if (this.state.back.length > 0 || this.state.forward.length > 0) this.set({ back: [], forward: [] });
  }

  /** The app renamed or moved an entry: entries at or inside it follow. */
  moved(from: string, to: string): void {
    const follow = (list: readonly string[]) => list.map((p) => movedPath(p, from, to) ?? p);
    this.set({ back: follow(this.state.back), forward: follow(this.state.forward) });
  }

  /**
   * The app deleted an entry: entries at or inside it go (there is nothing to go back to), and
   * neighbours that became the same note are one.
   */
  removed(path: string): void {
    const keep = (list: readonly string[]) =>
      list.filter((p) => !isAtOrInside(p, path)).filter((p, i, kept) => i === 0 || kept[i - 1] !== p);
    this.set({ back: keep(this.state.back), forward: keep(this.state.forward) });
  }

  /** The mirror image of `takeBack`. */
  takeForward(current: string | null): string | null {
    const { back, forward } = this.state;
    if (forward.length === 0) return null;
    this.set({ back: current ? [...back, current] : back, forward: forward.slice(0, -1) });
    return forward[forward.length - 1];
  }
}
