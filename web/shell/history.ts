// Back and forward between notes: the last entry of each list is the most recent. Unbounded.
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

  /** The mirror image of `takeBack`. */
  takeForward(current: string | null): string | null {
    const { back, forward } = this.state;
    if (forward.length === 0) return null;
    this.set({ back: current ? [...back, current] : back, forward: forward.slice(0, -1) });
    return forward[forward.length - 1];
  }
}
